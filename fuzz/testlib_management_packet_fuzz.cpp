// Feeds arbitrary management packets to the agent: once as they come, and once with the open
// session's number (and sender) put in, so the configuration read and write paths see them too.
// No crash; every reply fits its stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "temp_folder.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/management_packets.h"

namespace {

uint32_t OpenSession() {
    // The default configuration has no management password: an identify without one matches.
    const uint8_t identify[] = {0x5A, 0xA9, 0x7B, 0xDE, 0, 1, 0, 0, 0, 0};
    std::vector<uint8_t> reply = Trevanta::ProcessManagementPacket(1, 1, identify, sizeof identify);
    if (reply.size() < 10) return 0;
    return static_cast<uint32_t>(reply[6]) << 24 | reply[7] << 16 | reply[8] << 8 | reply[9];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Trevanta::OpenAuditLog(4096);
        Trevanta::SetDataDirectory(TamselFuzz::Folder().c_str());
        return true;
    }();
    (void)ready;
    TamselFuzz::EmptyFolder();
    Trevanta::SetDataDirectory(TamselFuzz::Folder().c_str());
    std::vector<uint8_t> reply = Trevanta::ProcessManagementPacket(1, 1, data, static_cast<int>(size));
    if (reply.size() > 1024) std::abort();
    uint32_t session = OpenSession();
    if (size >= 10 && session != 0) {
        std::vector<uint8_t> packet(data, data + size);
        packet[0] = 0x5A;
        packet[1] = 0xA9;
        packet[2] = 0x7B;
        packet[3] = 0xDE;
        for (int i = 0; i < 4; ++i) packet[6 + i] = static_cast<uint8_t>(session >> (24 - 8 * i));
        reply = Trevanta::ProcessManagementPacket(1, 1, packet.data(), static_cast<int>(packet.size()));
        if (reply.size() > 1024) std::abort();
    }
    Trevanta::CloseManagementSession();
    return 0;
}

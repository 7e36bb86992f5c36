// The agent's readers of the controller's authorisation reply and of a test server's start
// ticket on arbitrary text. No crash; the stored texts stay within their sizes; the ticket
// delay stays within -1 .. one hour.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "temp_folder.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/server_ticket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        Trevanta::OpenAuditLog(8192);
        Trevanta::SetDataDirectory(TamselFuzz::Folder().c_str());
        return true;
    }();
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    Trevanta::HBRADecodeAuthorisation(text.data(), static_cast<int>(text.size()));
    Trevanta::AuthorisationView a = Trevanta::GetAuthorisation();
    if (a.agentName.size() > 63 || a.agentId.size() > 63 || a.uniqueName.size() > 63 || a.status.size() > 127) std::abort();
    if (a.intervalMs == 0 || a.mtu > 65535 || a.rxWindow > 65535 || a.txWindow > 65535) std::abort();
    int delay = Trevanta::DecodeTicketReply(text);
    if (delay < -1 || delay > 3600 * 1000) std::abort();
    return 0;
}

// Loads arbitrary bytes as "trevanta.cfg", once as they are and once with a right check word
// (so the fields are taken), and reads every field. No crash, no read past a text's width.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "temp_folder.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"

namespace {

// The values are dropped, since running each reader on whatever the file held is the test.
void ReadAll() {
    using namespace Trevanta;
    (void)HBRAGetGroupName();
    (void)HBRAGetUniqueName();
    (void)HBRAGetTargetServerIP();
    (void)HBRAGetTargetHTTPPort();
    (void)HBRAGetTargetPassword();
    (void)HBRAGetTargetDNSName();
    (void)HBRAGetBoardIP();
    (void)HBRAGetUseDHCP();
    (void)HBRAGetNetMonDisabled();
    (void)HBRAGetTcpMTU();
    (void)HBRAGetWebServerPort();
    (void)HBRAGetAuthUserName();
    (void)HBRAGetAuthPassword();
    (void)HBRAGetHttpProxyServer();
    (void)HBRAGetHttpProxyPort();
    (void)HBRAGetPassword();
    uint8_t mac[6];
    HBRAGetMACAddress(mac);
    AgentConfigRecord r = HBRAGetConfig();
    // The loaded texts go back through the setters into a local copy of the record, so the setters
    // also meet file-supplied text while the loaded configuration stays as it was.
    HBRASetTargetServerDNSName(&r, HBRAGetTargetDNSName().c_str());
    HBRASetUniqueNameInConfig(&r, HBRAGetUniqueName().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static initialiser runs on the first input only, so the log is opened once per process.
    static bool ready = [] {
        Trevanta::OpenAuditLog(4096);
        return true;
    }();
    (void)ready;
    const std::string path = TamselFuzz::Folder() + "trevanta.cfg";
    TamselFuzz::EmptyFolder();
    TamselFuzz::WriteFile(path, data, size);
    Trevanta::SetDataDirectory(TamselFuzz::Folder().c_str());
    ReadAll();

    std::vector<uint8_t> image(Trevanta::kConfigFileSize, 0);
    // Input beyond the configuration words is cut and shorter input keeps the zero padding, so the
    // check word's place never holds input bytes.
    memcpy(image.data(), data, size < Trevanta::kConfigWords * 4 ? size : Trevanta::kConfigWords * 4);
    uint32_t check = Trevanta::HBRACfgCrc(image.data());
    // The check word follows the words, lowest byte first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) image[Trevanta::kConfigWords * 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(check >> (8 * i));
    TamselFuzz::EmptyFolder();
    TamselFuzz::WriteFile(path, image.data(), image.size());
    // The path is the same as before, but the file behind it has been replaced.
    Trevanta::SetDataDirectory(TamselFuzz::Folder().c_str());
    ReadAll();
    return 0;
}

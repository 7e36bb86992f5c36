/*
 * Keeps one configuration record in memory and mirrors it in a checksummed file. The getters copy
 * the live record under recordMutex and load it on first use. WriteLocked saves a record, reads
 * the file back and makes the record live; a file that is absent, short or has a wrong sum is
 * replaced by defaults on a plain load. Functions ending in Locked expect recordMutex to be held,
 * and since it is not recursive, code under the lock must not call the public functions that take
 * it.
 */
#include "testlib/agent_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/atomic_file.h"
#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/text_helpers.h"

namespace Trevanta {

// Built lowest byte first, so the value is the same on a host of either byte order. Offsets are
// not checked against the record's size.
uint32_t AgentConfigRecord::U32(size_t offset) const {
    uint8_t b[4];
    memcpy(b, bytes + offset, 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t AgentConfigRecord::U16(size_t offset) const {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

void AgentConfigRecord::SetU32(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void AgentConfigRecord::SetU16(size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::string AgentConfigRecord::Text(size_t offset, size_t width) const {
    const char* p = reinterpret_cast<const char*>(bytes + offset);
    return std::string(p, strnlen(p, width));
}

// Clears the whole field so that no tail of a longer old value remains, then copies at most width
// - 1 bytes, which leaves a zero byte at the end. `width` must be at least 1, or width - 1 wraps.
void AgentConfigRecord::SetText(size_t offset, size_t width, const std::string& text) {
    memset(bytes + offset, 0, width);
    memcpy(bytes + offset, text.data(), std::min(text.size(), width - 1));
}

namespace {

// `fileImage` is the file as last read; `live` is what the getters return. They can differ,
// because SettleLiveLocked fills gaps in `live` alone and HBRALoadConfig can install a record
// without saving it.
struct ConfigState {
    uint8_t fileImage[kConfigFileSize] = {};
    AgentConfigRecord live;
    bool loaded = false;
    std::string directory;
    std::string path = "trevanta.cfg";
};

std::mutex recordMutex;
ConfigState& Config() {  // guarded by recordMutex
    static auto* state = new ConfigState;
    return *state;
}

uint32_t LittleWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Checks `fileImage`, not `live`. A zeroed image fails, since its stored word is 0 while the sum
// is the bare start value 0xA1B2C3D4. That is how an absent or short file comes to count as bad.
bool ValidateLocked(ConfigState& s) {
    uint32_t stored = LittleWord(s.fileImage + kConfigWords * 4);
    uint32_t actual = HBRACfgCrc(s.fileImage);
    if (stored == actual) return true;
    AuditLog("HBRAValidateCfg: Crc fail stored=%08x, actual=%08x\n", stored, actual);
    return false;
}

void ReadFileLocked(ConfigState& s) {
    memset(s.fileImage, 0, sizeof s.fileImage);
    int fd = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t got = 0;
    if (fd < 0) {
        AuditLog("%s: Error %d\n", "Failed to open configuration file", errno);
    } else {
        while (got < kConfigFileSize) {
            ssize_t n = read(fd, s.fileImage + got, kConfigFileSize - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        // A partial image is dropped whole, so ValidateLocked cannot accept part of a file. `got`
        // keeps the real count for the log.
        if (got < kConfigFileSize) memset(s.fileImage, 0, sizeof s.fileImage);
    }
    AuditLog("Load config. Size = %d bytes\n", static_cast<int>(got));
}

// Declared ahead because LoadLocked and WriteLocked call each other. The cycle ends because
// LoadLocked writes only when it is given no record, and WriteLocked always hands it one.
bool WriteLocked(ConfigState& s, const AgentConfigRecord& record);

void SettleLiveLocked(ConfigState& s) {
    if (s.live.U16(cfg::kMtu) == 0) s.live.SetU16(cfg::kMtu, kDefaultMtu);
    uint32_t target = s.live.U32(cfg::kTargetIp);
    if (s.live.Text(cfg::kTargetDnsName, cfg::kDnsNameWidth).empty() && target != 0) {
        s.live.SetText(cfg::kTargetDnsName, cfg::kDnsNameWidth, IpAddrToString(target));
    }
    s.loaded = true;
}

AgentConfigRecord DefaultsLocked() {
    AgentConfigRecord r;
    r.SetU16(cfg::kFlags, cfg::kFlagDhcp);
    r.SetU32(cfg::kBoardIp, IpAddr("192.168.0.98"));
    r.SetU32(cfg::kSubnetMask, IpAddr("255.255.255.0"));
    r.SetU32(cfg::kGateway, IpAddr("192.168.0.1"));
    r.SetU32(cfg::kDnsServer, IpAddr("192.168.0.1"));
    r.SetU32(cfg::kDhcpServer, IpAddr("192.168.0.1"));
    r.SetText(cfg::kBoardId, cfg::kBoardIdWidth, HBRAGetBoardUniqueID());
    r.SetU16(cfg::kRxWindow, 65535);
    r.SetU16(cfg::kTxWindow, 65535);
    r.SetU16(cfg::kMtu, kDefaultMtu);
    r.SetU16(cfg::kTargetPort, 80);
    r.SetText(cfg::kTargetPassword, cfg::kPasswordWidth, DefaultTargetPasswordDigest());
    return r;
}

// A given record becomes live whatever the file holds, and is not saved here. With null, the file
// is used if its sum matches; otherwise defaults are written, and the nested load inside
// WriteLocked sets `live`, which is why that branch does not assign it.
void LoadLocked(ConfigState& s, const AgentConfigRecord* record) {
    ReadFileLocked(s);
    if (record) {
        s.live = *record;
    } else if (!ValidateLocked(s)) {
        if (!WriteLocked(s, DefaultsLocked())) AuditLog("Failed to set default configuration\n");
    } else {
        memcpy(s.live.bytes, s.fileImage, kConfigRecordSize);
    }
    SettleLiveLocked(s);
    AuditLog("Serial # = %s\n", HBRAGetBoardUniqueID().c_str());
}

// Makes the record live through LoadLocked even when the write fails, so the new values are used
// in memory either way. The result is the check of the image read back from the file.
bool WriteLocked(ConfigState& s, const AgentConfigRecord& record) {
    uint8_t image[kConfigFileSize] = {};
    memcpy(image, record.bytes, kConfigRecordSize);
    uint32_t check = HBRACfgCrc(image);
    for (int i = 0; i < 4; ++i) image[kConfigWords * 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(check >> (8 * i));
    // A new file is made private first; the atomic rewrite keeps an existing file's mode.
    int fd = open(s.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    if (QV::WriteFileAtomically(s.path.c_str(), image, sizeof image) == 0) {
        AuditLog("HBRAWriteCfg: OK\n");
    } else {
        AuditLog("%s: Error %d\n", "Failed to open configuration file", errno);
    }
    LoadLocked(s, &record);
    return ValidateLocked(s);
}

void EnsureLoadedLocked(ConfigState& s) {
    if (!s.loaded) LoadLocked(s, nullptr);
}

// A copy of the live record, loaded on first use.
AgentConfigRecord Live() {
    std::lock_guard<std::mutex> lock(recordMutex);
    EnsureLoadedLocked(Config());
    return Config().live;
}

}  // namespace

void SetDataDirectory(const char* dir) {
    if (!dir) return;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(recordMutex);
        ConfigState& s = Config();
        s.directory = dir;
        s.path = s.directory + "/trevanta.cfg";
        // Makes the next getter read from the new path; until then `live` still holds the old
        // record.
        s.loaded = false;
        path = s.path;
    }
    AuditLog("TRV config path is %s\n", path.c_str());
}

std::string GetTrevantaCfgPath() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return Config().path;
}

AgentConfigRecord HBRAGetConfig() { return Live(); }

void HBRALoadConfig(const AgentConfigRecord* record) {
    std::lock_guard<std::mutex> lock(recordMutex);
    LoadLocked(Config(), record);
}

// Judges the image already in memory and does not read the file, so it returns false before the
// first load.
bool HBRAValidateCfg() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return ValidateLocked(Config());
}

// Adds the words to a fixed start value, wrapping at 32 bits: words 1 and 2 with the rest zero
// give 0xA1B2C3D7. Changing the start value or the word count makes existing files fail the check,
// and the next plain load then replaces them with defaults.
uint32_t HBRACfgCrc(const uint8_t* words) {
    uint32_t sum = 0xA1B2C3D4;
    for (size_t i = 0; i < kConfigWords; ++i) sum += LittleWord(words + 4 * i);
    return sum;
}

bool HBRAWriteCfg(const AgentConfigRecord& record) {
    std::lock_guard<std::mutex> lock(recordMutex);
    return WriteLocked(Config(), record);
}

bool HBRAUpdateCfg(const AgentConfigRecord& record) { return HBRAWriteCfg(record); }

bool HBRAUpdateCurrentCfg() {
    std::lock_guard<std::mutex> lock(recordMutex);
    ConfigState& s = Config();
    EnsureLoadedLocked(s);
    AgentConfigRecord copy = s.live;
    return WriteLocked(s, copy);
}

bool HBRASetDefaultConfig() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return WriteLocked(Config(), DefaultsLocked());
}

// Reads the file again. A good one is only checked, and `live` is not updated from it; a bad one
// is rewritten, which also makes the defaults live.
void HBRACheckBoardConfig() {
    std::lock_guard<std::mutex> lock(recordMutex);
    ConfigState& s = Config();
    ReadFileLocked(s);
    if (!ValidateLocked(s) && !WriteLocked(s, DefaultsLocked())) AuditLog("Failed to set default configuration\n");
}

std::string DefaultTargetPasswordDigest() {
    // Kept in two pieces so the digest is not one searchable text in the binary.
    static const char head[] = "4539FF4D";
    static const char tail[] = "6AF2C095C3CD256C3855CBFFCB7883F2";
    return std::string(head) + tail;
}

// Edits only the caller's record; nothing is saved until that is passed to HBRAWriteCfg. Both
// copies are set together so that the short one stays a beginning of the long one, as LongName
// expects.
void HBRASetGroupNameInConfig(AgentConfigRecord* record, const char* name) {
    if (!record) return;
    std::string text = SkipSpace(name ? name : "");
    record->SetText(cfg::kGroupShort, cfg::kShortWidth, text);
    record->SetText(cfg::kGroupLong, cfg::kLongWidth, text);
}

void HBRASetUniqueNameInConfig(AgentConfigRecord* record, const char* name) {
    if (!record) return;
    char stripped[cfg::kLongWidth];
    CopyStringStripSpaces(stripped, sizeof stripped, name ? name : "");
    record->SetText(cfg::kUniqueShort, cfg::kShortWidth, stripped);
    record->SetText(cfg::kUniqueLong, cfg::kLongWidth, stripped);
}

bool HBRASetTargetServerDNSName(AgentConfigRecord* record, const char* text) {
    if (!record || !text) return false;
    std::string host = URLStripHttpPrefix(SkipSpace(text));
    int port = 0;
    size_t colon = host.find(':');
    // For "host:8080" the text after the colon is decoded as the port and the name is cut to
    // "host". Without a colon `port` stays 0 and the record keeps its old port.
    if (colon != std::string::npos) {
        if (!DecodeIntFromString(host.c_str() + colon + 1, &port, 65535, 1)) return false;
        host.resize(colon);
    }
    if (host.empty()) return false;
    record->SetText(cfg::kTargetDnsName, cfg::kDnsNameWidth, host);
    if (port) record->SetU16(cfg::kTargetPort, static_cast<uint16_t>(port));
    return true;
}

namespace {
// The long copy of a name, refreshed from the short one unless the short one is a full
// 15-character beginning of it.
std::string LongName(const AgentConfigRecord& r, size_t shortOffset, size_t longOffset) {
    std::string shortName = r.Text(shortOffset, cfg::kShortWidth);
    std::string longName = r.Text(longOffset, cfg::kLongWidth);
    // With short "LabStation-Nort" (15 characters) and long "LabStation-North-2" the long copy is
    // returned. With short "Lab" the result is "Lab" whatever the long copy holds, since so short
    // a name was not cut.
    if (shortName.size() >= 15 && longName.compare(0, shortName.size(), shortName) == 0) return longName;
    return shortName;
}
}  // namespace

std::string HBRAGetGroupName() { return LongName(Live(), cfg::kGroupShort, cfg::kGroupLong); }
std::string HBRAGetUniqueName() { return LongName(Live(), cfg::kUniqueShort, cfg::kUniqueLong); }
uint32_t HBRAGetTargetServerIP() { return Live().U32(cfg::kTargetIp); }
int HBRAGetTargetHTTPPort() {
    int port = Live().U16(cfg::kTargetPort);
    return port ? port : 80;
}
std::string HBRAGetTargetPassword() { return Live().Text(cfg::kTargetPassword, cfg::kPasswordWidth); }
std::string HBRAGetTargetDNSName() { return Live().Text(cfg::kTargetDnsName, cfg::kDnsNameWidth); }
uint32_t HBRAGetBoardIP() {
    uint32_t address = Live().U32(cfg::kBoardIp);
    return address == 0xFFFFFFFF ? 0 : address;
}
uint32_t HBRAGetSubnetMask() { return Live().U32(cfg::kSubnetMask); }
uint32_t HBRAGetDefaultGateway() { return Live().U32(cfg::kGateway); }
uint32_t HBRAGetDNSServerIP() { return Live().U32(cfg::kDnsServer); }
uint32_t HBRAGetDHCPServerIP() { return Live().U32(cfg::kDhcpServer); }
int HBRAGetUseDHCP() { return (Live().U16(cfg::kFlags) & cfg::kFlagDhcp) ? 1 : 0; }
int HBRAGetAutoFWUpd() { return (Live().U16(cfg::kFlags) & cfg::kFlagAutoFw) ? 1 : 0; }
int HBRAGetManualVLS() { return (Live().U16(cfg::kFlags) & cfg::kFlagManualVls) ? 1 : 0; }
int HBRAGetSimTesting() { return (Live().U16(cfg::kFlags) & cfg::kFlagSimTests) ? 1 : 0; }
int HBRAGetNetMonDisabled() {
    AgentHooks hooks = GetAgentHooks();
    if (hooks.netDownMonAnswer) {
        int answer = hooks.netDownMonAnswer();
        // An answer of 0 or more overrides the stored flag and is returned as it is; a negative
        // one leaves the decision to the flag.
        if (answer >= 0) return answer;
    }
    return (Live().U16(cfg::kFlags) & cfg::kFlagNetMonOff) ? 1 : 0;
}
int HBRAGetTcpRxWindow() { return Live().U16(cfg::kRxWindow); }
int HBRAGetTcpTxWindow() { return Live().U16(cfg::kTxWindow); }
int HBRAGetTcpMTU() {
    int mtu = Live().U16(cfg::kMtu);
    return mtu ? mtu : kDefaultMtu;
}
int HBRAGetWebServerPort() {
    uint32_t port = Live().U32(cfg::kWebServerPort);
    return port <= 65535 ? static_cast<int>(port) : 0;
}
std::string HBRAGetAuthUserName() { return Live().Text(cfg::kAuthUser, cfg::kAuthWidth); }
std::string HBRAGetAuthPassword() { return Live().Text(cfg::kAuthPassword, cfg::kAuthWidth); }
std::string HBRAGetHttpProxyServer() { return Live().Text(cfg::kProxyServer, cfg::kProxyWidth); }
int HBRAGetHttpProxyPort() {
    int port = Live().U16(cfg::kProxyPort);
    return port ? port : 80;
}
std::string HBRAGetPassword() {
    std::string password = Live().Text(cfg::kMgmtPassword, cfg::kPasswordWidth);
    // A password that does not begin with a letter or digit reads as empty. The cast is needed
    // because isalnum is undefined for the negative values a plain char can have.
    if (password.empty() || !isalnum(static_cast<unsigned char>(password[0]))) return {};
    return password;
}
void HBRAGetMACAddress(uint8_t out[6]) {
    AgentConfigRecord r = Live();
    memcpy(out, r.bytes + cfg::kMac, 6);
}

int HBRASetWebServerPort(void** webServer, int port, const char* localAddress) {
    if (port > 65535) return -15;
    // Read before the lock below is taken, because this getter locks recordMutex itself and would
    // deadlock under it.
    int stored = HBRAGetWebServerPort();
    int wanted = port;
    // -1 keeps the stored port, and a lower number offers a port to use only if none is stored:
    // -8080 becomes 8080 when 0 is stored, but gives 9000 when 9000 is stored.
    if (port < 0) wanted = (stored == 0 && port < -1) ? -port : stored;
    if (wanted > 65535) return -15;
    bool changed = wanted != stored;
    if (changed) {
        std::lock_guard<std::mutex> lock(recordMutex);
        ConfigState& s = Config();
        EnsureLoadedLocked(s);
        // Copied afresh under the lock, so that changes another thread has just made to other
        // fields are not lost.
        AgentConfigRecord copy = s.live;
        copy.SetU32(cfg::kWebServerPort, static_cast<uint32_t>(wanted));
        WriteLocked(s, copy);
    }
    // The lock has been released by now, so a hook may call the getters without deadlock.
    AgentHooks hooks = GetAgentHooks();
    bool running = webServer && *webServer;
    if (running && !changed) return 0;
    if (running && hooks.stopWebServer) hooks.stopWebServer(*webServer);
    if (webServer) *webServer = nullptr;
    // A wanted port of 0 starts nothing, so changing to 0 just stops a running server and leaves
    // the handle null.
    if (wanted > 0 && webServer && hooks.startWebServer) *webServer = hooks.startWebServer(wanted, localAddress);
    return 0;
}

void SetTcpWindowSizes() {}
void AllowSimultaneousTests() {}

}  // namespace Trevanta

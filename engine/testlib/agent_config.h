#pragma once
// The agent's settings: one fixed-layout binary file, "trevanta.cfg" in the data directory,
// 1024 little-endian 32-bit words (the first 912 bytes are live fields) and a check word
// (0xA1B2C3D4 plus the sum of the words). A bad or missing file is replaced by defaults. The
// file is rewritten atomically (temporary file, sync, rename) with mode 0600: it holds
// passwords.
//
// Threads and locks: the record mutex guards the file image, the live record, the directory
// and the path; every getter returns a copy and nothing is called out while it is held except
// the audit log (whose mutex never waits for this one). Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "testlib/device_identity.h"

namespace Trevanta {

constexpr size_t kConfigRecordSize = 912;
constexpr size_t kConfigWords = 1024;
constexpr size_t kConfigFileSize = kConfigWords * 4 + 4;
constexpr int kDefaultMtu = 1458;

// Field offsets and widths of the record.
namespace cfg {
constexpr size_t kBoardIp = 0, kSubnetMask = 4, kGateway = 8, kDnsServer = 12, kDhcpServer = 16;
constexpr size_t kGroupShort = 20, kUniqueShort = 36, kShortWidth = 16;
constexpr size_t kTargetIp = 52, kTargetPort = 56;
constexpr size_t kTargetPassword = 58, kPasswordWidth = 42;
constexpr size_t kTargetDnsName = 100, kDnsNameWidth = 256;
constexpr size_t kBoardId = 356, kBoardIdWidth = 42;
constexpr size_t kFlags = 398, kMac = 400, kRxWindow = 406, kTxWindow = 408;
constexpr size_t kMgmtPassword = 410;
constexpr size_t kMtu = 452;
constexpr size_t kUniqueLong = 454, kGroupLong = 518, kLongWidth = 64;
constexpr size_t kWebServerPort = 584;
constexpr size_t kAuthUser = 588, kAuthPassword = 620, kAuthWidth = 32;
constexpr size_t kProxyServer = 652, kProxyWidth = 256;
constexpr size_t kProxyPort = 908;
constexpr uint16_t kFlagDhcp = 1, kFlagAutoFw = 2, kFlagManualVls = 4, kFlagNetMonOff = 8, kFlagSimTests = 16;
}  // namespace cfg

// The live fields as a value: copies share nothing. Fields are read and written at their
// offsets (little-endian, memcpy); texts are read within their widths.
struct AgentConfigRecord {
    uint8_t bytes[kConfigRecordSize] = {};

    uint32_t U32(size_t offset) const;
    uint16_t U16(size_t offset) const;
    void SetU32(size_t offset, uint32_t value);
    void SetU16(size_t offset, uint16_t value);
    // The text in a field of `width` bytes (stops at a zero or the width).
    std::string Text(size_t offset, size_t width) const;
    // Stores at most `width` - 1 characters and zero-fills the rest.
    void SetText(size_t offset, size_t width, const std::string& text);
};

// Stores the directory; the file becomes dir + "/trevanta.cfg". Null is ignored.
void SetDataDirectory(const char* dir);
// The path, or "trevanta.cfg" when no directory was set.
std::string GetTrevantaCfgPath();

// A copy of the live record, loading it on first use.
AgentConfigRecord HBRAGetConfig();
// Reads the file; with `record`, that record becomes the live one, else a bad file is replaced
// by defaults.
void HBRALoadConfig(const AgentConfigRecord* record);
// True when the file image's check word is right (a mismatch is logged).
bool HBRAValidateCfg();
uint32_t HBRACfgCrc(const uint8_t* words);
// Writes `record` as the file, then loads it; returns the validation result.
bool HBRAWriteCfg(const AgentConfigRecord& record);
bool HBRAUpdateCfg(const AgentConfigRecord& record);
bool HBRAUpdateCurrentCfg();
bool HBRASetDefaultConfig();
// Replaces a file whose check word fails by defaults.
void HBRACheckBoardConfig();
// The fixed default target password digest.
std::string DefaultTargetPasswordDigest();

// Setters on a record.
void HBRASetGroupNameInConfig(AgentConfigRecord* record, const char* name);
void HBRASetUniqueNameInConfig(AgentConfigRecord* record, const char* name);
// Drops "http://" and any path; a ":port" (1..65535) also sets the port. False (record
// unchanged) for an empty host or a port outside 1..65535.
bool HBRASetTargetServerDNSName(AgentConfigRecord* record, const char* text);

// Getters (each loads on first use).
std::string HBRAGetGroupName();
std::string HBRAGetUniqueName();
uint32_t HBRAGetTargetServerIP();
int HBRAGetTargetHTTPPort();
std::string HBRAGetTargetPassword();
std::string HBRAGetTargetDNSName();
uint32_t HBRAGetBoardIP();
uint32_t HBRAGetSubnetMask();
uint32_t HBRAGetDefaultGateway();
uint32_t HBRAGetDNSServerIP();
uint32_t HBRAGetDHCPServerIP();
int HBRAGetUseDHCP();
int HBRAGetAutoFWUpd();
int HBRAGetManualVLS();
int HBRAGetSimTesting();
int HBRAGetNetMonDisabled();
int HBRAGetTcpRxWindow();
int HBRAGetTcpTxWindow();
int HBRAGetTcpMTU();
int HBRAGetWebServerPort();
std::string HBRAGetAuthUserName();
std::string HBRAGetAuthPassword();
std::string HBRAGetHttpProxyServer();
int HBRAGetHttpProxyPort();
std::string HBRAGetPassword();
void HBRAGetMACAddress(uint8_t out[6]);

// A negative port keeps the stored one (a stored 0 and a port below -1 take its magnitude); a
// new port is stored and written; the web server is restarted when the port changed or none
// runs, when a handle place is given. -15 for a port above 65535, else 0.
int HBRASetWebServerPort(void** webServer, int port, const char* localAddress);
void SetTcpWindowSizes();
void AllowSimultaneousTests();

}  // namespace Trevanta

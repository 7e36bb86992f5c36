/*
 * Holds the process-wide controller record and builds it from the configuration when needed.
 * Setters replace the whole record through Store, while readers get a copy from GetTargetServer,
 * which fills an empty record first. The configuration is read with the mutex free, so the set
 * flag has to be tested again before the result is stored.
 */
#include "testlib/controller_record.h"

#include <strings.h>

#include <mutex>
#include <string>

#include "testlib/ip_text.h"
#include "testlib/sha_digest.h"

namespace Trevanta {

namespace {

std::mutex controllerMutex;
ServerRecord& Controller() {  // guarded by controllerMutex
    // Never deleted, so threads still running at process exit can go on using it.
    static auto* controller = new ServerRecord;
    return *controller;
}
bool controllerSet = false;  // guarded by controllerMutex

ServerRecord FromConfig() {
    AgentConfigRecord r = HBRAGetConfig();
    ServerRecord s;
    s.address = r.U32(cfg::kTargetIp);
    s.port = static_cast<uint16_t>(HBRAGetTargetHTTPPort());
    s.password = r.Text(cfg::kTargetPassword, cfg::kPasswordWidth);
    SetServerDNSName(&s, r.Text(cfg::kTargetDnsName, cfg::kDnsNameWidth).c_str());
    if (s.dnsName.empty() && s.address) s.kind = ServerKind::None;
    // The name is resolved only when no address is stored; a stored address wins.
    if (!s.address) s.address = IpAddr(s.dnsName.c_str());
    return s;
}

void Store(ServerRecord s) {
    std::lock_guard<std::mutex> lock(controllerMutex);
    Controller() = std::move(s);
    controllerSet = true;
}

}  // namespace

void SetTargetServer(uint32_t address, int port, const char* password, const char* dnsName) {
    ServerRecord s;
    SetServerDNSName(&s, dnsName ? dnsName : "");
    // Comes after the name is set so that a given address has the last word.
    if (address) s.address = address;
    // Tested before the cast, which would turn 70000 into 4464.
    s.port = static_cast<uint16_t>(port > 0 && port <= 65535 ? port : 80);
    s.password = password ? password : "";
    Store(std::move(s));
}

void SetStoredTargetServer() { Store(FromConfig()); }

bool IsTargetServerValid() {
    const std::string name = GetTargetServer().dnsName;
    const size_t first = name.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return false;
    // Only four letters are compared, so "nonesuch" is refused as well.
    return strncasecmp(name.c_str() + first, "NONE", 4) != 0;
}

ServerRecord GetTargetServer() {
    {
        std::lock_guard<std::mutex> lock(controllerMutex);
        if (controllerSet) return Controller();
    }
    // Read the configuration outside the controller mutex (it loads and logs).
    ServerRecord s = FromConfig();
    std::lock_guard<std::mutex> lock(controllerMutex);
    // Another thread may have set the controller meanwhile; its record is kept rather than
    // overwritten from the configuration.
    if (!controllerSet) {
        Controller() = s;
        controllerSet = true;
    }
    return Controller();
}

void UpdateTargetServer(const ServerRecord& server) { Store(server); }

void ClearTargetServer() {
    std::lock_guard<std::mutex> lock(controllerMutex);
    Controller() = ServerRecord{};
    controllerSet = false;
}

bool HBRASetTargetServerFromString(AgentConfigRecord* record, const char* text) {
    if (!record || !HBRASetTargetServerDNSName(record, text)) return false;
    std::string host = URLStripHttpPrefix(text);
    // Without this, a port left in the record from before would survive a text that names none.
    if (host.find(':') == std::string::npos) record->SetU16(cfg::kTargetPort, 80);
    record->SetU32(cfg::kTargetIp, IpAddr(record->Text(cfg::kTargetDnsName, cfg::kDnsNameWidth).c_str()));
    return true;
}

void SetTargetServerVlsVersion(uint32_t version) {
    // Fills an empty record first, since a later fill would replace the version. It must precede
    // the lock because it takes the same mutex.
    GetTargetServer();
    std::lock_guard<std::mutex> lock(controllerMutex);
    // The top bit makes even version 0 a nonzero value once set.
    Controller().vlsVersion = version | 0x80000000u;
}

uint32_t GetTargetServerVlsVersion() { return GetTargetServer().vlsVersion; }

bool HBRASetLKSServer(const char* serverText, const char* password) {
    AgentConfigRecord r = HBRAGetConfig();
    if (serverText && *serverText) {
        if (password) {
            char digest[41];
            ComputeSha(digest, *password ? password : "brisk");
            r.SetText(cfg::kTargetPassword, cfg::kPasswordWidth, digest);
        }
        // `r` is a local copy, so failing here leaves the live configuration, password included,
        // as it was.
        if (!HBRASetTargetServerFromString(&r, serverText)) return false;
        HBRALoadConfig(&r);
    }
    SetStoredTargetServer();
    return true;
}

}  // namespace Trevanta

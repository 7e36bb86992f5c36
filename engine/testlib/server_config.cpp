/*
 * Fetches a server's configuration document, password digest and capability number over HTTP and
 * keeps finished records in one process-wide list. GetServerConfig asks FromCache first; on a miss
 * it sends its requests in turn, and a record reaches IntoCache when both the document and the
 * password came back with status 200. The list is locked for the look-up and the insertion but not
 * for the requests, so a slow server holds up no other thread. Two threads that miss together both
 * fetch, and the later insertion replaces the earlier one.
 */
#include "testlib/server_config.h"

#include <strings.h>

#include <list>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/device_identity.h"
#include "testlib/http_client.h"
#include "testlib/run_clock.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

std::mutex cacheMutex;
// Allocated on first use and never freed, so a thread still running at process exit doesn't meet a
// destroyed list.
std::list<ServerRecord>& Cache() {  // guarded by cacheMutex
    static auto* cache = new std::list<ServerRecord>;
    return *cache;
}

// Names are compared without case. The address counts when both names are empty; with a name it is
// ignored, since one name may resolve differently over time.
bool SameServer(const ServerRecord& a, const ServerRecord& b) {
    return strcasecmp(a.dnsName.c_str(), b.dnsName.c_str()) == 0 && a.port == b.port &&
           (!a.dnsName.empty() || a.address == b.address);
}

int Fetch(const ServerRecord& server, const std::string& path, std::string* body,
          const std::function<bool()>& stopped = {}) {
    body->clear();
    std::string host = ServerHost(server);
    // With neither name nor address there is nothing to connect to; callers take 0 as a failure,
    // as it isn't 200.
    if (host.empty()) return 0;
    return HttpGetWithPortOptBuffer(host.c_str(), server.port, path.c_str(), AppendReplyBody, body, true, nullptr, 0,
                                    stopped);
}

// The first line of a reply, without blanks around it.
std::string FirstLine(const std::string& body) {
    std::string line = body.substr(0, body.find_first_of("\r\n"));
    size_t b = line.find_first_not_of(" \t");
    size_t e = line.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
}

bool FromCache(ServerRecord* server) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    uint32_t now = GetMsTicks();
    for (auto it = Cache().begin(); it != Cache().end();) {
        // Unsigned subtraction keeps the age right when the tick counter wraps: now 5 and
        // cacheTime 0xFFFFFFFB give 10. The walk ends at a match, so expired entries behind it
        // stay until a later call reaches them.
        if (now - it->cacheTime > kServerCacheMs) {
            it = Cache().erase(it);
            continue;
        }
        if (SameServer(*it, *server)) {
            // The entry may come from a caller with another spelling or password, so these two are
            // put back after the whole record is overwritten.
            std::string name = server->dnsName;
            std::string password = server->password;
            *server = *it;
            server->dnsName = name;
            server->password = password;
            server->flags |= kServerConfigFetched;
            return true;
        }
        ++it;
    }
    return false;
}

void IntoCache(const ServerRecord& server) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    Cache().remove_if([&](const ServerRecord& e) { return SameServer(e, server); });
    Cache().push_front(server);
}

int FetchServerPassword(ServerRecord* server, const std::function<bool()>& stopped) {
    std::string body;
    int status = Fetch(*server, "/velora/VeloraServer/rtapass", &body, stopped);
    if (status == 200) server->agentPassword = FirstLine(body).substr(0, 40);
    return status;
}

}  // namespace

int GetServerPassword(ServerRecord* server) { return FetchServerPassword(server, {}); }

int GetServerConfig(ServerRecord* server, const std::function<bool()>& stopped) {
    if (!server) return 0;
    if (FromCache(server)) return 1;
    std::string body;
    int status = Fetch(*server, "velora/VeloraServer/vls", &body, stopped);
    if (status == 200) {
        DecodeVLS(server, &server->plain, body);
        // The password's status replaces the document's: if it fails, the whole call fails and
        // nothing is cached, though the document is already decoded.
        status = FetchServerPassword(server, stopped);
        // Set to 0 first, so a failed request or a reply without "acmver=" leaves 0; neither makes
        // the call fail.
        server->capabilityVersion = 0;
        std::string caps;
        if (Fetch(*server, "velora/VeloraServer/acmcaps", &caps, stopped) == 200) {
            size_t at = caps.find("acmver=");
            if (at != std::string::npos) server->capabilityVersion = atox(caps.c_str() + at + 7);
        }
    }
    if (status == 200) {
        // Stamped before the copy goes into the list, because FromCache measures the entry's age
        // from it.
        server->cacheTime = GetMsTicks();
        server->flags |= kServerConfigFetched;
        IntoCache(*server);
        return 1;
    }
    ShowHttpResultCode("Failed to get server config.", status);
    server->flags &= ~kServerConfigFetched;
    return 0;
}

int GetSatServerConfig(ServerRecord* server) {
    if (!server) return 0;
    std::string body;
    std::string path = "velora/VeloraServer/vls?satelliteid=" + URLEncodeString(HBRAGetBoardUniqueID().c_str());
    int status = Fetch(*server, path, &body);
    if (status == 200) {
        DecodeVLS(server, &server->satellite, body);
        server->flags |= kServerSatelliteFetched;
    } else {
        server->flags &= ~kServerSatelliteFetched;
    }
    // The result speaks for the plain configuration; a failed satellite request doesn't turn it
    // into 0.
    return GetServerConfig(server);
}

int GetUserPassword(const ServerRecord& server, const char* user, std::string* out) {
    std::string body;
    int status = Fetch(server, "/velora/rta/actupass?user=" + URLEncodeString(user ? user : ""), &body);
    // A failed request empties `out`, so the caller can't go on with an old password.
    if (out) *out = status == 200 ? FirstLine(body).substr(0, 40) : std::string();
    return status;
}

void ClearServerCache() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    Cache().clear();
}

int ServerCacheEntries() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    return static_cast<int>(Cache().size());
}

}  // namespace Trevanta

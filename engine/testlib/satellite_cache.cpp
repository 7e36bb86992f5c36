/*
 * Keeps files fetched over HTTP from the controller in memory and hands them out by name.
 * CheckVeloraCache, meant to be called repeatedly, copies the authorisation's settings into the
 * shared state, drops a stale list and starts at most one background load at a time. The loader
 * builds its list without the lock and then swaps it in whole. A change of settings only clears
 * the valid flag; dropping and reloading are left to CheckVeloraCache. SendVls adds single
 * documents to the same list on demand.
 */
#include "testlib/satellite_cache.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/device_identity.h"
#include "testlib/http_client.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_files.h"
#include "testlib/text_coding.h"

namespace Trevanta {

// A load that misses either of these is discarded as a whole.
const char* const kBuiltInCacheFiles[2] = {"velora/examples.css", "velora/trvspeed.jar"};

namespace {

// The list can be non-empty while `valid` is false: stale nodes stay until CheckVeloraCache drops
// them, but FindCachedFile no longer returns them.
struct CacheState {
    FileNodeList nodes;
    bool valid = false;
    bool loading = false;
    uint32_t lastLoadStart = 0;  // 0: none
    int previousMode = 0;
    int loadMode = 0;            // the mode the last load started under
    uint32_t signature = 0, server = 0;
    uint32_t reloadTimer = 0;
    std::string hbssConfig, satelliteHash;
    uint32_t size = 0;
};

// Not recursive, so the setters that lock it must not be called with it held. No fetch runs under
// it, which keeps readers from waiting on the network.
std::mutex cacheMutex;
CacheState cache;  // guarded by cacheMutex

struct Sink {
    FileNode* node;
    bool over = false;
};

// The whole length is returned even when the node takes less; `over` remembers the shortfall and
// Fetch then discards the node.
int WriteServerCacheFile(const char* bytes, int length, void* context, HttpSession*) {
    auto* sink = static_cast<Sink*>(context);
    if (!bytes || length <= 0) return length;
    if (FileNodeWrite(sink->node, bytes, static_cast<uint32_t>(length)) < static_cast<uint32_t>(length)) sink->over = true;
    return length;
}

// The part after the last slash, without a query: "velora/trvspeed.jar?v=2" gives "trvspeed.jar".
// A slash at the very end does not separate, so "a/b/" gives "b/".
std::string LastComponent(const std::string& name) {
    std::string_view text = name;
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (name[i] == '/') text = std::string_view(name).substr(i + 1);
    }
    return std::string(text.substr(0, text.find('?')));
}

// Fetches `url` into a new node named after `name`'s last component; null when it failed, was
// cut short or was over kMaxCachedFile bytes.
FileNodeRef Fetch(const std::string& name, const std::string& url, const ServerRecord& controller) {
    auto node = std::make_shared<FileNode>();
    node->name = LastComponent(name);
    node->capacity = kMaxCachedFile;
    node->user = GetTargetServerVlsVersion();
    Sink sink{node.get()};
    HttpSessionInfo info;
    std::string const path = url.empty() || url[0] != '/' ? "/" + url : url;
    int const status = HttpGetWithPortOptBuffer(ServerHost(controller).c_str(), controller.port, path.c_str(),
                                                WriteServerCacheFile, &sink, false, &info, kCacheFetchTimeoutMs);
    // A negative length leaves nothing to compare with; otherwise a body of 900 bytes under a
    // stated length of 1000 is refused.
    bool const whole = info.contentLength < 0 || info.contentLength == static_cast<int64_t>(node->data.size());
    if (status != 200 || sink.over || !whole) {
        AuditLog("Failed to cache '%s'.", node->name.c_str());
        ShowHttpResultCode("", status);
        return nullptr;
    }
    node->lastWrite = GetMsTicks();
    return node;
}

bool CacheFileAs(const std::string& name, const std::string& url, const ServerRecord& controller, FileNodeList* list,
                 uint32_t* cacheSize) {
    FileNodeRef node = Fetch(name, url, controller);
    if (!node) return false;
    DeleteFileNode(list, FileNodeFindFile(*list, node->name).get());
    *cacheSize += static_cast<uint32_t>(node->data.size());
    list->push_back(std::move(node));
    return true;
}

bool ExtensionAlwaysTaken(const std::string& source) {
    size_t const dot = source.rfind('.');
    std::string const ext = dot == std::string::npos ? std::string() : source.substr(dot + 1);
    for (const char* kind : {"jar", "bin", "html"}) {
        if (strncasecmp(ext.c_str(), kind, strlen(kind)) == 0) return true;
    }
    return false;
}

struct LoadRequest {
    int mode;
    ServerRecord controller;
};

void LoadVeloraCache(void* argument) {
    std::unique_ptr<LoadRequest> request(static_cast<LoadRequest*>(argument));
    FileNodeList fresh;
    uint32_t size = 0;
    // The result is not needed: without a server list the built-in files can still make a valid
    // cache.
    if (request->mode == 2) GetServerFileList(request->controller, &fresh, &size);
    for (const char* file : kBuiltInCacheFiles) {
        if (!CacheFileAs(file, file, request->controller, &fresh, &size)) {
            // The empty list makes the swap below publish an invalid cache, and CheckVeloraCache
            // tries again after its hold.
            FileNodeDelete(&fresh);
            size = 0;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        cache.nodes = std::move(fresh);
        cache.size = size;
        cache.valid = !cache.nodes.empty();
        cache.loading = false;
    }
    CloseThreadAudit();
}

}  // namespace

bool GetServerFileList(const ServerRecord& controller, FileNodeList* list, uint32_t* cacheSize) {
    std::string const path = "/velora/satellite/hbsslist?boarduid=" + URLEncodeString(HBRAGetBoardUniqueID().c_str()) +
                             "&type=trv&plugins=speed;voip;route;capacity;video";
    std::string body;
    HttpSessionInfo info;
    int const status = HttpGetWithPortOptBuffer(ServerHost(controller).c_str(), controller.port, path.c_str(),
                                                AppendReplyBody, &body, false, &info, kCacheFetchTimeoutMs);
    if (status < 200 || status > 299) {
        ShowHttpResultCode("Failed to get server file list.", status);
        return false;
    }
    bool any = false;
    *cacheSize = 0;
    for (ServerFileEntry const& entry : DecodeServerFileList(body)) {
        if (entry.source.find(' ') != std::string::npos) {
            AuditLog("Ignoring %s - bad file name\n", entry.source.c_str());
            continue;
        }
        // Summed in 64 bits so a huge listed size cannot wrap to a small one and pass the limits.
        uint64_t const after = static_cast<uint64_t>(*cacheSize) + entry.size;
        // Room for one more file of the largest size must remain under the ceiling, and from the
        // soft limit on only the always-taken kinds get in. A refused entry does not end the loop,
        // since a smaller one may still fit.
        if (after + kMaxCachedFile >= kCacheCeiling ||
            (after >= kCacheSoftLimit && !ExtensionAlwaysTaken(entry.source))) {
            AuditLog("Ignoring %s - cache is full\n", entry.source.c_str());
            continue;
        }
        // The call stands before `any`, or the first success would short-circuit the later
        // fetches.
        any = CacheFileAs(entry.name, entry.source, controller, list, cacheSize) || any;
    }
    AuditLog("ServerCacheSize = %u\n\n", *cacheSize);
    return any;
}

void SetHBSSConfig(const std::string& text) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    // CheckVeloraCache passes the same text again and again; without this return each check would
    // invalidate the cache.
    if (text == cache.hbssConfig) return;
    cache.hbssConfig = text;
    cache.valid = false;
}

void SetVeloraCacheSignature(uint32_t signature, uint32_t server) {
    // A stored 0 blocks loading, so a known server with signature 0 is kept as 1, while signature
    // 7 without a server becomes 0.
    uint32_t const stored = server == 0 ? 0 : (signature ? signature : 1);
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (stored == cache.signature && server == cache.server) return;
    cache.signature = stored;
    cache.server = server;
    cache.valid = false;
    // Restarts the drop delay, so a run of quick changes leads to one reload after they stop.
    cache.reloadTimer = GetMsTicks();
}

void SetSatelliteHash(const std::string& hash) {
    // Cut before the comparison; a longer hash would otherwise differ from its kept form at every
    // check.
    std::string const kept = hash.substr(0, 40);
    std::lock_guard<std::mutex> lock(cacheMutex);
    if (kept == cache.satelliteHash) return;
    cache.satelliteHash = kept;
    cache.valid = false;
}

void InvalidateVeloraCache() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    cache.valid = false;
}

void CheckVeloraCache() {
    AuthorisationView const auth = GetAuthorisation();
    int const mode = auth.granted ? auth.serverMode : 0;
    ServerRecord const controller = GetTargetServer();
    SetHBSSConfig(auth.satelliteConfig);
    SetVeloraCacheSignature(auth.speedCacheSignature, controller.address ? controller.address : (controller.dnsName.empty() ? 0 : 1));
    SetSatelliteHash(auth.satelliteHash);

    std::lock_guard<std::mutex> lock(cacheMutex);
    // Returns before previousMode is updated, so a mode change during a load is still noticed by
    // the first check after it.
    if (cache.loading) return;
    if (mode == 0 || mode != cache.previousMode) cache.valid = false;
    // A stale cache is dropped once its signature has been still for a while, then loaded anew;
    // until then it is not served.
    if (!cache.valid && !cache.nodes.empty() && TicksSince(cache.reloadTimer) >= kCacheDropDelayMs) {
        FileNodeDelete(&cache.nodes);
        cache.size = 0;
    }
    if (cache.nodes.empty() && mode != 0 && cache.signature != 0) {
        // A load that failed is not retried for a while under the same mode.
        bool const heldOff = cache.lastLoadStart != 0 && TicksSince(cache.lastLoadStart) < kCacheReloadHoldMs &&
                             mode == cache.loadMode;
        if (!heldOff) {
            // The low bit is set because 0 stands for no load; 4000 becomes 4001.
            cache.lastLoadStart = GetMsTicks() | 1;
            cache.loadMode = mode;
            cache.loading = true;
            auto* request = new LoadRequest{mode, controller};
            // On success the thread owns the request. A failed start frees it here but keeps
            // lastLoadStart, so the next try under this mode waits out the hold too.
            if (!StartThread(LoadVeloraCache, request, false, nullptr, "velora-cache")) {
                delete request;
                cache.loading = false;
            }
        }
    }
    // A cache in use clears the hold: its next reload may start at once.
    if (!cache.nodes.empty()) cache.lastLoadStart = 0;
    cache.previousMode = mode;
}

// Polls every 10 ms with the lock released in between, so a running load can finish; a timeout of
// 0 tries once. The reset also forgets the signature and settings, which the next CheckVeloraCache
// fills in again.
bool DeleteVeloraCache(int timeoutMs) {
    uint32_t const start = GetMsTicks();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(cacheMutex);
            if (!cache.loading) {
                cache = CacheState{};
                return true;
            }
        }
        if (static_cast<int>(GetMsTicks() - start) >= timeoutMs) return false;
        Suspend(10);
    }
}

bool VeloraCacheValid() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    return cache.valid;
}

bool VeloraCacheLoading() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    return cache.loading;
}

uint32_t ServerCacheSize() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    return cache.size;
}

std::vector<std::string> CachedFileNames() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    std::vector<std::string> names;
    for (auto const& node : cache.nodes) names.push_back(node->name);
    return names;
}

std::string SatServerGetDefaultPage() {
    std::lock_guard<std::mutex> lock(cacheMutex);
    for (const char* page : {"index.html", "qualitytest.html"}) {
        if (FileNodeFindFile(cache.nodes, page)) return page;
    }
    return {};
}

bool SendVls(const std::string& path, WebSession& session) {
    int testId = 0;
    if (!VlsTestIdFromPath(path, &testId)) return false;
    std::string const name = "vls" + std::to_string(testId);
    uint32_t const version = GetTargetServerVlsVersion();
    FileNodeRef node;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        if (!cache.valid) return false;
        node = FileNodeFindFile(cache.nodes, name);
        if (node) {
            uint32_t const keep = testId < 0 ? kVlsKeepNoTestMs : kVlsKeepMs;
            // With a known version the age does not matter: a node stored under 5 is dropped once
            // the version is 6. With version 0 the age decides.
            bool const kept = version != 0 ? node->user == version : TicksSince(node->lastWrite) < keep;
            if (!kept) {
                DeleteFileNode(&cache.nodes, node.get());
                node.reset();
            }
        }
    }
    if (!node) {
        ServerRecord const controller = GetTargetServer();
        std::string const url = "/velora/VeloraServer/vls?satelliteid=" +
                                URLEncodeString(HBRAGetBoardUniqueID().c_str()) + "&testid=" + std::to_string(testId);
        // Fetched without the lock, so two requests may fetch the same document at once; the later
        // one replaces the other's node by name below.
        node = Fetch(name, url, controller);
        if (!node) return false;
        node->name = name;
        std::lock_guard<std::mutex> lock(cacheMutex);
        DeleteFileNode(&cache.nodes, FileNodeFindFile(cache.nodes, name).get());
        cache.nodes.push_back(node);
    }
    std::string document;
    // The client's address goes into a separate text, so one cached node can serve different
    // clients.
    if (!RewriteVlsClientIp(node->data, HttpGetClientAddress(session), &document)) return false;
    HttpSendData(session, "vls.txt", document);
    return true;
}

FileNodeRef FindCachedFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(cacheMutex);
    // The returned reference keeps the node alive after the lock is released, even if the list is
    // dropped meanwhile.
    return cache.valid ? FileNodeFindFile(cache.nodes, path) : nullptr;
}

}  // namespace Trevanta

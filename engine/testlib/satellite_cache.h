#pragma once
// The satellite's cache of files from its controller: the two speed-plugin files, the files the
// controller lists for satellites (mode 2 only) and configuration documents per test id, served
// by the agent web server. A check (CheckVeloraCache, from the agent tick and the web server's
// periodic turn) follows the authorisation: mode, cache signature, satellite configuration and
// hash; it drops a stale cache and starts a load on a thread of its own ("velora-cache").
//
// Bounds: a file is at most kMaxCachedFile bytes (a longer or cut-short body is not cached),
// listed files stop at kCacheSoftLimit in total except "jar", "bin" and "html" ones, and nothing
// passes kCacheCeiling. Nodes grow with the data received, never by a length a server announces.
//
// Threads and locks: one cache mutex guards the node list, the flags, the signature, the texts
// and the size; fetches run outside it (a load builds a new list and publishes it whole), and at
// most one load runs at a time. Nodes are shared: a reply being sent keeps its node through a
// reload. Every function is safe from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "testlib/file_node.h"
#include "testlib/server_record.h"
#include "testlib/web_server.h"

namespace Trevanta {

constexpr uint32_t kCacheSoftLimit = 2097152;
constexpr uint32_t kCacheCeiling = 16 * 1024 * 1024;
constexpr uint32_t kCacheDropDelayMs = 10000;
constexpr uint32_t kCacheReloadHoldMs = 60000;
constexpr uint32_t kVlsKeepMs = 300000;
constexpr uint32_t kVlsKeepNoTestMs = 3600000;
constexpr int kCacheFetchTimeoutMs = 30000;

// The speed-plugin files every load fetches ("velora/..." on the controller).
extern const char* const kBuiltInCacheFiles[2];

void CheckVeloraCache();
// Stores a changed text and invalidates the cache.
void SetHBSSConfig(const std::string& text);
// Signature 0 when the server id is 0, else the signature (1 for 0); a change invalidates the
// cache and restarts the reload timer.
void SetVeloraCacheSignature(uint32_t signature, uint32_t server);
// A changed hash (at most 40 characters) invalidates the cache.
void SetSatelliteHash(const std::string& hash);
void InvalidateVeloraCache();
// Waits (up to `timeoutMs` of the engine clock) for a running load, then empties the cache and
// forgets the authorisation it followed; true when no load still runs.
bool DeleteVeloraCache(int timeoutMs);

bool VeloraCacheValid();
bool VeloraCacheLoading();
uint32_t ServerCacheSize();
std::vector<std::string> CachedFileNames();
// The first of "index.html", "qualitytest.html" in the cache, else "".
std::string SatServerGetDefaultPage();

// Fetches the listed files into `list` (mode 2 of a load); true when at least one was cached.
bool GetServerFileList(const ServerRecord& controller, FileNodeList* list, uint32_t* cacheSize);

// A cached file named by the path's last component while the cache is valid, else null.
FileNodeRef FindCachedFile(const std::string& path);
// Answers a configuration-document request ("...vls[?testid=N]") with the client's address
// written in, fetching the document when none is kept; false when nothing could be sent.
bool SendVls(const std::string& path, WebSession& session);

}  // namespace Trevanta

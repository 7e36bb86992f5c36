#pragma once
// A server's configuration document, its agent password digest and capability version, with a
// cache shared by every thread: one entry per DNS name and port, dropped after 60 s of the
// engine clock; failed fetches are never cached. The cache mutex guards every walk, insertion
// and expiry; the fetches run outside it. Safe from any thread.

#include <functional>
#include <string>

#include "testlib/server_record.h"

namespace Trevanta {

constexpr uint32_t kServerCacheMs = 60000;

// 1 when the configuration is known (cached or fetched: flag bit 1 set), else 0 (logged).
// `stopped`, when given, ends each of its requests as the HTTP client's GET does (then 0).
int GetServerConfig(ServerRecord* server, const std::function<bool()>& stopped = {});
// The satellite document ("?satelliteid=" and the board id) into the satellite block, then
// GetServerConfig; flag bit 0 records the outcome.
int GetSatServerConfig(ServerRecord* server);
// Fetches the server's agent password digest (at most 40 characters); the HTTP status.
int GetServerPassword(ServerRecord* server);
// GET "/velora/rta/actupass?user=" with the user name encoded; up to 40 characters of the
// reply go to `out`. The HTTP status.
int GetUserPassword(const ServerRecord& server, const char* user, std::string* out);
// Empties the cache (tests, agent teardown).
void ClearServerCache();
int ServerCacheEntries();

}  // namespace Trevanta

#pragma once
// The satellite's periodic check (every agent tick): with a controller, it fetches the
// satellite's configuration document when the mode changed or 60 s have passed (600 s once a
// document was fetched), then opens or closes the test servers' listeners to match. The VoIP
// and SIP listeners are the library's; the TCP speed, UDP capacity and video listeners are
// reached through a seam until they exist. The check state sits under its own mutex; the fetch
// and the listener calls run outside it. Safe from any thread.

#include <functional>

#include "testlib/server_record.h"

namespace Trevanta {

constexpr uint32_t kSatCheckMs = 60000;
constexpr uint32_t kSatCheckFetchedMs = 600000;

// Opens or closes listeners other than VoIP for `controller` (serving: mode not 0).
using SatelliteListenerCheck = std::function<void(const ServerRecord& controller, bool serving)>;
void SetSatelliteListenerCheck(SatelliteListenerCheck check);

void CheckSatelliteServer();
// Closes every listener and forgets the last check (agent teardown, tests).
void StopSatelliteServer();

}  // namespace Trevanta

#pragma once
// The satellite's periodic check (every agent tick): with a controller, it fetches the
// satellite's configuration document when the mode changed or 60 s have passed (600 s once a
// document was fetched), then opens or closes the test servers' listeners (VoIP and SIP, TCP
// speed, UDP capacity, video) to match. The check state sits under its own mutex; the fetch and
// the listener calls run outside it. Safe from any thread.

#include <cstdint>

namespace Trevanta {

constexpr uint32_t kSatCheckMs = 60000;
constexpr uint32_t kSatCheckFetchedMs = 600000;

void CheckSatelliteServer();
// Closes every listener, waits (bounded) for the relays, the clients' HTTP speed transfers and
// route traces to end, and forgets the last check (agent teardown, a satellite's end, tests).
void StopSatelliteServer();

}  // namespace Trevanta

/*
 * Decides when the satellite refreshes its configuration and brings the test listeners in line
 * with it. CheckSatelliteServer claims a turn under checkMutex, releases the mutex, fetches while
 * the mode is not 0, stores the updated record and passes it to CheckListeners.
 * StopSatelliteServer clears the same two state values, then closes listeners before it waits for
 * relays and ends the transfers.
 */
#include "testlib/satellite_check.h"

#include <mutex>

#include "testlib/controller_record.h"
#include "testlib/route_server.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_relays.h"
#include "testlib/satellite_requests.h"
#include "testlib/server_config.h"
#include "testlib/tcp_speed_http.h"
#include "testlib/throughput_server_checks.h"
#include "testlib/voip_serving.h"

namespace Trevanta {
namespace {

std::mutex checkMutex;
uint32_t lastCheck = 0;  // guarded by checkMutex; 0: none
int lastMode = 0;        // guarded by checkMutex

void CheckListeners(const ServerRecord& controller, bool serving, bool disabled) {
    CheckVoIPTestServerSockets(controller, serving, disabled);
    CheckTcpTestServerSockets(controller, disabled);
    CheckUdpCapTestServerSockets(controller, disabled);
    CheckVideoTestServerSockets(controller, disabled);
}

}  // namespace

void CheckSatelliteServer() {
    ServerRecord controller = GetTargetServer();
    if (controller.address == 0 && controller.dnsName.empty()) return;
    int const mode = SatelliteMode();
    {
        std::lock_guard<std::mutex> lock(checkMutex);
        uint32_t const interval = (controller.flags & kServerSatelliteFetched) ? kSatCheckFetchedMs : kSatCheckMs;
        // A mode change skips the wait, so a switch to or from mode 0 reaches the listeners on the
        // next call.
        if (lastCheck != 0 && mode == lastMode && TicksSince(lastCheck) < interval) return;
        // Setting the low bit keeps a tick count of 0 from reading as "none". The stamp is taken
        // before the fetch, so a concurrent call returns early and a failed fetch waits out the
        // interval.
        lastCheck = GetMsTicks() | 1;
        lastMode = mode;
    }
    if (mode != 0) {
        // On failure the listeners stay as they are until a later turn.
        if (!GetSatServerConfig(&controller)) return;
        UpdateTargetServer(controller);
    }
    CheckListeners(controller, mode != 0, false);
}

void StopSatelliteServer() {
    {
        std::lock_guard<std::mutex> lock(checkMutex);
        lastCheck = 0;
        lastMode = 0;
    }
    CheckListeners(GetTargetServer(), false, true);
    // A relay ends within its controller time-out; a stop waits that long, no longer.
    StopSatelliteRelays(kReportRelayTimeoutMs + kFileRelayTimeoutMs);
    // The clients' HTTP speed transfers and route traces.
    StopHttpSpeedServing();
    StopRouteServing();
}

}  // namespace Trevanta

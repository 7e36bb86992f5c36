#include "testlib/satellite_check.h"

#include <mutex>

#include "testlib/controller_record.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_requests.h"
#include "testlib/server_config.h"
#include "testlib/voip_serving.h"

namespace Trevanta {
namespace {

std::mutex checkMutex;
uint32_t lastCheck = 0;  // guarded by checkMutex; 0: none
int lastMode = 0;        // guarded by checkMutex
SatelliteListenerCheck listenerCheck;  // guarded by checkMutex

}  // namespace

void SetSatelliteListenerCheck(SatelliteListenerCheck check) {
    std::lock_guard<std::mutex> lock(checkMutex);
    listenerCheck = std::move(check);
}

void CheckSatelliteServer() {
    ServerRecord controller = GetTargetServer();
    if (controller.address == 0 && controller.dnsName.empty()) return;
    int const mode = SatelliteMode();
    SatelliteListenerCheck others;
    {
        std::lock_guard<std::mutex> lock(checkMutex);
        uint32_t const interval = (controller.flags & kServerSatelliteFetched) ? kSatCheckFetchedMs : kSatCheckMs;
        if (lastCheck != 0 && mode == lastMode && TicksSince(lastCheck) < interval) return;
        lastCheck = GetMsTicks() | 1;
        lastMode = mode;
        others = listenerCheck;
    }
    if (mode != 0) {
        if (!GetSatServerConfig(&controller)) return;
        UpdateTargetServer(controller);
    }
    CheckVoIPTestServerSockets(controller, mode != 0, false);
    if (others) others(controller, mode != 0);
}

void StopSatelliteServer() {
    SatelliteListenerCheck others;
    {
        std::lock_guard<std::mutex> lock(checkMutex);
        lastCheck = 0;
        lastMode = 0;
        others = listenerCheck;
    }
    ServerRecord const controller = GetTargetServer();
    CheckVoIPTestServerSockets(controller, false, true);
    if (others) others(controller, false);
}

}  // namespace Trevanta

// The updater, map-search, service-status and QoS workers: built with the workers. Until then
// each request fails (TalErrorGeneral, or -1 for the QoS entries) and no worker is started.

#include "applayer/tal_engine.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {
TalErrors NotBuilt(char const* what) {
    QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::%s is not available in this build", what);
    return TalErrorGeneral;
}
}  // namespace

TalErrors TalEngine::Update(TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::Update Engine not initialized yet");
        return TalErrorNotInitialized;
    }
    return PerformUpdate(callback, context, false);
}

TalErrors TalEngine::PerformUpdate(TalCompletedCallback, void*, bool automatic) {
    if (automatic) return TalErrorGeneral;  // nothing to start; callers ignore the result
    return NotBuilt("PerformUpdate");
}

TalErrors TalEngine::CancelUpdate() { return TalErrorSuccess; }

TalErrors TalEngine::RestoreDefaults() {
    if (!IsInitialized()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::RestoreDefaults Engine not initialized yet");
        return TalErrorNotInitialized;
    }
    return NotBuilt("RestoreDefaults");
}

TalErrors TalEngine::FindClosestHotspotLocations(double, double, int, TalHotspotLocationsCallback, void*) {
    if (!IsInitialized()) return TalErrorNotInitialized;
    return NotBuilt("FindClosestHotspotLocations");
}

TalErrors TalEngine::FindGeoLocation(double, double, char const*, TalGeoLocationCallback, void*) {
    if (!IsInitialized()) return TalErrorNotInitialized;
    return NotBuilt("FindGeoLocation");
}

TalErrors TalEngine::FetchServiceStatus(TalServiceStatusCallback, void*) {
    if (!IsInitialized()) return TalErrorNotInitialized;
    return NotBuilt("FetchServiceStatus");
}

void TalEngine::InitializeServiceStatus() {}

void TalEngine::StopWorkers() {}

int TalEngine::RunQOS(void*, TalQosStatusCallback) {
    NotBuilt("RunQOS");
    return -1;
}

int TalEngine::RunQosEx(void*, TalQosStatusCallback, QV::QvString const&, QV::QvString const&, int) {
    NotBuilt("RunQosEx");
    return -1;
}

int TalEngine::GetQosParameters(QV::QvString const&, QV::QvString const&, int&, int&) { return -1; }

}  // namespace TamselAppLayer

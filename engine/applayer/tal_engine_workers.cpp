// The updater, map-search and service-status workers (tal_updater.h, map_search_worker.h,
// account_status_client.h). The QoS worker is not part of this build: its requests fail
// (-1) and start nothing.

#include "applayer/free_networks_exclusion_list.h"
#include "applayer/map_search_worker.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "applayer/tal_errors.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {
constexpr char const* kTalEngineWorkersModule = "TAL";
}  // namespace

TalErrors TalEngine::Update(TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::Update");
    QV_TRACE_INFO(kTalEngineWorkersModule, "TalEngine::Update()");
    return PerformUpdate(callback, context, false);
}

TalErrors TalEngine::PerformUpdate(TalCompletedCallback callback, void* context, bool automatic) {
    Parts().services.EnsureWorkers(*this);
    return Parts().services.updater->PerformUpdate(callback, context, automatic);
}

TalErrors TalEngine::CancelUpdate() {
    TalUpdater* updater = Parts().services.updater.get();
    return updater ? updater->CancelUpdate() : TalErrorSuccess;
}

TalErrors TalEngine::GetLastUpdateOutcome(TalUpdateOutcome* outcome) {
    if (outcome == nullptr) return TalErrorBadArgument;
    TalUpdater* updater = Parts().services.updater.get();
    *outcome = updater ? updater->LastOutcome() : TalUpdateOutcome{};
    return TalErrorSuccess;
}

TalErrors TalEngine::RestoreDefaults() {
    if (!IsInitialized()) return NotInitialized("TalEngine::RestoreDefaults");
    QV_TRACE_INFO(kTalEngineWorkersModule, "TalEngine::RestoreDefaults()");
    Parts().services.EnsureWorkers(*this);
    if (GetEngineState() == EngineConnecting || Parts().services.updater->IsRunning()) return TalErrorBusy;
    QvErrors r = QvErrGeneral;
    {
        ConnectPipeline* pipeline = Parts().pipeline.get();
        std::unique_lock<std::recursive_mutex> lock;
        if (pipeline) lock = std::unique_lock<std::recursive_mutex>(pipeline->ConnectLock());
        r = Core().RestoreDefaults();
        if (r != QvSuccess) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule, "PerformRestoreDefaults QvRestoreDefaults failed with QvError: %i",
                           static_cast<int>(r));
        }
        if (QV::Failed(Parts().exclusions.RestoreDefaults())) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule, "PerformRestoreDefaults _freeNwksExclusion.RestoreDefaults failed");
        }
    }
    return VeskErrorToTalError(r);
}

TalErrors TalEngine::FindClosestHotspotLocations(double latitude, double longitude, int count,
                                                 TalHotspotLocationsCallback callback, void* context) {
    if (!callback || count < 1 || !MapSearchWorker::InRange(latitude, longitude)) return TalErrorBadArgument;
    if (!IsInitialized()) return NotInitialized("TalEngine::PerformMapSearch");
    Parts().services.EnsureWorkers(*this);
    return Parts().services.mapSearch->FindClosestHotspotLocations(latitude, longitude, count, callback, context);
}

TalErrors TalEngine::FindGeoLocation(double latitude, double longitude, char const* address,
                                     TalGeoLocationCallback callback, void* context) {
    if (!callback || !address || !*address || !MapSearchWorker::InRange(latitude, longitude)) {
        return TalErrorBadArgument;
    }
    if (!IsInitialized()) return NotInitialized("TalEngine::PerformMapSearch");
    Parts().services.EnsureWorkers(*this);
    return Parts().services.mapSearch->FindGeoLocation(latitude, longitude, address, callback, context);
}

TalErrors TalEngine::FetchServiceStatus(TalServiceStatusCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::FetchServiceStatus");
    Parts().services.EnsureWorkers(*this);
    TamselServiceStatus& client = *Parts().services.serviceStatus;
    // A running request is refused before anything of it is touched or the user is asked.
    if (client.IsInProgress()) return TalErrorBusy;
    QV::QvString user, password;
    if (FetchCredentials(true, user, password) != 0) return TalErrorNoCredentials;
    QVRESULT const r =
        client.FetchServiceStatus(user, password, Configuration().GetTamselServiceStatusUrl(), callback, context);
    if (r == TamselServiceStatus::kBusy) return TalErrorBusy;
    return QV::Failed(r) ? TalErrorGeneral : TalErrorSuccess;
}

void TalEngine::InitializeServiceStatus() {
    Parts().services.EnsureWorkers(*this);
    Parts().services.serviceStatus->Initialize();
}

void TalEngine::StopWorkers() { Parts().services.StopWorkers(); }

int TalEngine::RunQOS(void*, TalQosStatusCallback) {
    QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule, "TalEngine::RunQOS is not available in this build");
    return -1;
}

int TalEngine::RunQosEx(void*, TalQosStatusCallback, QV::QvString const&, QV::QvString const&, int) {
    QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule, "TalEngine::RunQosEx is not available in this build");
    return -1;
}

int TalEngine::GetQosParameters(QV::QvString const&, QV::QvString const&, int&, int&) { return -1; }

}  // namespace TamselAppLayer

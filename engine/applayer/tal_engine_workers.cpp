// The updater, map-search, service-status and QoS workers (tal_updater.h, map_search_worker.h,
// account_status_client.h, qos_worker.h).

#include "applayer/free_networks_exclusion_list.h"
#include "applayer/map_search_worker.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "applayer/tal_errors.h"
#include "foundation/tracer.h"
#include "platform/linux_geocode_finder.h"

namespace TamselAppLayer {

namespace {
constexpr char const* kTalEngineWorkersModule = "TAL";
}  // namespace

TalErrors TalEngine::Update(TalCompletedCallback callback, void* context) {
    if (!IsInitialized()) return NotInitialized("TalEngine::Update");
    QV_TRACE_INFO(kTalEngineWorkersModule, "TalEngine::Update()");
    return PerformUpdate(callback, context, false);
}

// Makes the workers if needed, then leaves the update to the updater. It doesn't check for
// initialization itself; Update does that before calling with `automatic` false.
TalErrors TalEngine::PerformUpdate(TalCompletedCallback callback, void* context, bool automatic) {
    Parts().services.EnsureWorkers(*this);
    return Parts().services.updater->PerformUpdate(callback, context, automatic);
}

TalErrors TalEngine::CancelUpdate() {
    // No updater means that no update can be running, so there is nothing to cancel and no reason
    // to create the workers.
    TalUpdater* updater = Parts().services.updater.get();
    return updater ? updater->CancelUpdate() : TalErrorSuccess;
}

// Before the workers exist the caller gets a default outcome along with success, so success alone
// doesn't show that an update has run.
TalErrors TalEngine::GetLastUpdateOutcome(TalUpdateOutcome* outcome) {
    if (outcome == nullptr) return TalErrorBadArgument;
    TalUpdater* updater = Parts().services.updater.get();
    *outcome = updater ? updater->LastOutcome() : TalUpdateOutcome{};
    return TalErrorSuccess;
}

// Resets the core's settings and the exclusion list while no connect or update runs. Whatever is
// running makes it return TalErrorBusy at once.
TalErrors TalEngine::RestoreDefaults() {
    if (!IsInitialized()) return NotInitialized("TalEngine::RestoreDefaults");
    QV_TRACE_INFO(kTalEngineWorkersModule, "TalEngine::RestoreDefaults()");
    Parts().services.EnsureWorkers(*this);
    if (GetEngineState() == EngineConnecting || Parts().services.updater->IsRunning()) return TalErrorBusy;
    QvErrors r = QvErrGeneral;
    {
        // The settings screen resets from the GUI thread, and a connect that began after the
        // check above holds this lock for its whole walk (up to a minute on a silent portal):
        // a held lock is the same busy answer, never a wait.
        ConnectPipeline* pipeline = Parts().pipeline.get();
        // Declared outside the `if` so that the lock lasts through both resets. The mutex is
        // recursive: a thread that already holds it gets it again, and only a holder on another
        // thread leads to the busy answer.
        std::unique_lock<std::recursive_mutex> lock;
        // Without a pipeline there is no connect to keep out, and the reset goes on without a
        // lock.
        if (pipeline) {
            lock = std::unique_lock<std::recursive_mutex>(pipeline->ConnectLock(), std::try_to_lock);
            if (!lock.owns_lock()) return TalErrorBusy;
        }
        r = Core().RestoreDefaults();
        if (r != QvSuccess) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule, "PerformRestoreDefaults QvRestoreDefaults failed with QvError: %i",
                           static_cast<int>(r));
        }
        // Tried even when the core's reset failed. A failure here is only traced; the returned
        // code is the core's alone.
        if (QV::Failed(Parts().exclusions.RestoreDefaults())) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule, "PerformRestoreDefaults _freeNwksExclusion.RestoreDefaults failed");
        }
    }
    return VeskErrorToTalError(r);
}

TalErrors TalEngine::FindClosestHotspotLocations(double latitude, double longitude, int count,
                                                 TalHotspotLocationsCallback callback, void* context) {
    // Arguments are checked before the engine's state, so a bad call gets TalErrorBadArgument even
    // on an engine that isn't initialized.
    if (!callback || count < 1 || !MapSearchWorker::InRange(latitude, longitude)) return TalErrorBadArgument;
    if (!IsInitialized()) return NotInitialized("TalEngine::PerformMapSearch");
    Parts().services.EnsureWorkers(*this);
    return Parts().services.mapSearch->FindClosestHotspotLocations(latitude, longitude, count, callback, context);
}

TalErrors TalEngine::FindGeoLocation(double latitude, double longitude, char const* address,
                                     TalGeoLocationCallback callback, void* context) {
    // An empty address is refused like a null one, as there would be nothing to search for.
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
    // On failure the callback isn't called by this method; the returned code is the whole answer.
    if (FetchCredentials(true, user, password) != 0) return TalErrorNoCredentials;
    QVRESULT const r =
        client.FetchServiceStatus(user, password, Configuration().GetTamselServiceStatusUrl(), callback, context);
    // Another thread may have started a request since the check above, for instance while the user
    // was being asked for credentials, so the client's own refusal is mapped to the same code.
    if (r == TamselServiceStatus::kBusy) return TalErrorBusy;
    return QV::Failed(r) ? TalErrorGeneral : TalErrorSuccess;
}

void TalEngine::InitializeServiceStatus() {
    Parts().services.EnsureWorkers(*this);
    Parts().services.serviceStatus->Initialize();
}

void TalEngine::StopWorkers() { Parts().services.StopWorkers(); }

// Measures the network now connected. On an engine that isn't initialized the names stay empty,
// and StartLinvex then refuses the start.
int TalEngine::RunQOS(void* context, TalQosStatusCallback callback) {
    QV::QvString ssid, bssid;
    QV::WiFiNetwork network;
    if (IsInitialized()) GetConnectedSsidBssid(ssid, bssid, network);
    return StartLinvex(context, callback, ssid, bssid, network.rssi);
}

int TalEngine::RunQosEx(void* context, TalQosStatusCallback callback, QV::QvString const& ssid,
                        QV::QvString const& bssid, int signal) {
    return StartLinvex(context, callback, ssid, bssid, signal);
}

// Common start of RunQOS and RunQosEx: gathers what the test needs on the calling thread and hands
// it to the QoS worker. Missing login sequence or position data only reduces the report; an
// uninitialized engine or a running test stops it.
int TalEngine::StartLinvex(void* context, TalQosStatusCallback callback, QV::QvString const& ssid,
                           QV::QvString const& bssid, int signal) {
    if (!IsInitialized()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule, "TalEngine::StartLinvex Engine not initialized yet");
        return TalErrorNotInitialized;
    }
    // Comes before the check for a running test, so a caller refused with TalErrorBusy has already
    // received this notice.
    if (callback) callback(1, 0, context);
    Parts().services.EnsureWorkers(*this);
    QosWorker& worker = *Parts().services.qos;
    if (worker.IsRunning()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule,
                       "TalEngine::StartLinvex Qos Thread is currently running an existing Qos Test");
        return TalErrorBusy;
    }
    QosRunInfo info;
    info.server = static_cast<char const*>(Configuration().GetQosAPIServerAddr());
    info.netProbeResolver = static_cast<char const*>(Configuration().GetQosNetProbeResolver());
    info.netProbeName = static_cast<char const*>(Configuration().GetQosNetProbeName());
    info.ssid = static_cast<char const*>(ssid);
    info.bssid = static_cast<char const*>(bssid);
    info.signal = signal;
    // Preset to false, so tracing stays off if the query doesn't set it.
    bool tracing = false;
    IsFeatureEnabled(TalFeatureTracing, &tracing);
    info.tracing = tracing;
    info.registration = static_cast<char const*>(GetRegistrationNo());
    int sequence = 0;
    QvErrors const sequenceResult = Core().GetLoginSequence(&sequence);
    if (sequenceResult == QvSuccess) {
        // One less than the core's number: 8 is passed on as 7. The value -1 stands for an unknown
        // sequence in the branch below.
        info.loginSequence = sequence - 1;
    } else {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineWorkersModule,
                       "TalEngine::StartLinvex( Couldn't obtain login sequence for Radius Linkage. Failed with Error %i. "
                       "Session ID information won't contain login sequence number)",
                       static_cast<int>(sequenceResult));
        info.loginSequence = -1;
    }
    info.dataPath = static_cast<char const*>(DataPath());
    QV::LinuxGeocodeFinder geocoder;
    QV::GeocodeFinder::ClientGeocodeData position;
    QVRESULT geocoded = geocoder.Initialize();
    // The position is asked for only after a successful start of the finder, so `geocoded` holds
    // the first failure. In that case `info` keeps its initial latitude and longitude and the test
    // still runs.
    if (QV::Succeeded(geocoded)) geocoded = geocoder.FetchClientGeocode(position);
    if (QV::Succeeded(geocoded)) {
        info.latitude = position.latitude;
        info.longitude = position.longitude;
    } else {
        QV_TRACE_INFO(kTalEngineWorkersModule,
                      "TalEngine::StartLinvex( Couldn't obtain latitude and longitude information. Failed with Error "
                      "%i. No Lat/Long information will be send to Controller Server",
                      static_cast<int>(geocoded));
    }
    QosWaits waits;
    // Both waits can be changed in the settings; the worker's defaults apply where a setting is
    // absent.
    waits.stepMs = Configuration().GetSettingInt("QosWorkOrderStartWaitTime", QosWaits::kDefaultStepMs);
    waits.limitMs = Configuration().GetSettingInt("QosWorkOrderTotalWaitLimit", QosWaits::kDefaultLimitMs);
    // `info` is moved into the worker and must not be read after this call.
    return worker.Start(std::move(info), waits, callback, context);
}

// Asks the server directly on the calling thread, without the worker, so the caller waits for the
// reply. It returns 0 when the work order is accepted and 1 for any other reply.
int TalEngine::GetQosParameters(QV::QvString const& ssid, QV::QvString const& bssid, int& first, int& second) {
    QV::HttpRequestWrapper http;
    std::string const server = static_cast<char const*>(Configuration().GetQosAPIServerAddr());
    // The BSSID goes before the SSID here, the opposite of this method's own parameter order.
    int const r = QosManager::GetQosParameters(http, server, static_cast<char const*>(bssid),
                                               static_cast<char const*>(ssid), first, second);
    return r == QosReplies::kWorkOrderOk ? 0 : 1;
}

}  // namespace TamselAppLayer

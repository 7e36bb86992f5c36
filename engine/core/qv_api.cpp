// The exported Qv functions: each forwards to the one process-wide engine object.
//
// The caller never runs QvInitialize or QvUninitialize beside another Qv call; even so,
// QvUninitialize does not destroy the engine under a call that another thread is still
// making (QvCancel from a second thread, a query racing the shutdown): every call holds a use
// of the engine for its whole length, and QvUninitialize detaches the engine first (later
// calls answer 8), shuts it down (which cancels and waits for a running operation) and then
// waits for the uses still in flight before deleting it.

#include "core/qv_api.h"

#include <condition_variable>
#include <mutex>

#include "core/engine_sync.h"

namespace {

// Also covers gTracingAtStart. It is held only for short bookkeeping, not across the engine's own
// work, so a long login does not block QvCancel. It is not recursive: code that holds it must not
// construct or destroy an EngineUse, which would lock it a second time on the same thread.
std::mutex gEngineLock;                 // guards gEngine, gInitialized and gUses
std::condition_variable gUsesEnded;     // signalled when gUses drops to 0
// Null from process start until QvInitialize, and again once QvUninitialize has detached the
// object. A failed start leaves it set, so it can be non-null while gInitialized is false.
Tamsel::EngineSync* gEngine = nullptr;
bool gInitialized = false;
// Calls now holding gEngine. It can rise only while gEngine is non-null, so after a detach it only
// falls.
int gUses = 0;
// A tracing switch asked for while no engine ran, for the next QvInitialize: -1 none, 0 off, 1 on.
int gTracingAtStart = -1;

// One call's use of the engine; get() is null while no engine exists.
class EngineUse {
public:
    // Reading the pointer and counting the use happen under one lock. Otherwise QvUninitialize
    // could detach, see a count of 0 and delete the engine between the two steps. Without an
    // engine nothing is counted.
    EngineUse() {
        std::lock_guard<std::mutex> lock(gEngineLock);
        engine_ = gEngine;
        if (engine_ != nullptr) {
            ++gUses;
        }
    }
    // Gives back only a use that was counted. The test looks at the pointer this object took, not
    // at gEngine, because QvUninitialize may have set gEngine to null since then and is waiting
    // for exactly this decrement.
    ~EngineUse() {
        if (engine_ == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(gEngineLock);
        // With two calls in flight the count goes 2, 1, 0 and only the last one signals. In normal
        // running this happens after nearly every call with nobody waiting, which costs little.
        if (--gUses == 0) {
            gUsesEnded.notify_all();
        }
    }
    // A copy would decrement twice for one increment, and the count would reach 0 while a call is
    // still inside the engine.
    EngineUse(EngineUse const&) = delete;
    EngineUse& operator=(EngineUse const&) = delete;

    Tamsel::EngineSync* get() const { return engine_; }

private:
    // Not owned; it stays valid for as long as this object lives, because the counted use holds
    // back the delete.
    Tamsel::EngineSync* engine_;
};

}  // namespace

extern "C" {

// Creates the engine if there is none, hands it a tracing switch kept from earlier, then starts
// it. It takes no EngineUse and relies on the rule that no other Qv call runs beside it.
QvErrors QvInitialize(const QvInit* init) {
    Tamsel::EngineSync* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(gEngineLock);
        // A repeated call on a running engine succeeds at once, and its init record is not looked
        // at.
        if (gInitialized && gEngine != nullptr) {
            return QvSuccess;
        }
        // After a failed start the object still exists, so a retry initializes the same one again.
        if (gEngine == nullptr) {
            gEngine = new Tamsel::EngineSync();
        }
        engine = gEngine;
        // Applied before Initialize so that start-up itself is traced. Resetting to -1 uses the
        // request up: a later QvInitialize does not apply it again unless QvEnableTracing stores a
        // new one.
        if (gTracingAtStart >= 0) {
            engine->TraceFromStart(gTracingAtStart == 1);
            gTracingAtStart = -1;
        }
    }
    // Runs without gEngineLock, so the start-up work does not hold the lock that every EngineUse
    // needs.
    QvErrors const result = engine->Initialize(init);
    std::lock_guard<std::mutex> lock(gEngineLock);
    // On failure gEngine stays set: other calls still reach the engine object, and QvUninitialize
    // is still needed to delete it.
    gInitialized = result == QvSuccess;
    return result;
}

// Must not be called from a callback that runs inside another Qv call. That call's use could not
// end until the callback returns, so the wait below would never finish.
QvErrors QvUninitialize(void) {
    Tamsel::EngineSync* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(gEngineLock);
        engine = gEngine;
        // From here on a new EngineUse gets null and adds nothing to gUses. Only calls that
        // already hold the pointer remain.
        gEngine = nullptr;
        gInitialized = false;
    }
    if (engine == nullptr) {
        return QvErrGeneral;
    }
    // Comes before the wait because it cancels the running operation; waiting first would mean
    // sitting through a login or probe until it ended by itself. The engine is still alive here
    // for the calls that are returning.
    QvErrors const result = engine->Uninitialize();
    {
        std::unique_lock<std::mutex> lock(gEngineLock);
        // The predicate is tested before sleeping, so a count that is already 0, or dropped to 0
        // during the shutdown, does not leave this waiting for a signal that has passed.
        gUsesEnded.wait(lock, [] { return gUses == 0; });
    }
    // No other call can hold the pointer now. The object goes away whatever Uninitialize answered,
    // and the caller still receives that result.
    delete engine;
    return result;
}

QvErrors QvSetAssociatedNetwork(const char* ssid, const char* bssid) {
    // The pattern of the functions below: the use is a local, so it is released only after the
    // return expression, and with it the engine call, has finished. A temporary EngineUse would
    // end too early.
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->SetAssociatedNetwork(ssid, bssid) : QvErrNotInitialized;
}

// The simple form of a login: one name serves as both report user and script user, association
// time and signal strength are 0, and the diagnostics are dropped.
QvErrors QvLogin(const char* ssid, const char* user, const char* password, QvStatusCallback status,
                 QvTellCallback tell, QvAskCallback ask, void* context) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    if (engine == nullptr) {
        return QvErrNotInitialized;
    }
    QvLoginExDiagnostics diagnostics;
    return engine->Login(ssid, user, user, password, 0, 0, status, tell, ask, context, &diagnostics, nullptr);
}

// Passes no callbacks, so status, tell and ask are null here; the outcome reaches the caller
// through the result and the diagnostics.
QvErrors QvLoginEx(const char* ssid, const char* reportUser, const char* scriptUser, const char* password,
                   int associationTime, int signalStrength, QvLoginExDiagnostics* diagnostics) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    if (engine == nullptr) {
        return QvErrNotInitialized;
    }
    return engine->Login(ssid, reportUser, scriptUser, password, associationTime, signalStrength, nullptr, nullptr,
                         nullptr, nullptr, diagnostics, nullptr);
}

// A login with neither a network name nor a password.
QvErrors QvFreeLogin(const char* reportUser, const char* scriptUser, int* scriptCode) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    if (engine == nullptr) {
        return QvErrNotInitialized;
    }
    // Zeroed here because scriptResult is read below whatever Login answers; a login that ends
    // before filling the record then gives 0 and not a stray value.
    QvLoginExDiagnostics diagnostics = {};
    QvErrors const result = engine->Login(nullptr, reportUser, scriptUser, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                          nullptr, &diagnostics, nullptr);
    // Written for failed logins too, but left untouched when there is no engine. Null means the
    // caller does not want the code.
    if (scriptCode != nullptr) {
        *scriptCode = diagnostics.scriptResult;
    }
    return result;
}

// As in QvLogin, one name fills both user roles and the diagnostics are dropped.
QvErrors QvCaptchaContinue(QvCaptchaType type, const char* answer, const char* ssid, const char* user,
                           const char* password, void* context) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    if (engine == nullptr) {
        return QvErrNotInitialized;
    }
    QvLoginExDiagnostics diagnostics;
    return engine->CaptchaContinue(type, answer, ssid, user, user, password, 0, 0, context, &diagnostics);
}

QvErrors QvCaptchaContinueEx(QvCaptchaType type, const char* answer, const char* ssid, const char* reportUser,
                             const char* scriptUser, const char* password, int associationTime, int signalStrength,
                             void* context, QvLoginExDiagnostics* diagnostics) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    if (engine == nullptr) {
        return QvErrNotInitialized;
    }
    return engine->CaptchaContinue(type, answer, ssid, reportUser, scriptUser, password, associationTime,
                                   signalStrength, context, diagnostics);
}

QvErrors QvLogout(const char* ssid) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->Logout(ssid, nullptr, nullptr) : QvErrNotInitialized;
}

// Same probe as QvProbeNetworkEx, with null in the place of the script code.
QvErrors QvProbeNetwork(const char* ssid, QvProbeResult* result) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->ProbeNetwork(ssid, result, nullptr, nullptr, nullptr) : QvErrNotInitialized;
}

QvErrors QvProbeNetworkEx(const char* ssid, QvProbeResult* result, int* scriptCode) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->ProbeNetwork(ssid, result, scriptCode, nullptr, nullptr)
                             : QvErrNotInitialized;
}

// Meant to run beside an operation on another thread: both hold a use, so the count is then 2, and
// neither blocks the other on gEngineLock.
QvErrors QvCancel(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->Cancel() : QvErrNotInitialized;
}

QvErrors QvSuspendOperations(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->SuspendOperations() : QvErrNotInitialized;
}

QvErrors QvResumeOperations(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->ResumeOperations() : QvErrNotInitialized;
}

QvErrors QvCloseServiceCalls(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->CloseServiceCalls() : QvErrNotInitialized;
}

// Only QvErrGeneral means unreachable. Other non-zero results, such as 8 without an engine, say
// nothing about the connection.
QvErrors QvIsConnectedToInternet(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->IsConnectedToInternet() : QvErrNotInitialized;
}

// Without an engine the callback is dropped, not kept for later as the tracing switch is, so it
// has to be set after QvInitialize.
void QvSetVUdodaReporting(QvLoginReportCallback callback, bool enabled, void* context) {
    EngineUse use;
    if (Tamsel::EngineSync* engine = use.get()) {
        engine->SetLoginReporting(callback, enabled, context);
    }
}

// ---- Directory update ----

// The exported update is the one the application's updater runs on its schedule: it asks the
// server only when the directory is due.
constexpr bool kForceUpdate = false;

// The user name also names the member in the reports, and no diagnostics are collected.
QvErrors QvUpdate(const char* user, const char* password, QvProgressCallback progress, void* context) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->Update(user, user, password, kForceUpdate, progress, nullptr, context)
                             : QvErrNotInitialized;
}

QvErrors QvUpdateEx(const char* reportUser, const char* user, const char* password, QvProgressCallback progress,
                    QvUpdateExDiagnostics* diagnostics, void* context) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr
               ? engine->Update(reportUser, user, password, kForceUpdate, progress, diagnostics, context)
               : QvErrNotInitialized;
}

// False selects the copy kept with the directory; QvRestoreDefaultsFromFile passes true for the
// seed file.
QvErrors QvRestoreDefaults(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->RestoreDefaults(false) : QvErrNotInitialized;
}

QvErrors QvRestoreDefaultsFromFile(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->RestoreDefaults(true) : QvErrNotInitialized;
}

QvErrors QvCancelUpdate(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    if (engine == nullptr) {
        return QvErrNotInitialized;
    }
    // An engine that exists but is not initialized has no update to stop, so that case still
    // counts as success.
    if (engine->IsInitialized()) {
        engine->CancelUpdate();
    }
    return QvSuccess;
}

// ---- Hotspot search ----

QvErrors QvFindClosestHotspotLocations(HotspotLocation* locations, int* count, double latitude, double longitude) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->FindClosestHotspotLocations(locations, count, latitude, longitude)
                             : QvErrNotInitialized;
}

QvErrors QvFindClosestHotspotLocationsQK(HotspotLocation* locations, int* count, const char* quickKey,
                                         QvLocationQuality quality, int category, const char* search) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr
               ? engine->FindClosestHotspotLocationsQK(locations, count, quickKey, quality, category, search)
               : QvErrNotInitialized;
}

// The bounds go north, west, south, east. All are doubles, so a swapped pair compiles without
// complaint.
QvErrors QvGetHotspotClusters(HotspotCluster* clusters, int* count, double north, double west, double south,
                              double east, double clusterRadius, QvLocationQuality quality, int category,
                              const char* search) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetHotspotClusters(clusters, count, north, west, south, east, clusterRadius,
                                                          quality, category, search)
                             : QvErrNotInitialized;
}

QvErrors QvFindGeoLocation(double* latitude, double* longitude, const char* search) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->FindGeoLocation(latitude, longitude, search) : QvErrNotInitialized;
}

// ---- Queries and settings ----

QvErrors QvGetVersion(QvVersion* version) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetVersion(version) : QvErrNotInitialized;
}

QvErrors QvGetNetwork(const char* ssid, QvNetwork* network) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetNetworkChecked(ssid, network) : QvErrNotInitialized;
}

QvErrors QvGetAllNetworks(QvNetwork* networks, int* count) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetAllNetworksLocked(networks, count) : QvErrNotInitialized;
}

QvErrors QvGetPostAuthUrl(char* buffer, int* size) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetPostAuthUrl(buffer, size) : QvErrNotInitialized;
}

QvErrors QvGetServerSetting(const char* key, char* buffer, int* size) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetServerSettingChecked(key, buffer, size) : QvErrNotInitialized;
}

QvErrors QvGetLoginSequence(int* sequence) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetLoginSequence(sequence) : QvErrNotInitialized;
}

bool QvHasLogoutUrlInPersistedEnv(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr && engine->HasLogoutUrlInPersistedEnv();
}

// Before a successful start the switch is only stored, and the last call wins: on followed by off
// leaves 0. Afterwards it goes straight to the engine.
QvErrors QvEnableTracing(bool enabled) {
    {
        std::lock_guard<std::mutex> lock(gEngineLock);
        // Tests gInitialized and not gEngine, so after a failed start the switch is also kept for
        // the retry.
        if (!gInitialized) {
            gTracingAtStart = enabled ? 1 : 0;
            return QvSuccess;
        }
    }
    // Must stay outside the block above, since its constructor takes gEngineLock again. The engine
    // can be detached between the two locks, hence the null check that follows.
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->SetTracing(enabled) : QvErrNotInitialized;
}

bool QvGetEnableTracing(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr && engine->GetTracing();
}

QvErrors QvTrace(const char* text) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->Trace(text) : QvErrNotInitialized;
}

QvErrors QvToggleTrace(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    if (engine == nullptr) {
        return QvErrNotInitialized;
    }
    return engine->ToggleTrace() ? QvSuccess : QvErrGeneral;
}

// Like the two filter setters below, this has no result and does nothing without an engine; the
// filter is not remembered for the next start.
void QvSetTraceFilter(const char* text, const char* replacement) {
    EngineUse use;
    if (Tamsel::EngineSync* engine = use.get()) {
        engine->SetTraceFilter(text, replacement);
    }
}

void QvSetTraceFilterByThread(int thread) {
    EngineUse use;
    if (Tamsel::EngineSync* engine = use.get()) {
        engine->SetTraceFilterByThread(thread);
    }
}

void QvSetTraceFilterByThreadModule(int thread, const char* module) {
    EngineUse use;
    if (Tamsel::EngineSync* engine = use.get()) {
        engine->SetTraceFilterByThreadAndModule(thread, module);
    }
}

bool QvGetFreeNetworksEnabled(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr && engine->GetFreeNetworksEnabled();
}

QvErrors QvEnableCellularDataUsage(bool enabled) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->SetEnableCellularDataUsage(enabled) : QvErrNotInitialized;
}

bool QvGetCellularDataUsageEnable(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr && engine->GetEnableCellularDataUsage();
}

QvErrors QvSetFlushNUR(bool enabled) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->SetFlushNetworkUsageReports(enabled) : QvErrNotInitialized;
}

// Defines one exported getter that fills a text buffer. It is expanded inside the extern "C"
// block, so the functions keep C linkage and match their declarations in the header.
#define QV_FORWARD_TEXT_GETTER(exported, method)                                       \
    QvErrors exported(char* buffer, int* size) {                                       \
        EngineUse use;                                                                 \
        Tamsel::EngineSync* engine = use.get();                                        \
        return engine != nullptr ? engine->method(buffer, size) : QvErrNotInitialized; \
    }

QV_FORWARD_TEXT_GETTER(QvGetGroupId, GetGroupId)
QV_FORWARD_TEXT_GETTER(QvGetRegistrationNumber, GetRegistrationNumber)
QV_FORWARD_TEXT_GETTER(QvGetSCCCode, GetSCCCode)
QV_FORWARD_TEXT_GETTER(QvGetBrand, GetBrand)
QV_FORWARD_TEXT_GETTER(QvGetUAS, GetUAS)
QV_FORWARD_TEXT_GETTER(QvGetReplyMessage, GetReplyMessage)
QV_FORWARD_TEXT_GETTER(QvGetCaptchaProxyDelay, GetCaptchaProxyDelay)
QV_FORWARD_TEXT_GETTER(QvGetBMSExtendedParams, GetBMSExtendedParams)
QV_FORWARD_TEXT_GETTER(QvGetLogoutURL, GetLogoutURL)

#undef QV_FORWARD_TEXT_GETTER

QvErrors QvGetCaptchaChallenge(QvCaptchaType type, char* buffer, int* size) {
    // The type goes through unchecked, since QvCaptchaType is a plain integer that may hold other
    // values.
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetCaptchaChallenge(type, buffer, size) : QvErrNotInitialized;
}

QvErrors QvGetCaptchaChallengeRefresh(QvCaptchaType type, char* buffer, int* size) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetCaptchaChallengeRefresh(type, buffer, size) : QvErrNotInitialized;
}

// Here -1 takes the place of an error code, because the return value is the counter itself.
int QvGetUerConnectSequence(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetUerConnectSequence() : -1;
}

void QvIncrementUerConnectSequence(void) {
    EngineUse use;
    if (Tamsel::EngineSync* engine = use.get()) {
        engine->IncrementUerConnectSequence();
    }
}

int QvGetAndIncrementUerCounter(void) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetAndIncrementUerCounter() : -1;
}

// The size comes by value, unlike in the other text getters, so a result of 17 does not tell the
// caller how many bytes are needed.
QvErrors QvGetMacAddress(char* buffer, unsigned size) {
    EngineUse use;
    Tamsel::EngineSync* engine = use.get();
    return engine != nullptr ? engine->GetMacAddressText(buffer, size) : QvErrNotInitialized;
}

}  // extern "C"

// TalEngine: initialisation and shutdown, the platform sinks and the simple queries and switches.

#include "applayer/tal_engine.h"

#include <cstring>

#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine_parts.h"
#include "applayer/tal_environment.h"
#include "applayer/tal_errors.h"
#include "core/file_map.h"
#include "foundation/background_file_writes.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"
#include "foundation/ip_config.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kTalEngineModule = "TAL";

// Copies `text` into a fixed field when it fits with its terminator.
template <size_t N>
void CopyIfFits(char (&field)[N], QV::QvString const& text) {
    // All or nothing: a text that does not fit leaves the field as it was instead of being cut
    // short. In a four-byte field "abc" is copied with its NUL, while "abcd" is skipped.
    if (text.GetLength() + 1 <= N) std::memcpy(field, static_cast<char const*>(text), text.GetLength() + 1);
}

}  // namespace

// Shared refusal for the public operations: it traces the caller's name and supplies the code to
// return, so a guard fits in one statement.
TalErrors TalEngine::NotInitialized(char const* operation) {
    QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineModule, "%s Engine not initialized yet", operation);
    return TalErrorNotInitialized;
}

// Stamps the action with the wall clock in whole seconds and with the radio state at queueing
// time, so the engine thread can tell an old action from a current one when it takes it later.
TalEngine::sAction::sAction(Actions k, bool off)
    : kind(k), creationTime(QV::CurrentClock().NowWallMs() / 1000), radioOff(off) {}

TalEngine::TalEngine(TalEnvironment& env) : env_(&env), parts_(new TalEngineParts) {}

TalEngine::~TalEngine() {
    // Initialize sets the flag only at its very end and tears down its own failures, so a failed
    // start needs nothing more here.
    if (IsInitialized()) Uninitialize();
}

bool TalEngine::SetEnvironment(TalEnvironment& env) {
    // Refused while running, because the threads and sinks work with objects of the current
    // environment. The adapter and gateway monitor are dropped so that the next Initialize makes
    // them from the new one.
    if (IsInitialized()) return false;
    env_ = &env;
    adapter_.reset();
    gatewayMonitor_.reset();
    return true;
}

// Looked up through `env_` on each call, so a changed environment takes effect without a cached
// reference to refresh.
QvCore& TalEngine::Core() { return env_->Core(); }
TalConfiguration& TalEngine::Configuration() { return env_->Configuration(); }

// Starts the engine in stages: settings, core, callbacks thread, adapter, caches, usage reporter,
// exclusion list, gateway monitor, threads. When a stage fails, Teardown is given the last stage
// to undo and the caller gets TalErrorGeneral, with the engine uninitialised again. The
// initialised flag is set only after both threads have started, so operations guarded by it are
// refused until then.
TalErrors TalEngine::Initialize(TalInit const* init, TalNetworkChangeCallback networkChange,
                                TalConnectProgressCallback connectProgress, TalBmsCallback bms,
                                TalGetCredentialsCallback getCredentials, TalPostAuthCallback postAuth,
                                TalPostAuthUrlCallback postAuthUrl, TalAutoConnectStartCallback autoConnectStart,
                                TalCompletedCallback autoConnectCompleted, TalCaptchaCallback captcha,
                                TalAskMsgCallback ask, void* context) {
    // A second call while running succeeds without looking at its arguments; the callbacks and
    // texts of the first call stay in force.
    if (IsInitialized()) return TalErrorSuccess;
    // Every field is copied into a string below, so a null one is refused rather than read.
    if (!init || !init->DataPath || !init->ClientSoftwareVersion || !init->DeviceName || !init->AppName ||
        !init->LangCode || !init->Locale) {
        return TalErrorBadArgument;
    }

    callbacks_ = TalInitCallbacks{networkChange, connectProgress, bms, getCredentials, postAuth, postAuthUrl,
                                  autoConnectStart, autoConnectCompleted, captcha, ask, context};
    clientVersion_ = init->ClientSoftwareVersion;
    appName_ = init->AppName;
    langCode_ = init->LangCode;
    locale_ = init->Locale;
    deviceName_ = init->DeviceName;
    dataPath_ = init->DataPath;

    // An empty data folder would put the settings file in the working directory; the engine
    // core refuses it anyway (1), so refuse it before anything is written.
    if (dataPath_.GetLength() == 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineModule, "TalEngine::Initialize empty DataPath");
        // Only the callbacks and texts have been set so far, so dropping the callbacks is enough
        // and no Teardown is needed.
        callbacks_.Reset();
        return TalErrorGeneral;
    }

    TalConfiguration& config = Configuration();
    config.SetCore(&Core());
    QV::QvString const settingsPath = dataPath_ + TalConfiguration::kFileName;
    // The settings are loaded before the core starts, since the debug networks are parsed from
    // them next. Switches the application set before start-up are applied and saved inside this
    // call.
    QVRESULT const configResult = config.Initialize(settingsPath);
    if (QV::Failed(configResult)) {
        QV_TRACE_ERROR(configResult, kTalEngineModule, "TalEngine::Initialize loading settings failed");
        Teardown(Started::Nothing);
        return TalErrorGeneral;
    }
    ParseDebugNetworksIfAny();

    QvInit qvInit{dataPath_, clientVersion_, deviceName_, appName_, locale_};
    QvErrors const qvResult = Core().Initialize(&qvInit);
    if (qvResult != QvSuccess) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineModule, "TalEngine::Initialize QvInitialize failed with QvError %i",
                       static_cast<int>(qvResult));
        Teardown(Started::Core);  // the core keeps a failed engine object until it is uninitialised
        return TalErrorGeneral;
    }
    if (configResult == QV::FileMap::kDamaged) {
        // Said again now that the trace log is open: the settings file was read before it.
        QV_TRACE_WARNING(QV::QV_E_FAIL, kTalEngineModule, "TalEngine::Initialize %s was damaged: kept aside as %s.damaged, "
                         "started empty", TalConfiguration::kFileName, TalConfiguration::kFileName);
    }
    QV_TRACE_INFO(kTalEngineModule,
                  "TalEngine::Initialize Tal initializing DataPath: %s | Client Software Version: %s | Device Name: %s "
                  "| App Name:  %s | Client Locale: %s",
                  static_cast<char const*>(dataPath_), static_cast<char const*>(clientVersion_),
                  static_cast<char const*>(deviceName_), static_cast<char const*>(appName_),
                  static_cast<char const*>(locale_));

    // A failure here undoes the core only, because the callbacks thread has not started.
    if (QV::Failed(invoker_.Initialize())) {
        Teardown(Started::Core);
        return TalErrorGeneral;
    }
    // Teardown posts both semaphores to wake their waiters, so each start sets them back to zero;
    // a leftover post would let a wait return at once.
    checkSem_.Init(0);
    scanEvaluatedSem_.Init(0);
    scanEvaluated_.store(false);
    {
        // Emptied before the adapter gets this object as its sink, so the first actions in the
        // queue belong to this run.
        std::lock_guard<std::mutex> lock(queueMu_);
        queue_.clear();
    }

    radioOff_.store(false);
    // An adapter from an earlier run is reused; SetEnvironment is what drops it. A missing or
    // failing adapter is traced but does not stop the start, which is why later uses test
    // `adapter_` for null.
    if (!adapter_) adapter_ = env_->MakeWiFiCardAdapter();
    if (!adapter_ || QV::Failed(adapter_->Init(this))) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineModule, "TalEngine::Initialize _wifiCard.Init failed");
    }
    // The connect steps ask for the best network type through this function, which scans the
    // engine's own lists by way of EnumerateNetworks. It captures `this`, so Teardown drops the
    // steps again.
    parts_->BuildConnectSteps(*this, [this](bool connectedOnly) {
        TalNetworkType best = TalNetworkNone;
        EnumerateNetworks(best, false, connectedOnly);
        return best;
    });

    // From here each failure names the stage before it, so the failed stage's own closing call is
    // skipped. If OpenExclusionList fails, Teardown starts at UsageReporter: the reporter, caches
    // and adapter are closed, but CloseExclusionList is not called.
    if (OpenCaches() != TalErrorSuccess) {
        Teardown(Started::Adapter);
        return TalErrorGeneral;
    }
    if (InitializeUsageReporter() != TalErrorSuccess) {
        Teardown(Started::Caches);
        return TalErrorGeneral;
    }
    if (OpenExclusionList() != TalErrorSuccess) {
        Teardown(Started::UsageReporter);
        return TalErrorGeneral;
    }

    // Resets the state of an earlier run before the threads can read it. Teardown left `quit_`
    // set, and a new thread that saw it would take the engine for stopping.
    popNotification_.store(true);
    bestNetworkType_.store(TalNetworkNone);
    offerArmed_.store(false);
    autoConnectAllowed_.store(true);
    quit_.store(false);
    lastLoginResult_.store(0);
    networkStatus_.store(TalNetworkStatusUnknown);
    checkCancelled_.store(false);
    cancelRequested_.store(false);
    engineState_.store(EngineIdle);
    {
        std::lock_guard<std::mutex> lock(statusMu_);
        checkEvent_.Reset();
    }

    if (!gatewayMonitor_) gatewayMonitor_ = env_->MakeGatewayMonitor();
    // The monitor is optional: an environment may supply none, and the start goes on without it.
    if (gatewayMonitor_) gatewayMonitor_->Initialize(this);
    QV::WiFiNetwork connected;
    // When the machine is already on a directory network whose service type is not "free", that
    // network is reported as a one-entry scan. The action this queues waits until the engine
    // thread starts below. The core must be running by now, as IsTamselNetwork asks its directory.
    if (adapter_ && adapter_->GetConnectedNetwork(connected) && IsTamselNetwork(connected)) {
        QV::QvArray<QV::WiFiNetwork> one;
        one.Append(connected);
        OnAvailableNetworks(one);
    }

    // The std::thread constructor throws std::system_error when no thread can be made. If the
    // second one fails, the engine thread is already running, so Teardown is given the Threads
    // stage and joins it.
    try {
        engineThread_ = std::thread([this] { EngineThreadProc(); });
        checkThread_ = std::thread([this] { CheckThreadProc(); });
    } catch (std::system_error const& e) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalEngineModule, "TalEngine::Initialize starting a thread failed: %s", e.what());
        Teardown(Started::Threads);
        return TalErrorGeneral;
    }

    SetInitialized();
    // Called after the flag is set, and neither call can make the start fail: the result is
    // success whatever they achieve.
    PerformUpdate(nullptr, nullptr, true);
    InitializeServiceStatus();
    return TalErrorSuccess;
}

TalErrors TalEngine::Uninitialize() {
    if (!IsInitialized()) return TalErrorSuccess;
    QV_TRACE_INFO(kTalEngineModule, "TalEngine::Uninitialize");
    Teardown(Started::Threads);
    return TalErrorSuccess;
}

// Undoes every stage up to `reached`, in the reverse order of Initialize. The quit flag is set
// before anything else, so no thread begins work once shutdown has begun (stopping the callbacks
// thread waits for the application's callback in progress, and the engine thread would otherwise
// go on taking queued actions meanwhile); the callbacks thread stops next, so nothing reaches the
// application either.
void TalEngine::Teardown(Started reached) {
    // True when start-up got as far as stage `s`, which relies on Started being declared in
    // start-up order. With `reached` at Caches, the test holds for Caches, Adapter and Core but
    // not for UsageReporter.
    auto const at = [reached](Started s) { return static_cast<int>(reached) >= static_cast<int>(s); };

    if (at(Started::Threads)) quit_.store(true);
    if (at(Started::Callbacks)) invoker_.Uninitialize();
    if (at(Started::Threads)) {
        CancelConnect();
        // Nothing the threads wait on may outlast the stop by more than a moment, whatever a
        // server does: the core's script in flight (check, login, logout, probe) ends and none
        // begins, the operator-message request ends and none starts, and the core's directory
        // update and hotspot queries end before the workers that wait on them are joined.
        Core().SuspendOperations();
        Parts().services.StopRequests();
        // Wakes whoever is blocked on either semaphore, so that they return to a point where the
        // quit flag, set above, can be seen.
        checkSem_.Post(1);
        scanEvaluatedSem_.Post(1);
        StopCheckThread();
        CancelUpdate();
        Core().CloseServiceCalls();
        StopWorkers();
        // The quit action wakes an engine thread that is waiting on an empty queue. It is queued
        // after the workers have stopped, and the queue owns it. The joinable test covers a start
        // in which the thread was never made.
        QueueNextAction(new sAction(ActionQuit, radioOff_.load()));
        if (engineThread_.joinable()) engineThread_.join();
        // Lifted only after the join, when the engine thread can no longer begin a script. The
        // same core object serves a later Initialize, which must not find it suspended.
        Core().ResumeOperations();
    }
    if (at(Started::GatewayMonitor) && gatewayMonitor_) gatewayMonitor_->Uninitialize();
    if (at(Started::ExclusionList)) CloseExclusionList();
    if (at(Started::UsageReporter)) UninitializeUsageReporter();
    if (at(Started::Caches)) CloseCaches();
    // Shut down but not released, so the next Initialize can call Init on the same adapter.
    if (at(Started::Adapter) && adapter_) adapter_->Shutdown();
    parts_->DropConnectSteps();

    // Actions that arrived after the engine thread ended (a sink, a late call) are freed unrun.
    {
        std::lock_guard<std::mutex> lock(queueMu_);
        queue_.clear();
    }
    {
        // Without this a new run could answer GetNetworksScannedCopy with the networks of the
        // previous one.
        std::lock_guard<std::mutex> lock(scanMu_);
        scanList_.Clear();
    }
    // Saves the settings file if it was loaded; after a failed load there is nothing to save and
    // the file is left alone.
    Configuration().Uninitialize();
    // Cleared only now, because the callbacks thread and the engine thread, which may use them,
    // have ended above.
    callbacks_.Reset();
    // No cancel is left to clear: the engine thread, joined above, ends every connect it ran
    // with the clear, and CancelConnect is refused outside one.
    secondConnection_.store(false);
    engineState_.store(EngineIdle);
    debugNetworks_.clear();
    debugNetworksPresent_ = false;
    if (at(Started::Core)) Core().Uninitialize();
    // Detached after the core has stopped. Until the next Initialize, server settings read as
    // empty texts and the getters fall back on their other sources.
    Configuration().SetCore(nullptr);
    // The files the engine left to the background writer are on disk when Uninitialize returns.
    QV::FlushBackgroundWrites();
    // Comes last because SetEnvironment and the destructor go by this flag: the environment cannot
    // be exchanged while the steps above still use it.
    SetUninitialized();
}

// Reads the list of quoted names into `debugNetworks_`. The text "Lab 1", "Cafe" gives the two
// names Lab 1 and Cafe; whatever stands between the quoted parts is ignored.
void TalEngine::ParseDebugNetworksIfAny() {
    debugNetworks_.clear();
    debugNetworksPresent_ = false;
    QV::QvString const text = Configuration().GetDebugNetworks();
    if (text.GetLength() == 0) return;
    // Set for a non-empty setting even if no complete quoted name follows, so it can be true while
    // the map is empty.
    debugNetworksPresent_ = true;
    // Quoted SSIDs; a backslash before a quote keeps the quote (and the backslash) in the name.
    constexpr size_t kMaxEntry = 511;
    std::string entry;
    bool inside = false;
    char previous = '\0';
    for (char c : text.View()) {
        // Each unescaped quote flips `inside`; a closing one stores the name first. A name whose
        // closing quote is missing is therefore never stored. Only the one character before the
        // quote is looked at, so two backslashes before a quote also keep it in the name.
        if (c == '"' && previous != '\\') {
            if (inside) debugNetworks_[entry] = 0;
            entry.clear();
            inside = !inside;
        } else if (inside && entry.size() < kMaxEntry) {
            // Characters past the 511th are dropped, and the shortened name is what gets stored
            // and compared.
            entry += c;
        }
        previous = c;
    }
}

bool TalEngine::IsDebugNetwork(QV::QvString const& ssid) const {
    // An exact comparison, including letter case and any backslash the parser kept.
    return debugNetworks_.count(std::string(ssid.View())) != 0;
}

// ---- Sinks ----

void TalEngine::OnStatusChanged() {
    QV_TRACE_INFO(kTalEngineModule, "--------------------------------------------");
    QV_TRACE_INFO(kTalEngineModule, "TalEngine::OnStatusChanged");
    QV_TRACE_INFO(kTalEngineModule, "--------------------------------------------");
    // The sink only wakes the check thread, so the adapter's call returns without waiting for a
    // check.
    SignalCheckThreadSemaphore();
}

// Association progress is ignored; nothing in the engine's state changes here.
void TalEngine::OnAssociateStatus(Status) {}

// Follows the radio. Switching off marks actions queued from now on as made with the radio off and
// forbids automatic connect; switching on allows it again and re-arms the notification. Both cases
// wake the check thread, since the network status may have changed.
void TalEngine::OnPowerChange(bool on) {
    if (on) {
        popNotification_.store(true);
        radioOff_.store(false);
        QV_TRACE_INFO(kTalEngineModule, "TalEngine::OnPowerChange(true) Allowing AutoConnect...");
        AllowAutoConnect();
    } else {
        QV_TRACE_INFO(kTalEngineModule,
                      "TalEngine::OnPowerChange(false) Storing the time so that all old scan items in queue get "
                      "discarded by the Engine thread when they are about to be processed");
        radioOff_.store(true);
        DoNotAllowAutoConnect();
    }
    SignalCheckThreadSemaphore();
}

void TalEngine::OnAvailableNetworks(QV::QvArray<QV::WiFiNetwork>& networks) {
    QV_TRACE_INFO(kTalEngineModule, "TalEngine::OnAvailableNetworks Received %d networks", networks.Size());
    // The list is replaced, counted and announced under one lock, so a reader never sees a new
    // count with an old list. The action carries no networks itself; they stay in `scanList_`.
    // QueueNextAction runs with `scanMu_` held and so must not take that mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(scanMu_);
    scanList_ = networks;
    ++listsReported_;
    QueueNextAction(new sActionEnumerateNetworks(radioOff_.load()));
}

void TalEngine::OnGetRegistration(QV::QvString& registration) { registration = GetRegistrationNo(); }

// ---- Queries ----

void TalEngine::GetNetworksScannedCopy(QV::QvArray<QV::WiFiNetwork>& out) {
    // Hands out a copy, so the caller can work through it without the lock while the adapter
    // reports a new list.
    std::lock_guard<std::mutex> lock(scanMu_);
    out = scanList_;
}

QV::QvString TalEngine::GetSCCCode() {
    // The core writes into a buffer and size that ReadCoreText supplies, so the getters here need
    // no buffer of their own.
    return ReadCoreText([this](char* b, int* s) { return Core().GetSCCCode(b, s); });
}

QV::QvString TalEngine::GetRegistrationNo() {
    return ReadCoreText([this](char* b, int* s) { return Core().GetRegistrationNumber(b, s); });
}

QV::QvString TalEngine::GetGroupId() {
    return ReadCoreText([this](char* b, int* s) { return Core().GetGroupId(b, s); });
}

QV::QvString TalEngine::SsidToString(QV::WiFiNetwork const& network) {
    uint32_t length = network.ssidLength;
    // An SSID is counted bytes without a terminator, so the length decides where it ends. It is
    // capped at the field's size to keep a wrong length from reading past the array.
    if (length > sizeof(network.ssid)) length = sizeof(network.ssid);
    QV::QvString ssid;
    ssid.SetString(reinterpret_cast<char const*>(network.ssid), length);
    return ssid;
}

bool TalEngine::IsTamselNetwork(QV::WiFiNetwork const& network) {
    QvNetwork record{};
    // A network missing from the directory is not a Tamsel network, and neither is a listed one
    // with the service type "free". The comparison is exact.
    if (Core().GetNetwork(SsidToString(network), &record) != QvSuccess) return false;
    return std::strcmp(record.serviceType, "free") != 0;
}

QV::QvString TalEngine::BssidToString(unsigned char const bssid[6]) {
    QV::QvString text;
    // Two upper-case digits per byte, zero-padded: the bytes 0, 26, 43, 12, 77, 94 give
    // 00:1A:2B:0C:4D:5E. That is always 17 characters, the length GetSupportInfo tests for.
    text.Format("%02X:%02X:%02X:%02X:%02X:%02X", bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]);
    return text;
}

// Asks the application for the user name and password. Returns 0 when it supplied them and 1 when
// there is no callback or it declined; in that case `user` and `password` keep what the caller
// passed in.
int TalEngine::FetchCredentials(bool required, QV::QvString& user, QV::QvString& password) {
    TalGetCredentialsCallback const callback = callbacks_.getCredentials;
    if (!callback) return 1;
    char userBuffer[256] = {};
    char passwordBuffer[256] = {};
    int result = 1;
    if (callback(required, userBuffer, passwordBuffer, callbacks_.context)) {
        // The application may fill all 256 bytes: never read past them.
        userBuffer[sizeof(userBuffer) - 1] = '\0';
        passwordBuffer[sizeof(passwordBuffer) - 1] = '\0';
        user = userBuffer;
        password = passwordBuffer;
        result = 0;
    }
    // Registered before the caller gets to use the password, so that the core's trace shows the
    // placeholder in its place. An empty password is not registered.
    if (password.GetLength() != 0) Core().SetTraceFilter(password, "[PASSWORD]");
    std::memset(passwordBuffer, 0, sizeof(passwordBuffer));
    return result;
}

TalErrors TalEngine::ReportUiReason(char const* reason, bool withScanList) {
    if (!IsInitialized()) return NotInitialized("TalEngine::ReportUiReason");
    QV_TRACE_INFO(kTalEngineModule, "TalEngine::ReportUiReason( \"%s\", %s )", reason ? reason : "",
                  withScanList ? "True" : "False");
    QV::QvString user, password;
    // The result is not checked: if the application declines, the event is still queued, with an
    // empty user name.
    FetchCredentials(true, user, password);
    QV::QvArray<QV::WiFiNetwork> list;
    if (withScanList) GetNetworksScannedCopy(list);
    // Raw text: the reporter escapes it where it writes the record.
    return QV::Failed(UsageQueueUiEvent(user, reason ? reason : "", list)) ? TalErrorGeneral : TalErrorSuccess;
}

TalErrors TalEngine::ReportUpdate(char const* a, char const* b, char const* c, char const* d, long start, long end) {
    if (!IsInitialized()) return NotInitialized("TalEngine::ReportUpdate");
    QV_TRACE_INFO(kTalEngineModule, "TalEngine::ReportUpdate()");
    // Both times are turned into the reporter's date text before queueing. Null texts become empty
    // ones, and the current scan list is attached in every case, unlike in ReportUiReason.
    QV::QvString const startText = QV::DateTime::GetUERFormattedDate(start);
    QV::QvString const endText = QV::DateTime::GetUERFormattedDate(end);
    QV::QvString user, password;
    FetchCredentials(true, user, password);
    QV::QvArray<QV::WiFiNetwork> list;
    GetNetworksScannedCopy(list);
    QVRESULT const r = UsageQueueUpdateEvent(user, a ? a : "", b ? b : "", c ? c : "", d ? d : "", startText,
                                             endText, list);
    return QV::Failed(r) ? TalErrorGeneral : TalErrorSuccess;
}

TalErrors TalEngine::GetSupportInfo(TalSupportInfo* info) {
    if (!IsInitialized()) return NotInitialized("TalEngine::GetSupportInfo");
    if (!info) return TalErrorBadArgument;
    // Each field starts as an empty text, and CopyIfFits leaves it so when a value is too long.
    // The steps below are independent: one that fails leaves its fields empty and the call still
    // succeeds.
    std::memset(info, 0, sizeof(*info));

    QV::IPConfig::IPConfigParams params;
    if (QV::Succeeded(QV::IPConfig::GetConfigParameters(params))) {
        CopyIfFits(info->ipAddress, params.IPAddress);
        CopyIfFits(info->gatewayIpAddress, params.GatewayIPAddress);
        QV::WiFiNetwork connected;
        // The SSID and access point address are filled only when the IP configuration could be
        // read and the adapter reports a connected network.
        if (adapter_ && adapter_->GetConnectedNetwork(connected)) {
            CopyIfFits(info->ssid, SsidToString(connected));
            QV::QvString const bssid = BssidToString(connected.bssid);
            if (bssid.GetLength() == 17) CopyIfFits(info->apMacAddress, bssid);
        }
    }
    char mac[20] = {};
    if (Core().GetMacAddress(mac, sizeof(mac)) == QvSuccess) {
        mac[sizeof(mac) - 1] = '\0';
        CopyIfFits(info->clientMacAddress, QV::QvString(mac));
    }
    QvVersion version{};
    if (Core().GetVersion(&version) == QvSuccess) {
        // Copies as many bytes as the destination holds, then forces a NUL into the last one, so
        // the result is terminated even if the core filled its field completely.
        std::memcpy(info->engineVersion, version.engineVersion, sizeof(info->engineVersion));
        std::memcpy(info->configVersion, version.configVersion, sizeof(info->configVersion));
        info->engineVersion[sizeof(info->engineVersion) - 1] = '\0';
        info->configVersion[sizeof(info->configVersion) - 1] = '\0';
    }
    CopyIfFits(info->sccCode, GetSCCCode());
    CopyIfFits(info->registrationNumber, GetRegistrationNo());
    CopyIfFits(info->brand, Configuration().GetBrand());
    CopyIfFits(info->groupId, GetGroupId());
    QV::QvString const uas = QV::UasUtil::GetUAS();
    // A second limit besides the field size: a user agent text of 255 characters or more is left
    // out whole.
    if (uas.GetLength() <= 254) CopyIfFits(info->userAgent, uas);
    info->lastLoginError = lastLoginResult_.load();
    return TalErrorSuccess;
}

TalErrors TalEngine::GetNetworkStatus(TalNetworkStatus* status) {
    if (!IsInitialized()) return NotInitialized("TalEngine::GetNetworkStatus");
    if (!status) return TalErrorBadArgument;
    *status = networkStatus_.load();
    return TalErrorSuccess;
}

TalErrors TalEngine::HasLogoutUrlInPersistedEnv(bool* has) {
    if (!IsInitialized()) return NotInitialized("TalEngine::HasLogoutUrlInPersistedEnv");
    if (!has) return TalErrorBadArgument;
    *has = Core().HasLogoutUrlInPersistedEnv();
    return TalErrorSuccess;
}

TalErrors TalEngine::SetRadioPowerOn(bool on) {
    if (!IsInitialized()) return NotInitialized("TalEngine::SetRadioPowerOn");
    if (!adapter_) return TalErrorGeneral;
    QV::WiFiMode mode = on ? QV::WiFiModeOn : QV::WiFiModeOff;
    // Leaves `radioOff_` alone; that flag follows OnPowerChange. A locked radio gets its own error
    // code, so the application can tell a refusal from a failed attempt.
    QVRESULT const r = adapter_->SetWiFiMode(mode);
    if (QV::Succeeded(r)) return TalErrorSuccess;
    return r == QV::QV_E_RADIO_LOCKED ? TalErrorRadioStateRefused : TalErrorGeneral;
}

TalErrors TalEngine::IsRadioPowerOn(bool* on) {
    if (!IsInitialized()) return NotInitialized("TalEngine::IsRadioPowerOn");
    if (!on) return TalErrorBadArgument;
    if (!adapter_) return TalErrorGeneral;
    QV::WiFiMode mode = QV::WiFiModeOff;
    // `on` is written only on success, and a mode other than WiFiModeOn reads as off.
    if (QV::Failed(adapter_->GetWiFiMode(mode))) return TalErrorGeneral;
    *on = mode == QV::WiFiModeOn;
    return TalErrorSuccess;
}

TalErrors TalEngine::EnableFeature(TalFeature feature, bool enable) {
    // Has no check for a running engine: before start-up the configuration keeps the first three
    // switches and applies them when it loads. A feature value not listed here changes nothing and
    // still returns success.
    switch (static_cast<int>(feature)) {
        case TalFeatureFreeNetworks: Configuration().EnableFreeNetworks(enable); break;
        case TalFeatureServerMessages: Configuration().EnableBms(enable); break;
        case TalFeatureAutoConnect: Configuration().EnableAutoConnect(enable); break;
        case TalFeatureTracing:
            // Before start-up the core keeps the switch for its next start, so that start-up
            // (a damaged file's recovery, say) is traced as well.
            if (!IsInitialized()) return VeskErrorToTalError(Core().EnableTracing(enable));
            Core().EnableTracing(enable);
            break;
        default: break;
    }
    return TalErrorSuccess;
}

TalErrors TalEngine::IsFeatureEnabled(TalFeature feature, bool* enabled) {
    if (!IsInitialized()) return NotInitialized("TalEngine::IsFeatureEnabled");
    if (!enabled) return TalErrorBadArgument;
    // Gives the effective state, not the stored switch. After
    // EnableFeature(TalFeatureFreeNetworks, true) the answer is still false while the server
    // setting says "disable". An unlisted feature returns success and leaves `*enabled` untouched.
    switch (static_cast<int>(feature)) {
        case TalFeatureFreeNetworks: *enabled = Configuration().AreFreeNetworksEnabled(); break;
        case TalFeatureServerMessages: *enabled = Configuration().IsBmsEnabled(); break;
        case TalFeatureAutoConnect: *enabled = Configuration().IsAutoConnectEnabled(); break;
        case TalFeatureTracing: *enabled = Core().GetEnableTracing(); break;
        default: break;
    }
    return TalErrorSuccess;
}

// Passed straight to the core without a check of the engine's own flag, as are the three
// operations below; the core's answer is translated into a TalErrors code.
TalErrors TalEngine::Trace(char const* text) { return VeskErrorToTalError(Core().Trace(text)); }

TalErrors TalEngine::ToggleTrace() { return VeskErrorToTalError(Core().ToggleTrace()); }

TalErrors TalEngine::GetServerSetting(char const* key, char* value, int* length) {
    // Returns the core's raw value, without the file and built-in fallbacks that
    // TalConfiguration's named getters add.
    return VeskErrorToTalError(Core().GetServerSetting(key, value, length));
}

TalErrors TalEngine::GetReplyMessage(char* buffer, int* length) {
    return VeskErrorToTalError(Core().GetReplyMessage(buffer, length));
}

}  // namespace TamselAppLayer

/*
 * Sets up and takes down the engine's components and connects them with each other. Initialize
 * reads the settings first, then opens the trace log, the directory store, the login reports, the
 * interpreter and the searches, and opens the service gate last, so updates and searches are
 * refused until everything they use is ready. While a script runs, the interpreter calls back here
 * for questions to the user, script texts and credentials, which come from the caller's callbacks,
 * the store and the running operation. Uninitialize goes the other way: it drains the gate, then
 * detaches from the store and closes the settings and the log.
 */
#include "core/file_map.h"
#include "core/engine_common_imp.h"

#include <cstring>

#include "core/configuration_imp.h"
#include "core/qv_errors.h"
#include "foundation/atomic_file.h"
#include "foundation/auto_critical_section.h"
#include "foundation/background_file_writes.h"
#include "foundation/connect_trace_listener.h"
#include "foundation/debug_trace_listener.h"
#include "foundation/file_trace_listener.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

namespace Tamsel {

namespace {

constexpr char kEngineCommonImpModule[] = "ENGC";
constexpr char kLogFile[] = "tamsellog.txt";
// Counts the terminator as well, so an answer carries at most 255 characters.
constexpr int kAnswerBufferSize = 256;
// Server settings that name the hotspot finder's services.
constexpr char kClosestHotspotsKey[] = "/client/closest-hotspots/url/";
constexpr char kMapSearchKey[] = "/client/map-search/url/";

}  // namespace

// Static like the listeners it describes: it tells whether they are registered with the
// process-wide tracer, whichever engine object did it.
std::atomic<bool> EngineCommonImp::traceListenersInitialized_{false};

// Built on first use and shared by the whole process, so a filter or path set through one engine
// object holds for all of them.
QV::FileTraceListener& EngineCommonImp::FileListener() {
    static QV::FileTraceListener listener;
    return listener;
}

QV::DebugTraceListener& EngineCommonImp::DebugListener() {
    static QV::DebugTraceListener listener;
    return listener;
}

QV::ConnectTraceListener& EngineCommonImp::ConnectListener() {
    static QV::ConnectTraceListener listener;
    return listener;
}

// configuration_ is declared before the members whose initialisers dereference it (loginReports_,
// updater_, hotspotSearch_, interpreterConfiguration_), so it must stay first in the class.
EngineCommonImp::EngineCommonImp() : configuration_(&ConfigurationImp::GetInstance()) {
    // The interpreter gets the flag's address, not its value, so a cancel from another thread is
    // seen in the middle of a run.
    interpreter_.SetHostCancelFlag(running_.CancelledFlag());
    // The report flush at the end of a cancelled login would otherwise start after the cancel
    // and wait out its whole time-out.
    loginReports_.Reporter().SetStopCheck([this] { return running_.CancelledFlag()->load(); });
    updater_.SetPasswordMask([this](QV::QvString const& password) { MaskPassword(password); });
    updater_.SetDirectoryChangedHook([this] { ClearProbeFunctionCache(); });
}

EngineCommonImp::~EngineCommonImp() {
    // Covers an engine destroyed without Uninitialize: the calls in progress use members that are
    // about to go, and the store must not keep a pointer to this object.
    StopServiceCalls();
    dataStore_.RemoveEventHandler(this);
}

QV::QvString EngineCommonImp::DataPath() const {
    // The copy to return is made while the lock is held, so a concurrent Initialize or
    // Uninitialize cannot change the string halfway through.
    std::lock_guard<std::mutex> lock(pathLock_);
    return dataPath_;
}

void EngineCommonImp::RemoveTraceListeners() {
    // The exchange lets one caller through per registration; a second call, or one before any
    // registration, does nothing.
    if (!traceListenersInitialized_.exchange(false)) {
        return;
    }
    QV::Tracer::GetInstance()->RemoveTraceListener(&DebugListener());
    QV::Tracer::GetInstance()->RemoveTraceListener(&FileListener());
    // Closed only after it is unregistered, so that the tracer does not pass new lines to a closed
    // file.
    FileListener().Close();
}

void EngineCommonImp::InitTraceListeners() {
    // A repeated initialisation must not register the listeners twice or leave the previous
    // log file open.
    RemoveTraceListeners();
    // Plain concatenation: the data path must end with its separator. "/data/app/" gives
    // "/data/app/tamsellog.txt", while "/data/app" would give "/data/apptamsellog.txt".
    QV::QvString const path = DataPath() + kLogFile;
    FileListener().Init(path, configuration_->GetTraceFileSizeLimit());
    // The event type is set before the listener is registered, so with tracing off no line slips
    // into the file in between.
    FileListener().SetTracingEventType(configuration_->GetTracing() ? QV::kTraceAll : 0);
    QV::Tracer::GetInstance()->AddTraceListener(&DebugListener());
    QV::Tracer::GetInstance()->AddTraceListener(&FileListener());
    traceListenersInitialized_.store(true);
    FileListener().SetAutoFlush(configuration_->GetForceFlush());
}

// Also installed as the updater's mask in the constructor, so the password of an update is
// replaced in both logs like that of a login.
void EngineCommonImp::MaskPassword(QV::QvString const& password) {
    if (password.GetLength() == 0) {
        return;
    }
    FileListener().SetFilter(password, "[PASSWORD]");
    // The system log is a log as well: the password must not reach it either.
    DebugListener().SetFilter(password, "[PASSWORD]");
}

QvErrors EngineCommonImp::Initialize(QvInit const* init) {
    if (init == nullptr) {
        return QvErrBadArgument;
    }
    // A null field becomes "", so one length check below refuses null and empty alike.
    auto text = [](char const* value) { return QV::QvString(value != nullptr ? value : ""); };
    QV::QvString const version = text(init->ClientSoftwareVersion);
    QV::QvString const deviceId = text(init->DeviceId);
    QV::QvString const appName = text(init->AppName);
    QV::QvString const dataPath = text(init->DataPath);
    QV::QvString const langCode = text(init->LangCode);
    {
        // Queries on other threads read the path through DataPath without the engine lock, hence
        // the separate lock around these two.
        std::lock_guard<std::mutex> lock(pathLock_);
        langCode_ = langCode;
        dataPath_ = dataPath;
    }

    // A version of 32 characters is the longest accepted; 33 is refused.
    if (dataPath.GetLength() == 0 || version.GetLength() == 0 || version.GetLength() >= 33 ||
        deviceId.GetLength() == 0 || appName.GetLength() == 0 || langCode.GetLength() == 0) {
        return QvErrBadArgument;
    }

    // Must precede InitTraceListeners, which takes the size limit, the tracing switch and the
    // flush mode from the settings. Passing this object makes it the receiver of the
    // configuration's events.
    QVRESULT result = configuration_->Init(dataPath + "config.xml", this);
    if (QV::Failed(result)) {
        QV_TRACE_CODE(result);
        return QvErrGeneral;
    }

    // Taking the value puts -1 back, so a TraceFromStart request counts for one start only. 1
    // switches tracing on, 0 switches it off, and -1 keeps the saved setting.
    int const tracing = tracingAtStart_.exchange(-1);
    if (tracing >= 0) {
        configuration_->SetTracing(tracing == 1);
    }
    InitTraceListeners();
    // A damaged file is not a failure here: the start goes on with empty settings.
    if (result == QV::FileMap::kDamaged) {
        // Said again now that the trace log is open: the settings file was read before it.
        QV_TRACE_WARNING(QV::QV_E_FAIL, kEngineCommonImpModule, "EngineCommonImp::Initialize config.xml was damaged: kept aside as "
                         "config.xml.damaged, started empty");
    }
    // A process killed while rewriting a data file leaves its temporary behind; nothing else
    // would ever remove it.
    int const stale = QV::RemoveStaleTemporaries(static_cast<char const*>(dataPath));
    if (stale > 0) {
        QV_TRACE_INFO(kEngineCommonImpModule, "EngineCommonImp::Initialize removed %d stale temporary files", stale);
    }

    result = dataStore_.Init(dataPath);
    if (QV::Failed(result)) {
        QV_TRACE_CODE(result);
        return QvErrGeneral;
    }
    QV_TRACE_INFO(kEngineCommonImpModule, "EngineCommonImp::Initialize() Datastore initialization completed.");

    QV::Configuration directory;
    // A directory whose configuration cannot be read does not stop the start; the group id is
    // emptied so that BuildUAS below gets no half-read value.
    if (QV::Failed(dataStore_.GetConfigurationData(directory))) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineCommonImpModule, "EngineCommonImp::Initialize _dataStore.GetConfigurationData failed");
        directory.groupid.Empty();
    }
    QV::QvString line;
    line.Format("Datastore Configuration: | Protocol: %i | Version: %i | DaysValid: %i | MinRetry: %i | "
                "GroupId: %s | AutoUpdateInterval: %i | AutoUpdateUrl: %s | SerialNumber: %s | "
                "RegistrationNumber: %s",
                directory.protocol, directory.ver, directory.valid, directory.minretry,
                static_cast<char const*>(directory.groupid), directory.interval,
                static_cast<char const*>(directory.url), static_cast<char const*>(directory.serialnumber),
                static_cast<char const*>(directory.registrationNumber));
    // The finished text goes through "%s", because a percent sign in a URL or path would otherwise
    // be taken as a format directive.
    QV_TRACE_INFO(kEngineCommonImpModule, "EngineCommonImp::Initialize %s", static_cast<char const*>(line));
    line.Format("Init Params Provided: | DataPath: %s | ClientSoftwareVersion: %s | DeviceId: %s | "
                "AppName: %s | LangCode: %s ",
                static_cast<char const*>(dataPath), static_cast<char const*>(version),
                static_cast<char const*>(deviceId), static_cast<char const*>(appName),
                static_cast<char const*>(langCode));
    QV_TRACE_INFO(kEngineCommonImpModule, "EngineCommonImp::Initialize %s", static_cast<char const*>(line));
    QV::QvString const scc = configuration_->GetSCCCode();
    line.Format("Config: | SCC Code: %s | Brand: %s ", static_cast<char const*>(scc),
                static_cast<char const*>(configuration_->GetBrand()));
    QV_TRACE_INFO(kEngineCommonImpModule, "EngineCommonImp::Initialize %s", static_cast<char const*>(line));

    QV::UasUtil::BuildUAS(directory.groupid, langCode, scc);
    updater_.SetLanguageCode(langCode);

    // Any non-zero result ends the start and is handed to the caller unchanged as a QvErrors
    // value.
    int const reports = loginReports_.InitNUR(dataPath, version, deviceId, langCode, scc);
    if (reports != 0) {
        return static_cast<QvErrors>(reports);
    }
    QV_TRACE_INFO(kEngineCommonImpModule, "EngineCommonImp::Initialize() NUR initialization completed.");
    // An installation that already has a number passes it on to the store here, which needs both
    // the store and the login reports to be initialised.
    if (loginReports_.Reporter().HasRegistrationNumber()) {
        loginReports_.SetRegNoInDatastore(loginReports_.Reporter().GetRegistrationNumber());
    }

    // Registering twice would deliver every store event twice.
    dataStore_.RemoveEventHandler(this);
    dataStore_.AddEventHandler(this);
    QV_TRACE_INFO(kEngineCommonImpModule, "EngineCommonImp::Initialize() Updater initialization completed.");

    result = interpreter_.Initialize(dataPath);
    if (QV::Failed(result)) {
        QV_TRACE_ERROR(result, kEngineCommonImpModule, "EngineCommonImp::Initialize interpreter.Initialize %s  failed",
                       static_cast<char const*>(dataPath));
        return QvErrGeneral;
    }
    int const timeout = configuration_->GetScriptTimeout();
    // Zero and negative settings both become 0, since a negative number cast to unsigned would
    // turn into a huge time-out: -1 would give 4294967295.
    interpreter_.SetTimeout(timeout > 0 ? static_cast<unsigned>(timeout) : 0u);

    // Only traced: the engine starts without the geocoder, unlike a failure of the interpreter or
    // the hotspot search, which ends the start.
    if (QV::Failed(geocoder_.Initialize())) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineCommonImpModule, "EngineCommonImp::Initialize geocodeFinder.Initialize failed");
    }

    // The hotspot finder's endpoints are read here so that a missing setting shows in the
    // trace at start-up.
    QV::QvString closestUrl;
    QV::QvString mapSearchUrl;
    // Reads from the store initialised above; a setting that is missing leaves the URL empty.
    OnGetServerSetting(kClosestHotspotsKey, closestUrl);
    OnGetServerSetting(kMapSearchKey, mapSearchUrl);
    if (hotspotSearch_.Initialize(closestUrl, mapSearchUrl) != QvSuccess) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineCommonImpModule, "EngineCommonImp::Initialize HotspotFinder.Initialize failed");
        return QvErrGeneral;
    }
    // Last on purpose: until this line an update, restore or search is answered with
    // QvErrNotInitialized, and an early return above never gets here.
    serviceCalls_.Open();
    return QvSuccess;
}

void EngineCommonImp::StopServiceCalls() {
    // The gate closes first so that no new call enters, then this function cancels what is still
    // running, so the wait for the calls inside does not last until their requests finish by
    // themselves.
    serviceCalls_.CloseAndDrain([this] {
        updater_.CancelUpdate();
        dataStore_.CancelUpdate();
        hotspotSearch_.Cancel();
        // The update's login-report flush may be sending.
        loginReports_.CancelCurrentRequest();
    });
}

void EngineCommonImp::Uninitialize() {
    // A directory update or hotspot query that runs on another thread must end before the
    // components it uses go away.
    StopServiceCalls();
    // Comes after the drain, so a running update can still deliver its progress through this
    // object until it has ended.
    dataStore_.RemoveEventHandler(this);
    {
        std::lock_guard<std::mutex> lock(pathLock_);
        dataPath_.Empty();
    }
    configuration_->Uninit();
    // What was left to the background writer is on disk (and traced, if it failed) before the
    // trace log closes.
    QV::FlushBackgroundWrites();
    RemoveTraceListeners();
}

// ---- Data store and configuration events ----

void EngineCommonImp::OnStatus(QV::DataStoreStatus) {}

void EngineCommonImp::OnProgressPercent(int percent) {
    // Called on the updating thread; the updater hands it to the running update's callback.
    updater_.OnProgressPercent(percent);
}

// Changes the file log only; the system log's listener keeps its event type. InitTraceListeners
// applies the same mapping at start.
void EngineCommonImp::OnTracingEnabledChanged(bool enabled) {
    FileListener().SetTracingEventType(enabled ? QV::kTraceAll : 0);
}

// Leaves the value untouched when the key is empty, unknown or has an empty setting, so a default
// the caller put there survives.
void EngineCommonImp::OnGetServerSetting(QV::QvString const& key, QV::QvString& value) {
    QV::QvString found;
    if (key.GetLength() == 0 || QV::Failed(dataStore_.GetFunction(key, found))) {
        return;
    }
    if (found.GetLength() > 0) {
        value = found;
    }
}

// ---- Interpreter callbacks ----

QVRESULT EngineCommonImp::OnAsk(int code, QV::QvString const& message, int timeout, QV::QvString& answer,
                                void* context) {
    auto* callbacks = static_cast<CallbacksContext*>(context);
    // Having no callback is not an error: the answer keeps what it held on entry.
    if (callbacks == nullptr || callbacks->ask == nullptr) {
        return QV::QV_OK;
    }
    char buffer[kAnswerBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    // An answer of 256 characters or more on entry skips the callback and stays as it is.
    if (answer.GetLength() < kAnswerBufferSize) {
        // One number carries two: the low byte is the message type, the rest the code. 515 (0x203)
        // is passed on as code 512 and type 3.
        callbacks->ask(code & ~0xFF, static_cast<AskMsgType>(code % 256), message, timeout, buffer,
                       callbacks->userContext);
        // The caller may fill all 256 bytes: the answer ends at the buffer's end at the latest.
        buffer[kAnswerBufferSize - 1] = '\0';
        answer = buffer;
    }
    return QV::QV_OK;
}

QVRESULT EngineCommonImp::OnTell(int code, QV::QvString const& message, int timeout, QV::QvString& answer,
                                 void* context) {
    auto* callbacks = static_cast<CallbacksContext*>(context);
    if (callbacks == nullptr || callbacks->tell == nullptr) {
        return QV::QV_OK;
    }
    AskTellBtnCode button = 0;
    if (answer.GetLength() < kAnswerBufferSize) {
        callbacks->tell(code & ~0xFF, static_cast<TellMsgType>(code % 256), message, timeout, &button,
                        callbacks->userContext);
        // The button goes back to the script as decimal text, for example "2"; a callback that
        // sets nothing yields "0".
        answer.Format("%ld", static_cast<long>(button));
    }
    return QV::QV_OK;
}

QVRESULT EngineCommonImp::OnStatus(int code, QV::QvString const&, void* context) {
    auto* callbacks = static_cast<CallbacksContext*>(context);
    if (callbacks == nullptr || callbacks->status == nullptr) {
        return QV::QV_OK;
    }
    // The script's message text is dropped; the caller sees only the translated status.
    callbacks->status(ScriptStatusToQvStatus(code), callbacks->userContext);
    return QV::QV_OK;
}

QVRESULT EngineCommonImp::OnResolveScript(QV::QvString const& scriptName, QV::QvString& scriptText, void*) {
    QV::Script script;
    if (QV::Failed(dataStore_.FindScriptByName(scriptName, script))) {
        // A script that is not found is reported as an empty text with QV_OK, so the failure shows
        // in the trace and not in the result.
        scriptText.Empty();
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineCommonImpModule, "EngineCommonImp::OnResolveScript FindScriptByName( %s ) failed",
                       static_cast<char const*>(scriptName));
        return QV::QV_OK;
    }
    scriptText = script.body;
    return QV::QV_OK;
}

QVRESULT EngineCommonImp::OnGetCredentials(QV::SecurityToken& token, void*) {
    QV::Credential credential;
    QVRESULT const found = dataStore_.GetCredential(token.name, credential);
    if (QV::Failed(found)) {
        return found;
    }
    // The directory entry supplies certificate, realm and prefix, but the user and password are
    // those of the running operation. They need no lock, as this callback runs on the operation's
    // own thread.
    token.user = currentScriptUser_;
    token.password = currentScriptPassword_;
    token.cert = credential.Certificate;
    token.realm = credential.Realm;
    if (configuration_->IsRadiusLinkageEnabled()) {
        QV::QvString registration = RegistrationNumber();
        if (registration.GetLength() == 0) {
            registration = "0";
        }
        // With registration "123", sequence 7 and the directory prefix "ab/" the result is
        // "123-7!!ab/"; without a directory prefix it is "123-7!", and without a registration
        // "0-7!".
        QV::QvString suffix("!");
        if (credential.Prefix.GetLength() > 0) {
            suffix = QV::QvString("!!") + credential.Prefix;
        }
        if (!token.prefix.Format("%s-%i%s", static_cast<char const*>(registration), NextLoginSequence(),
                                 static_cast<char const*>(suffix))) {
            return QV::QV_E_FAIL;
        }
    } else if (credential.Prefix.GetLength() > 0) {
        token.prefix = credential.Prefix;
    } else {
        // The configured default applies only when linkage is off and the directory entry names no
        // prefix.
        token.prefix = configuration_->GetDefaultPrefix();
    }
    return QV::QV_OK;
}

QV::QvString EngineCommonImp::RegistrationNumber() {
    if (!loginReports_.Reporter().HasRegistrationNumber()) {
        return QV::QvString();
    }
    return loginReports_.Reporter().GetRegistrationNumber();
}

int EngineCommonImp::NextLoginSequence() {
    return loginReports_.Reporter().GetNextLoginSequence();
}

// ---- Directory update and hotspot search ----

QvErrors EngineCommonImp::Update(char const* reportUser, char const* user, char const* password, bool force,
                                 QvProgressCallback progress, QvUpdateExDiagnostics* diagnostics, void* context) {
    // The pass lives until the function returns, so StopServiceCalls waits for the whole update.
    // The other gated calls below rely on the same scope.
    ServiceCallGate::Pass pass(serviceCalls_);
    if (!pass.Admitted()) {
        return QvErrNotInitialized;
    }
    // The updater takes the login user before the report user, the reverse of this function's
    // order; both are strings, so the compiler would not notice a swap.
    return updater_.Update(user, reportUser, password, force, progress, diagnostics, context);
}

QvErrors EngineCommonImp::RestoreDefaults(bool reloadDefaultFile) {
    ServiceCallGate::Pass pass(serviceCalls_);
    if (!pass.Admitted()) {
        return QvErrNotInitialized;
    }
    return updater_.RestoreDefaults(reloadDefaultFile);
}

// Takes no pass, so a cancel is not turned away by a gate that is already closing.
QvErrors EngineCommonImp::CancelUpdate() { return updater_.CancelUpdate(); }

QvErrors EngineCommonImp::FindClosestHotspotLocations(HotspotLocation* out, int* count, double latitude,
                                                      double longitude) {
    ServiceCallGate::Pass pass(serviceCalls_);
    if (!pass.Admitted()) {
        return QvErrNotInitialized;
    }
    return hotspotSearch_.FindClosestHotspotLocations(out, count, latitude, longitude);
}

QvErrors EngineCommonImp::FindClosestHotspotLocationsQK(HotspotLocation* out, int* count, char const* quickKey,
                                                        QvLocationQuality quality, int category, char const* search) {
    ServiceCallGate::Pass pass(serviceCalls_);
    if (!pass.Admitted()) {
        return QvErrNotInitialized;
    }
    // The quick key selects the search's text overload; the variant above passes coordinates to
    // the other one.
    return hotspotSearch_.FindClosestHotspotLocations(out, count, quickKey, quality, category, search);
}

QvErrors EngineCommonImp::GetHotspotClusters(HotspotCluster* out, int* count, double north, double west,
                                             double south, double east, double clusterRadius,
                                             QvLocationQuality quality, int category, char const* search) {
    ServiceCallGate::Pass pass(serviceCalls_);
    if (!pass.Admitted()) {
        return QvErrNotInitialized;
    }
    // The four edges travel as north, west, south, east; all are doubles, so a changed order would
    // still compile.
    return hotspotSearch_.GetHotspotClusters(out, count, north, west, south, east, clusterRadius, quality, category,
                                             search);
}

QvErrors EngineCommonImp::FindGeoLocation(double* latitude, double* longitude, char const* search) {
    ServiceCallGate::Pass pass(serviceCalls_);
    if (!pass.Admitted()) {
        return QvErrNotInitialized;
    }
    return hotspotSearch_.FindGeoLocation(latitude, longitude, search);
}

}  // namespace Tamsel

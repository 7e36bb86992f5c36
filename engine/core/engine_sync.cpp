/*
 * Runs network logins, logouts, probes and connectivity checks one at a time for callers on
 * different threads, and starts and shuts down the components they use. An operation passes the
 * initialised test, claims the running slot, waits for the engine lock and tests the flag again
 * before its script runs. The script leaves a result code and an environment, from which the code
 * derives the QvErrors value, the URLs and the stored location. The post-auth URL and the location
 * sit under locks of their own, apart from the engine lock.
 */
#include "core/engine_sync.h"

#include <cstring>

#include "core/configuration_imp.h"
#include "core/qv_errors.h"
#include "core/safe_buffer_copy.h"
#include "foundation/auto_critical_section.h"
#include "foundation/ip_config.h"
#include "foundation/tracer.h"

namespace Tamsel {

namespace {

constexpr char kEngineSyncModule[] = "ENG";
// Upper limit, in characters, for the login URL that goes into both the diagnostics and the login
// report.
constexpr int kMaxLoginUrl = 3072;

}  // namespace

QvErrors EngineSync::Initialize(QvInit const* init) {
    // Success here means the running engine keeps the settings of its earlier start: a new `init`
    // is ignored until Uninitialize has cleared the flag.
    if (initialized_.load()) {
        return QvSuccess;
    }
    QV::AutoCriticalSection lock(&engineLock_);
    // Marked only when nothing else is (a caller of a guarded operation that passed the guard
    // just before a shutdown may still wait for the lock); it names the work in busy traces.
    RunningOperation::Claim operation(running_, kOperationInitialize);
    QvErrors const result = EngineCommonImp::Initialize(init);
    // Runs whatever the result, and after the base step, so DataPath() is read as that step leaves
    // it.
    ConnectListener().Init(static_cast<char const*>(DataPath()));
    // The flag follows the result: after a failed start the guarded calls keep answering
    // QvErrNotInitialized, and a later Initialize goes through the steps again.
    initialized_.store(result == QvSuccess);
    return result;
}

QvErrors EngineSync::Uninitialize() {
    // The running operation is told to stop first because it holds the engine lock that this
    // method waits for below.
    if (running_.Current() != kOperationNone) {
        QV_TRACE_WARNING(QV::QV_E_FAIL, kEngineSyncModule, "EngineSync::Uninitialize called, but the WifiEngine State is not idle ");
        CancelLogin();
    }
    // Before the engine lock: a running update's progress callback may call into the engine.
    StopServiceCalls();
    QV::AutoCriticalSection lock(&engineLock_);
    EngineCommonImp::Uninitialize();
    // Cleared while the lock is still held: a caller admitted earlier gets the lock afterwards,
    // finds false and leaves without using the components shut down above.
    initialized_.store(false);
    return QvSuccess;
}

// Needs neither an initialised engine nor the engine lock, so it does not wait for a running
// login. LoginLocked copies both values before its script starts; a change made after that copy
// counts from the next login.
QvErrors EngineSync::SetAssociatedNetwork(char const* ssid, char const* bssid) {
    std::lock_guard<std::mutex> lock(stateLock_);
    associatedSsid_ = QV::QvString(ssid);
    associatedBssid_ = QV::QvString(bssid);
    return QvSuccess;
}

QvErrors EngineSync::Cancel() {
    if (running_.Current() != kOperationNone) {
        CancelLogin();
    }
    return QvSuccess;
}

QvErrors EngineSync::SuspendOperations() {
    HoldOperations();
    return QvSuccess;
}

QvErrors EngineSync::ResumeOperations() {
    ReleaseOperations();
    return QvSuccess;
}

QvErrors EngineSync::CloseServiceCalls() {
    StopServiceCalls();
    return QvSuccess;
}

void EngineSync::SetLoginReporting(QvLoginReportCallback callback, bool enabled, void* context) {
    // A call from another thread during a login, logout, probe or check waits here until that
    // operation gives up the lock, so the setting does not change in the middle of it.
    QV::AutoCriticalSection lock(&engineLock_);
    interpreter_.SetLoginReporting(callback, enabled, context);
}

QvErrors EngineSync::CheckGuard() {
    if (!initialized_.load()) {
        return QvErrNotInitialized;
    }
    return QvSuccess;
}

QvErrors EngineSync::Busy(char const* name) {
    // The number is read when the trace is written, after the claim has failed, so it can already
    // differ from the operation that caused the refusal.
    QV_TRACE_ERROR(0x80000005u, kEngineSyncModule, "EngineSync::%s Engine is busy doing operation: %ld", name,
                   static_cast<long>(running_.Current()));
    return QvErrBusy;
}

QvErrors EngineSync::Refused(char const* name, RunningOperation::Claim const& claim) {
    // Separates the two reasons for a failed claim, so that a caller can tell a suspended engine
    // (QvErrCancelled) from a competing operation (QvErrBusy).
    if (claim.Result() == RunningOperation::Begin::Held) {
        QV_TRACE_INFO(kEngineSyncModule, "EngineSync::%s refused: operations are suspended", name);
        return QvErrCancelled;
    }
    return Busy(name);
}

QvErrors EngineSync::Login(char const* ssid, char const* reportUser, char const* scriptUser, char const* password,
                           int associationTime, int signalStrength, QvStatusCallback status, QvTellCallback tell,
                           QvAskCallback ask, void* context, QvLoginExDiagnostics* diagnostics,
                           QV::QvStringMap* captchaVariables) {
    QvErrors const guard = CheckGuard();
    if (guard != QvSuccess) {
        return guard;
    }
    // Claimed before the lock is taken: a second caller arriving now is told the engine is busy
    // instead of queueing behind this login.
    RunningOperation::Claim operation(running_, kOperationLogin);
    if (!operation.Claimed()) {
        return Refused("Login", operation);
    }
    // Tested after the claim, so a busy engine answers QvErrBusy even to a call without
    // diagnostics. LoginLocked writes through the pointer without testing it again.
    if (diagnostics == nullptr) {
        return QvErrBadArgument;
    }
    OperationAdmitted(kOperationLogin);
    // Declared after the claim and therefore destroyed before it: the engine lock is already free
    // when the claim goes away.
    QV::AutoCriticalSection lock(&engineLock_);
    if (!initialized_.load()) {
        return QvErrNotInitialized;  // shut down while this call waited for the lock
    }
    CallbacksContext callbacks;
    callbacks.ask = ask;
    callbacks.tell = tell;
    callbacks.status = status;
    callbacks.userContext = context;
    return LoginLocked(QV::QvString(ssid), QV::QvString(reportUser), QV::QvString(scriptUser), QV::QvString(password), associationTime,
                       signalStrength, callbacks, diagnostics, captchaVariables);
}

QvErrors EngineSync::LoginLocked(QV::QvString const& ssid, QV::QvString const& reportUser,
                                 QV::QvString const& scriptUser, QV::QvString const& password, int associationTime,
                                 int signalStrength, CallbacksContext& callbacks, QvLoginExDiagnostics* diagnostics,
                                 QV::QvStringMap* captchaVariables) {
    QV_TRACE_INFO(kEngineSyncModule, "EngineSync::Connect Logging in to '%s'", static_cast<char const*>(ssid));
    // Leaves before the diagnostics are cleared, so the caller's structure keeps its old content
    // in this case. An empty ssid is let through, unlike in Logout and ProbeNetwork, and gets no
    // login report further down.
    if (reportUser.GetLength() == 0) {
        return QvErrBadArgument;
    }
    FetchMacAddressViaRadius(ssid);

    std::memset(diagnostics, 0, sizeof *diagnostics);
    QV::QvString associatedSsid;
    QV::QvString associatedBssid;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        // GetPostAuthUrl takes no engine lock and may be called while the script runs; emptying
        // the value first keeps it from handing out the URL of the previous login.
        postAuthUrl_.Empty();
        associatedSsid = associatedSsid_;
        associatedBssid = associatedBssid_;
    }
    // The connect trace collects nothing on this platform and no client position is known.
    ConnectListener().SetFilter(password, "[PASSWORD]");
    ConnectListener().SetThreadIdFilter(static_cast<int>(QV::QvGetThreadID()));
    ConnectListener().StartTraceListener(reportUser, associatedSsid, associatedBssid, 0.0, 0.0);

    QV::VUdodaEnvOnDisk env;
    int runTimeMs = 0;
    QV::QvString scriptName;
    int scriptResult = 0;
    int replyCode = 0;
    // There is no early return after this call: a failed script still has its diagnostics filled
    // in, its trace stopped and, where the rules below allow it, its report sent.
    QvErrors result = ExecuteFunctionForSsid(ssid, kLoginFunction, scriptUser, password, runTimeMs, scriptName,
                                             scriptResult, replyCode, kOperationLogin, callbacks, env,
                                             captchaVariables);
    diagnostics->runTimeMs = runTimeMs;
    diagnostics->scriptResult = scriptResult;
    diagnostics->replyCode = replyCode;
    // The call can succeed while the script itself returns a failure code, so both values are
    // folded into one. The trace, the report and the return value all depend on this combined
    // result.
    result = ScriptOutcomeToQvError(result, scriptResult);
    // Passes 1 for QvSuccess and 0 for every other code, QvErrClickThroughSucceeded included.
    ConnectListener().StopTraceListener(result == QvSuccess ? 1 : 0);

    // Strictly less, which leaves room for the terminating zero. A name that does not fit is not
    // cut: the field keeps the zeros written by the memset above.
    if (scriptName.GetLength() < sizeof diagnostics->scriptName) {
        CopyToField(diagnostics->scriptName, scriptName);
    }

    QV::QvString loginUrl;
    // The configuration decides whether _LOGINURL may be used at all; when it may not, the lookup
    // is skipped and the URL stays empty for the fallback below.
    if (configuration_->ShouldSendLoginUrlFromNUR()) {
        if (QV::QvString const* value = env.Find(QV::QvString("_LOGINURL"))) {
            loginUrl = *value;
        }
    }
    // Reached with an empty URL in three cases: the setting is off, the script left no _LOGINURL,
    // or it left an empty one.
    if (loginUrl.GetLength() == 0) {
        if (QV::QvString const* value = env.Find(QV::QvString("_LOGINURLINT"))) {
            loginUrl = *value;
        }
    }
    // Cut once, before both uses, so the diagnostics and the report carry the same text. A URL of
    // 4000 characters keeps its first 3072.
    loginUrl = loginUrl.Left(kMaxLoginUrl);
    CopyToField(diagnostics->loginUrl, loginUrl);
    QV_TRACE_INFO(kEngineSyncModule, "EngineSync::LoginTamsel %s: %s", "_LOGINURLINT", static_cast<char const*>(loginUrl));

    QV::QvString postAuthUrl;
    if (QV::QvString const* value = env.Find(QV::QvString("_POSTAUTHURL"))) {
        postAuthUrl = *value;
    }
    {
        // Stored whatever the result. When the script left no _POSTAUTHURL, an empty string is
        // stored.
        std::lock_guard<std::mutex> lock(stateLock_);
        postAuthUrl_ = postAuthUrl;
    }
    QV_TRACE_INFO(kEngineSyncModule, "EngineSync::LoginTamsel %s: %s", "_POSTAUTHURL", static_cast<char const*>(postAuthUrl));

    // Free networks are reported only when the login went through; operator networks always.
    QV::Network network;
    bool report = false;
    // A network that is not in the directory is not reported, whatever the result of its login.
    if (ssid.GetLength() > 0 && QV::Succeeded(dataStore_.FindNetworkBySsid(ssid, network))) {
        QV::Profile profile;
        // Both lookups must agree before a network counts as free; one whose profile cannot be
        // found is treated like an operator network and reported.
        bool const isFree = QV::Succeeded(dataStore_.FindProfileById(network.profileid, profile)) &&
                            profile.SERVICETYPE == "free";
        // For example, a login that ends in QvErrGeneral gives false for a free network and true
        // for any other; QvErrClickThroughSucceeded gives true for both.
        report = !isFree || result == QvSuccess || result == QvErrClickThroughSucceeded;
    }
    if (report) {
        LoginReportFields fields;
        fields.ssid = ssid;
        fields.reportUser = reportUser;
        fields.loginUrl = loginUrl;
        fields.associationTime = associationTime;
        fields.signalStrength = signalStrength;
        fields.runTimeMs = runTimeMs;
        fields.scriptName = scriptName;
        fields.scriptResult = scriptResult;
        fields.failed = result != QvSuccess && result != QvErrClickThroughSucceeded;
        ReportLogin(fields);
        if (result != QvSuccess) {
            // A failed login may come from a stale directory: the next update runs at once.
            dataStore_.ClearLastSuccessfulUpdate();
        }
    }

    if (result != QvSuccess) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineSyncModule, "EngineSync::Connect Log in to '%s' finished with %d",
                       static_cast<char const*>(ssid), static_cast<int>(result));
    } else {
        QV_TRACE_INFO(kEngineSyncModule, "EngineSync::Connect Log in to '%s' finished with %d", static_cast<char const*>(ssid),
                      static_cast<int>(result));
    }
    return result;
}

// Repeats a login with the user's captcha answer, handed to the script as variables. It goes
// through Login and so obeys the same guard, claim and lock; the status, tell and ask callbacks
// are null for this run.
QvErrors EngineSync::CaptchaContinue(int type, char const* answer, char const* ssid, char const* reportUser,
                                     char const* scriptUser, char const* password, int associationTime,
                                     int signalStrength, void* context, QvLoginExDiagnostics* diagnostics) {
    // Tested before the guard, so a null answer gives QvErrBadArgument even when the engine is not
    // initialised. An empty answer is accepted.
    if (answer == nullptr) {
        return QvErrBadArgument;
    }
    QV::QvStringMap variables;
    switch (type) {
        case QvCaptchaImage:
            variables.SetAt(QV::QvString("_CAPTCHA_RESULT_TYPE"), QV::QvString("image"));
            break;
        case QvCaptchaAudio:
            variables.SetAt(QV::QvString("_CAPTCHA_RESULT_TYPE"), QV::QvString("audio"));
            break;
        case QvCaptchaText:
            variables.SetAt(QV::QvString("_CAPTCHA_RESULT_TYPE"), QV::QvString("text"));
            break;
        // An unknown type is no error: the login goes ahead with _CAPTCHA_RESULT alone and without
        // _CAPTCHA_RESULT_TYPE.
        default:
            break;
    }
    variables.SetAt(QV::QvString("_CAPTCHA_RESULT"), QV::QvString(answer));
    QV_TRACE_INFO(kEngineSyncModule, "EngineSync::CaptchaContinue Logging in to '%s'", ssid != nullptr ? ssid : "");
    // `variables` lives in this frame, which is enough because Login returns only after the script
    // call is over.
    return Login(ssid, reportUser, scriptUser, password, associationTime, signalStrength, nullptr, nullptr, nullptr,
                 context, diagnostics, &variables);
}

// The body runs at most once and before this function returns, so the callers' lambdas may capture
// their arguments by reference. When a guard step fails the body does not run, and output
// parameters stay untouched.
template <typename F>
QvErrors EngineSync::Guarded(char const* name, EngineOperation operation, F&& body) {
    QvErrors const guard = CheckGuard();
    if (guard != QvSuccess) {
        return guard;
    }
    RunningOperation::Claim running(running_, operation);
    if (!running.Claimed()) {
        return Refused(name, running);
    }
    OperationAdmitted(operation);
    QV::AutoCriticalSection lock(&engineLock_);
    if (!initialized_.load()) {
        return QvErrNotInitialized;  // shut down while this call waited for the lock
    }
    return body();
}

QvErrors EngineSync::RunFunctionLocked(QV::QvString const& ssid, char const* function, EngineOperation operation,
                                       CallbacksContext& callbacks, QV::VUdodaEnvOnDisk& env, int& scriptResult) {
    int runTimeMs = 0;
    QV::QvString scriptName;
    int replyCode = 0;
    return ExecuteFunctionForSsid(ssid, function, QV::QvString(), QV::QvString(), runTimeMs, scriptName,
                                  scriptResult, replyCode, operation, callbacks, env, nullptr);
}

QvErrors EngineSync::Logout(char const* ssid, QvStatusCallback status, void* context) {
    return Guarded("Logout", kOperationLogout, [&] {
        QV::QvString const name = QV::QvString(ssid);
        QV_TRACE_INFO(kEngineSyncModule, "EngineSync::Logout Logging out from  to '%s'", static_cast<char const*>(name));
        // Tested inside the body, so an engine that is not initialised or is busy reports that
        // first and a missing name second.
        if (name.GetLength() == 0) {
            return QvErrBadArgument;
        }
        CallbacksContext callbacks;
        callbacks.status = status;
        callbacks.userContext = context;
        QV::VUdodaEnvOnDisk env;
        int scriptResult = -1;
        return ScriptOutcomeToQvError(
            RunFunctionLocked(name, kLogoutFunction, kOperationLogout, callbacks, env, scriptResult), scriptResult);
    });
}

QvErrors EngineSync::ProbeNetwork(char const* ssid, QvProbeResult* probeResult, int* scriptCode,
                                  QvStatusCallback status, void* context) {
    return Guarded("ProbeNetwork", kOperationProbeNetwork, [&] {
        QV::QvString const name = QV::QvString(ssid);
        if (name.GetLength() == 0 || probeResult == nullptr) {
            return QvErrBadArgument;
        }
        CallbacksContext callbacks;
        callbacks.status = status;
        callbacks.userContext = context;
        QV::VUdodaEnvOnDisk env;
        int scriptResult = 150;
        QvErrors const result =
            RunFunctionLocked(name, kProbeFunction, kOperationProbeNetwork, callbacks, env, scriptResult);
        *probeResult = result != QvSuccess ? QvProbeFailed : ProbeCodeToProbeResult(scriptResult);
        QV_TRACE_INFO("ENGC", "EngineCommonImp::ProbeNetwork( %s ) _Probe returned code: %i",
                      static_cast<char const*>(name), scriptResult);
        // The code is handed over even when the probe failed, so the caller must read it together
        // with the return value.
        if (scriptCode != nullptr) {
            *scriptCode = scriptResult;
        }

        QV::IPConfig::IPConfigParams params;
        // The location is renewed whether or not the probe succeeded. When the parameters cannot
        // be read, the previous location stays as it was.
        if (QV::Succeeded(QV::IPConfig::GetConfigParameters(params))) {
            std::lock_guard<std::mutex> guardLocation(locationLock_);
            // Reset first so that extended parameters from an earlier network do not survive when
            // this script left none.
            location_.Reset();
            location_.ssid = params.Ssid;
            location_.bssid = params.APMac;
            if (QV::QvString const* value = env.Find(QV::QvString("_BMS_EXTENDED_PARAMETERS"))) {
                location_.bmsExtendedParams = *value;
            }
        }
        return result;
    });
}

QvErrors EngineSync::IsConnectedToInternet() {
    return Guarded("IsConnectedToInternet", kOperationIsConnectedToInternet, [&] {
        CallbacksContext callbacks;
        QV::VUdodaEnvOnDisk env;
        int scriptResult = -1;
        QvErrors result = RunFunctionLocked(QV::QvString(), kCheckFunction, kOperationIsConnectedToInternet,
                                            callbacks, env, scriptResult);
        // Codes 0 and 150 leave the result a success and any other turns it into QvErrGeneral: a
        // code of 7 after a successful run returns QvErrGeneral. An error from the run itself is
        // kept as it is.
        if (result == QvSuccess && scriptResult != 150 && scriptResult != 0) {
            result = QvErrGeneral;
        }
        QV_TRACE_INFO("ENGC", "EngineCommonImp::IsConnectedToInternet _Check returned code: %ld",
                      static_cast<long>(scriptResult));
        return result;
    });
}

// ---- Queries that need an initialised engine ----

QvErrors EngineSync::GetVersion(QvVersion* version) {
    return initialized_.load() ? GetVersions(version) : QvErrNotInitialized;
}

QvErrors EngineSync::GetNetworkChecked(char const* ssid, QvNetwork* network) {
    return initialized_.load() ? GetNetwork(ssid, network) : QvErrNotInitialized;
}

QvErrors EngineSync::GetAllNetworksLocked(QvNetwork* networks, int* count) {
    if (!initialized_.load()) {
        return QvErrNotInitialized;
    }
    QueryAdmitted();
    QV::AutoCriticalSection lock(&engineLock_);
    if (!initialized_.load()) {
        return QvErrNotInitialized;  // shut down while this call waited for the lock
    }
    return GetAllNetworks(networks, count);
}

QvErrors EngineSync::GetPostAuthUrl(char* buffer, int* size) {
    if (!initialized_.load()) {
        return QvErrNotInitialized;
    }
    QV::QvString url;
    {
        // The lock covers only the copy into `url`; the caller's buffer is filled after it is
        // released.
        std::lock_guard<std::mutex> lock(stateLock_);
        url = postAuthUrl_;
    }
    return SafeBufferCopy(url, buffer, size);
}

QvErrors EngineSync::GetServerSettingChecked(char const* key, char* buffer, int* size) {
    if (!initialized_.load()) {
        return QvErrNotInitialized;
    }
    return GetServerSetting(key, buffer, size);
}

QvErrors EngineSync::GetLoginSequence(int* sequence) {
    if (!initialized_.load()) {
        return QvErrNotInitialized;
    }
    if (sequence == nullptr) {
        return QvErrBadArgument;
    }
    // Tested before a number is drawn, so a refused call does not use one up.
    if (!configuration_->IsRadiusLinkageEnabled()) {
        return QvErrGeneral;
    }
    *sequence = NextLoginSequence();
    return QvSuccess;
}

bool EngineSync::HasLogoutUrlInPersistedEnv() {
    // False therefore has two meanings for the caller: no logout URL is stored, or the engine is
    // not running.
    if (!initialized_.load()) {
        return false;
    }
    QueryAdmitted();
    QV::AutoCriticalSection lock(&engineLock_);
    if (!initialized_.load()) {
        return false;  // shut down while this call waited for the lock
    }
    return HasLogoutUrlInPersistedEnvironment();
}

}  // namespace Tamsel

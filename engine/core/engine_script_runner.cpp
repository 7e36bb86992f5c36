// The script runner of EngineCommonImp: choosing the scripts for an SSID, preparing the
// interpreter from the persisted environment ("env.xml") and saving it back, running one
// function and mapping its outcome; and the helpers of the network operations built on it.
//
// Environment rules per operation (only when the run ended with 0, cancelled or timed out):
//   login            the persisted environment starts empty, the interpreter keeps its own
//                    (what a probe, or a logout that failed, left there); the interpreter's
//                    whole environment is saved afterwards, a failed script's too (its reply
//                    message and captcha challenge are read from the file).
//   logout           the saved environment is loaded into the interpreter; a logout that
//                    succeeded (its script's code too, not only the run) empties the file and
//                    the interpreter's environment; any other keeps both.
//   probe, RADIUS    the interpreter's environment is saved.
//   check            nothing is loaded or saved.
// Captcha answers are set in the interpreter's environment for the run only and never saved.

#include <cstring>

#include "core/configuration_imp.h"
#include "core/eng_data.h"
#include "core/engine_common_imp.h"
#include "core/qv_errors.h"
#include "foundation/auto_critical_section.h"
#include "foundation/date_time.h"
#include "foundation/os_info.h"
#include "foundation/qv_istream.h"
#include "foundation/tracer.h"
#include "foundation/xml_tokenizer.h"

namespace Tamsel {

namespace {

constexpr char kEngineScriptRunnerModule[] = "ENGC";

// Networks on which the operator's RADIUS side reports the client's MAC address.
constexpr char const* kRadiusMacNetworks[] = {"Tamsel Hotspot", "tamsel hotspot", "Tamsel_Hotspot",
                                              "Tamsel Hotspot HQ", "concourse"};

}  // namespace

QvErrors EngineCommonImp::FindScriptBySsid(QV::QvString const& ssid, QV::Script& script) {
    QV::Network network;
    QVRESULT const found = dataStore_.FindNetworkBySsid(ssid, network);
    if (QV::Failed(found)) {
        QV_TRACE_ERROR(found, kEngineScriptRunnerModule, "EngineCommonImp::FindScriptBySsid FindScriptBySsid( %s ) failed",
                       static_cast<char const*>(ssid));
        return found == QV::QV_DS_E_NOT_FOUND ? QvErrDefaultScriptMissing : QvErrGeneral;
    }
    // A network whose script is missing runs on the default script alone.
    dataStore_.FindScriptById(network.scriptid, script);
    return QvSuccess;
}

void EngineCommonImp::SetInterpreterEnvCaptchaVars(QV::QvStringMap* captchaVariables, bool after) {
    if (captchaVariables == nullptr) {
        return;
    }
    QV::QvMapPosition position = captchaVariables->GetStartPosition();
    QV::QvString key;
    QV::QvString value;
    while (captchaVariables->GetNext(position, key, value)) {
        if (after) {
            interpreter_.RemoveEnvVar(key);
        } else {
            interpreter_.SetEnvVar(key, value);
        }
    }
}

QvErrors EngineCommonImp::ExecuteFunctionForSsid(QV::QvString const& ssid, QV::QvString const& function,
                                                 QV::QvString const& scriptUser, QV::QvString const& password,
                                                 int& runTimeMs, QV::QvString& scriptName, int& scriptResult,
                                                 int& replyCode, EngineOperation operation,
                                                 CallbacksContext& callbacks, QV::VUdodaEnvOnDisk& env,
                                                 QV::QvStringMap* captchaVariables) {
    QV::QvString const dataPath = DataPath();
    if (dataPath.GetLength() == 0 || QV::Failed(env.Init(dataPath))) {
        QV_TRACE_CODE(QV::QV_E_FAIL);
        return QvErrGeneral;
    }

    MaskPassword(password);

    QV::Script networkScript;
    bool haveScript = true;
    bool const defaultOnly = function == kCheckFunction || function == kRadiusMacFunction;
    if (ssid.GetLength() > 0) {
        if (FindScriptBySsid(ssid, networkScript) != QvSuccess &&
            QV::Failed(dataStore_.FindScriptByName(kFreeDefaultScript, networkScript))) {
            haveScript = false;
        }
    } else if (!defaultOnly) {
        haveScript = QV::Succeeded(dataStore_.FindScriptByName(kFreeDefaultScript, networkScript));
    }

    QvErrors result = QvErrGeneral;
    if (haveScript) {
        if (operation == kOperationProbeNetwork && !NetworkHasProbeFunction(networkScript.id)) {
            return QvSuccess;
        }

        QV::Script defaultScript;
        QVRESULT const found = dataStore_.FindScriptByName(kDefaultScript, defaultScript);
        if (QV::Failed(found)) {
            QV_TRACE_ERROR(found, kEngineScriptRunnerModule, "EngineCommonImp::ExecuteFunctionForSsid FindScriptByName( %s ) failed",
                           kDefaultScript);
            return found == QV::QV_DS_E_NOT_FOUND ? QvErrDefaultScriptMissing : QvErrGeneral;
        }

        switch (operation) {
            case kOperationLogin:
                // A login starts from an empty persisted environment; the interpreter keeps
                // its own, so a value a probe or a first captcha run left for the login stays.
                interpreter_.SetEnvVar("_LOGINURLINT", "");
                env.Clear();
                break;
            case kOperationLogout:
            case kOperationRadiusMac:
                interpreter_.SetEnvironment(env);
                break;
            case kOperationNone:
            case kOperationInitialize:
            case kOperationProbeNetwork:
            case kOperationIsConnectedToInternet:
                break;
        }
        SetInterpreterEnvCaptchaVars(captchaVariables, false);
        interpreter_.SetEnvVar("_DEVICE", QV::OSInfo::GetDevice());
        interpreter_.SetVar("#Ssid", ssid);
        currentScriptUser_ = scriptUser;
        currentScriptPassword_ = password;

        BeforeScriptRun(operation);
        uint32_t const start = QV::DateTime::GetSystemTickCount();
        QVRESULT const status = interpreter_.Execute(function, networkScript.body, defaultScript.body,
                                                     scriptResult, replyCode, this, &callbacks,
                                                     configuration_->IsFullCertCheckEnabled());
        runTimeMs = QV::DateTime::GetSystemTickSpan(static_cast<int>(start));
        scriptName = networkScript.name;
        result = InterpreterResultToQvError(status, scriptResult, replyCode);

        SetInterpreterEnvCaptchaVars(captchaVariables, true);

        if (result == QvSuccess || result == QvErrCancelled || result == QvErrScriptTimeout) {
            bool save = true;
            switch (operation) {
                case kOperationLogin:
                case kOperationProbeNetwork:
                case kOperationRadiusMac:
                    interpreter_.GetEnvironment(env);
                    break;
                case kOperationLogout:
                    // Only a logout that succeeded ends the session. One whose script ran to its
                    // end and failed (the logout page unreachable, "-151") keeps it, logout
                    // address and all, so the next Log out can still reach the page.
                    if (ScriptOutcomeToQvError(result, scriptResult) == QvSuccess) {
                        // The interpreter forgets it too, so a later probe or login cannot
                        // persist the old logout address again.
                        env.Clear();
                        interpreter_.SetEnvironment(QV::QvStringMap());
                    }
                    break;
                case kOperationNone:
                case kOperationInitialize:
                case kOperationIsConnectedToInternet:
                    save = false;
                    break;
            }
            if (save) {
                // Off the connect path: the next script run reads it back from the writer's
                // queue if it has not reached the disk yet.
                env.SaveInBackground();
            }
        }
        currentScriptUser_.Empty();
        currentScriptPassword_.Empty();
    }

    // The caller reads what the script left (post-authentication URL, login URL) from here.
    QV::QvStringMap current;
    interpreter_.GetEnvironment(current);
    static_cast<QV::QvStringMap&>(env) = current;
    return result;
}

bool EngineCommonImp::NetworkHasProbeFunction(int scriptId) {
    QV::AutoCriticalSection lock(&probeCacheLock_);
    if (bool const* cached = probeFunctionCache_.Find(scriptId)) {
        return *cached;
    }
    probeFunctionCache_.SetAt(scriptId, false);
    QV::Script script;
    if (QV::Failed(dataStore_.FindScriptById(scriptId, script))) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kEngineScriptRunnerModule, "EngineCommonImp::NetworkHasProbeFunction DataStore::FindScriptById( %ld ) failed",
                       static_cast<long>(scriptId));
        return false;
    }
    QV::QvIStringStream stream(&script.body);
    QV::XmlTokenizer tokenizer;
    if (QV::Failed(tokenizer.Parse(&stream))) {
        return false;
    }
    for (QV::XmlToken* token = tokenizer.GetNextToken(); token != nullptr && !token->IsInvalid();
         token = tokenizer.GetNextToken()) {
        if ((token->type == QV::XmlToken::kStartElement || token->type == QV::XmlToken::kEmptyElement) &&
            token->name == "FUNCTION") {
            QV::QvString const* name = token->attributes.Find(QV::QvString("name"));
            if (name != nullptr && *name == kProbeFunction) {
                probeFunctionCache_.SetAt(scriptId, true);
                return true;
            }
        }
    }
    return false;
}

void EngineCommonImp::ClearProbeFunctionCache() {
    QV::AutoCriticalSection lock(&probeCacheLock_);
    probeFunctionCache_.Clear();
}

QvErrors EngineCommonImp::FetchMacAddressViaRadius(QV::QvString const& ssid) {
    bool listed = false;
    for (char const* name : kRadiusMacNetworks) {
        listed = listed || ssid == name;
    }
    if (!listed) {
        return QvSuccess;
    }
    QV::QvString const dataPath = DataPath();
    QV::EngData engData;
    if (dataPath.GetLength() == 0 || QV::Failed(engData.Init(dataPath))) {
        QV_TRACE_CODE(QV::QV_E_FAIL);
        return QvErrGeneral;
    }
    if (engData.KeyExists(QV::QvString("_RMAC"))) {
        return QvSuccess;
    }
    QV::VUdodaEnvOnDisk env;
    CallbacksContext none;
    int runTime = 0;
    QV::QvString scriptName;
    int scriptResult = -1;
    int replyCode = 0;
    ExecuteFunctionForSsid(QV::QvString(), kRadiusMacFunction, QV::QvString(), QV::QvString(), runTime,
                           scriptName, scriptResult, replyCode, kOperationRadiusMac, none, env, nullptr);
    QV::QvString const* mac = env.Find(QV::QvString("_RMAC"));
    if (mac == nullptr) {
        return QvErrGeneral;
    }
    QV::QvString lower = *mac;
    lower.ToLower();
    engData.SetAt(QV::QvString("_RMAC"), lower);
    engData.Save();
    return QvSuccess;
}

QvErrors EngineCommonImp::GetMacAddress(QV::QvString& mac) {
    mac = kDefaultMacAddress;
    QV::QvString const dataPath = DataPath();
    if (dataPath.GetLength() == 0) {
        return QvErrNotInitialized;
    }
    QV::EngData engData;
    if (QV::Failed(engData.Init(dataPath))) {
        QV_TRACE_CODE(QV::QV_E_FAIL);
        return QvErrGeneral;
    }
    if (QV::QvString const* stored = engData.Find(QV::QvString("_RMAC"))) {
        mac = *stored;
    }
    return QvSuccess;
}

void EngineCommonImp::CancelLogin() {
    // Kept until the operation ends: a run that has not started yet (the login's _Connect after
    // its RADIUS MAC run, say) stops at its first command.
    running_.Cancel();
    StopRunningRequests();
}

void EngineCommonImp::HoldOperations() {
    if (running_.Hold()) {
        StopRunningRequests();
    }
}

void EngineCommonImp::StopRunningRequests() {
    if (interpreter_.IsScriptRunning()) {
        interpreter_.Cancel();
    }
    loginReports_.CancelCurrentRequest();
}

void EngineCommonImp::ReleaseOperations() { running_.ReleaseHold(); }

void EngineCommonImp::ReportLogin(LoginReportFields const& fields) {
    loginReports_.ReportLoginSuccessFailure(geocoder_, fields.ssid, fields.reportUser, fields.loginUrl,
                                            fields.associationTime, fields.signalStrength, fields.runTimeMs,
                                            fields.scriptName, fields.scriptResult, fields.failed);
}

QvErrors EngineCommonImp::ReadPersistedValue(char const* key, QvErrors missing, QV::QvString& value) {
    QV::QvString const dataPath = DataPath();
    if (dataPath.GetLength() == 0) {
        return QvErrNotInitialized;
    }
    QV::VUdodaEnvOnDisk env;
    if (QV::Failed(env.Init(dataPath))) {
        QV_TRACE_CODE(QV::QV_E_FAIL);
        return QvErrGeneral;
    }
    QV::QvString const* found = env.Find(QV::QvString(key));
    if (found == nullptr) {
        return missing;
    }
    value = *found;
    return QvSuccess;
}

}  // namespace Tamsel

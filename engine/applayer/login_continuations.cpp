/*
 * Resumes a connect that stopped for the user, with or without a captcha answer, or passes the
 * user's answer to an operator message on to the message steps. Both login entries go through
 * Continue, which holds the check lock around LoginNoPreBmsNetworkMain and the completion
 * callback, then queues the usage records. The login itself runs under the pipeline's connect lock
 * and leaves its outcome in the shared pipeline, ratings and selection state. BmsContinueMain runs
 * no login and reports through the same kind of callback.
 */
#include "applayer/login_continuations.h"

#include <cstring>
#include <mutex>

#include "applayer/connect_pipeline.h"
#include "applayer/connect_pipeline_host.h"
#include "applayer/network_caches.h"
#include "applayer/network_selection.h"
#include "applayer/operator_message_steps.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_connect_host.h"
#include "applayer/tal_errors.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kLoginContinuationsModule = "TAL";

// Values outside 0 to 3 become 0 instead of reaching the core as an unknown type.
QvCaptchaType ToQvCaptchaType(TalCaptchaTypes type) {
    int const t = static_cast<int>(type);
    return t >= 0 && t <= 3 ? static_cast<QvCaptchaType>(t) : 0;
}

}  // namespace

bool LoginContinuations::CookieIsCurrent() const {
    return engine_.AcceptedMessageCookie() == pipeline_.AssociationCounter();
}

// Without a captcha the host runs the login script. With one, the core is called directly, which
// needs a second user name derived from the first according to the SHA256 setting; if that cannot
// be made, no script runs. The direct call also has to store the script result in the engine here.
TalErrors LoginContinuations::RunLogin(bool captcha, TalCaptchaTypes type, QV::QvString const& answer,
                                       QV::QvString const& ssid, QV::QvString const& user,
                                       QV::QvString const& password, int signal, QvLoginExDiagnostics& d) {
    if (!captcha) {
        return host_.RunLoginScript(ssid, user, password, pipeline_.LastAssociationSeconds(), signal, d);
    }
    QV::QvString second;
    if (!TalEngineConnectHost::SecondUserName(user, engine_.Configuration().UseSHA256HashedUsername(), second)) {
        return TalErrorGeneral;
    }
    QV_TRACE_INFO(kLoginContinuationsModule, "TalEngine::Run_LoginScript Ssid: %s, Username: %s", static_cast<char const*>(ssid),
                  static_cast<char const*>(second));
    QvErrors const r = engine_.Core().CaptchaContinueEx(ToQvCaptchaType(type), answer, ssid, user, second, password,
                                                        pipeline_.LastAssociationSeconds(), signal, nullptr, &d);
    engine_.SetLastLoginResult(d.scriptResult);
    return VeskErrorToTalError(r);
}

TalErrors LoginContinuations::LoginNoPreBmsNetworkMain(bool captcha, TalCaptchaTypes type,
                                                       QV::QvString const& answer, bool& loginFailed) {
    std::lock_guard<std::recursive_mutex> lock(pipeline_.ConnectLock());
    // Cleared before the first return, because Continue reads it whatever the outcome.
    loginFailed = false;
    if (!CookieIsCurrent()) return TalErrorBmsCookie;
    // Already online means there is nothing to log in to: success is returned without a script, a
    // login event or a rating.
    TalNetworkStatus const status = host_.NetworkStatus();
    if (status == TalOnline || status == TalTamselOnline) return TalErrorSuccess;
    pipeline_.SetLoginFailed(false);

    QV::QvString const ssid = pipeline_.AssociatedSsid();
    QV::WiFiNetwork connected;
    bool const haveConnected = engine_.Adapter() && engine_.Adapter()->GetConnectedNetwork(connected);
    // The credentials belong to the SSID the pipeline associated with, so they are not sent while
    // the adapter reports another one. If the adapter reports no network at all, the login still
    // goes ahead, with signal 0.
    if (haveConnected && NetworkSelection::SsidText(connected) != ssid) {
        QV_TRACE_WARNING(QV::QV_E_FAIL, kLoginContinuationsModule,
                         "TalEngine::LoginNoPreBmsNetworkMain connected to another network, not logging in");
        return TalErrorBmsCookie;
    }
    QV::QvString user, password;
    if (host_.FetchCredentials(user, password) != 0) return TalErrorNoCredentials;

    QV::QvString report;
    // The host is given the address of a local string, so reporting must be switched off again
    // before this method returns; there is no return between the two calls.
    host_.SetScriptReporting(true, &report);
    QvLoginExDiagnostics diagnostics{};
    TalErrors result =
        RunLogin(captcha, type, answer, ssid, user, password, haveConnected ? connected.signalStrength : 0, diagnostics);
    host_.SetScriptReporting(false, nullptr);
    // Script time counts towards the connect duration even for a cancelled login, hence before the
    // test below.
    pipeline_.AddConnectDuration(diagnostics.runTimeMs);
    // A login the Cancel ended says nothing of the portal: no login event.
    if (result == TalErrorCancelled) return TalErrorCancelled;
    host_.QueueLoginEvent(user, host_.GetLoginStatusForPaidErrors(result), report, &diagnostics);

    switch (result) {
        case TalErrorSuccess: {
            QV_TRACE_INFO(kLoginContinuationsModule, "TalEngine::LoginNoPreBmsNetworkMain Run_LoginScript returned %i", result);
            host_.SignalCheckThread();
            // A cancel seen here skips the post-login message and the QoS start, and returns
            // before the rating code below.
            if (host_.TakeCancelRequest()) return TalErrorCancelled;
            int postMs = 0;
            host_.DoPostLoginBms(user, password, ssid, connected.bssid, postMs);
            pipeline_.AddConnectDuration(postMs);
            if (host_.IsQosMeasureEnabled()) {
                QV_TRACE_INFO(kLoginContinuationsModule, "TalEngine::ConnectNetworkMain( Starting QoS agent )");
                if (host_.StartQos(NetworkSelection::SsidText(connected),
                                   NetworkSelection::BssidToString(connected.bssid), connected.rssi) != 0) {
                    QV_TRACE_ERROR(QV::QV_E_FAIL, kLoginContinuationsModule, "TalEngine::ConnectNetworkMain( Failed to start Qos Agent )");
                }
            }
            break;
        }
        case TalErrorAccessRejected:
            // The refusal is recorded before the cancel test, so it stays known to the caller and
            // the pipeline even when the method returns cancelled.
            loginFailed = true;
            pipeline_.SetLoginFailed(true);
            if (host_.TakeCancelRequest()) return TalErrorCancelled;
            if (host_.IsBmsEnabled()) {
                int errorMs = 0;
                TalErrors const shown =
                    host_.DoLoginErrorBms(user, password, ssid, connected.bssid, pipeline_.AssociationCounter(), errorMs);
                // Only a message shown replaces the rejection; a message service that
                // cannot be reached must not turn it into a general failure.
                result = shown == TalErrorMessageShown ? TalErrorMessageShown : TalErrorAccessRejected;
                pipeline_.AddConnectDuration(errorMs);
            }
            break;
        case TalErrorCaptchaRequired:
            // The counter passed here is the value CookieIsCurrent compares with when the answer
            // comes back.
            host_.OnCaptchaRequired(pipeline_.AssociationCounter());
            break;
        default:
            break;
    }

    // A login the Cancel ended, or a message request it came during, says nothing about the
    // hotspot: nothing is rated or remembered.
    if (result == TalErrorCancelled || host_.TakeCancelRequest()) return TalErrorCancelled;
    // A shown message leaves the ratings alone, yet below it clears the last failed BSSID just as
    // success does. Without a connected network there is no BSSID to rate or remember.
    if (result != TalErrorMessageShown && haveConnected) {
        caches_.ModifyBssidSsidRatings(connected.bssid, connected.ssid, connected.BoundedSsidLength(),
                                       result == TalErrorSuccess);
    }
    if (result == TalErrorSuccess || result == TalErrorMessageShown) {
        selection_.SetLastFailedBssid(QV::QvString());
    } else if (haveConnected) {
        selection_.SetLastFailedBssid(NetworkSelection::BssidToString(connected.bssid));
    }
    return result;
}

// The order matters: the cancel request is cleared once the result is fixed, so a late one is not
// left over for the next action, and the completion fires while the check lock is still held. The
// records are queued after the lock is released.
TalErrors LoginContinuations::Continue(bool captcha, TalCaptchaTypes type, QV::QvString const& answer,
                                       TalCompletedCallback callback, void* context) {
    host_.AcquireCheckLock();
    bool loginFailed = false;
    TalErrors const result = LoginNoPreBmsNetworkMain(captcha, type, answer, loginFailed);
    host_.ClearCancelRequest();
    char const* perf = host_.GetPerfEventOpResult(result);
    if (result == TalErrorSuccess) host_.NotifyOnlineNetworkChange(TalNetworkTamsel);
    host_.FireCompleted(callback, result, context);
    pipeline_.CheckAfterFailureWhileAssociated(result);
    host_.ReleaseCheckLock();

    // The login's own copies of the credentials were local to it, so they are fetched again. If
    // that fails, no event or record is queued and the connect sequence stays as it is.
    QV::QvString user, password;
    if (host_.FetchCredentials(user, password) == 0) {
        if (result == TalErrorSuccess) host_.QueueUiEvent(user, "ALERT_TAMSEL_SUCCESS");
        // An attempt that waits for a captcha or a message answer is not over, so its total time
        // is not recorded yet and the sequence number stays. A message shown after a refusal has
        // loginFailed set: that attempt has ended and is recorded.
        bool const waitsForUser = result == TalErrorCaptchaRequired || (result == TalErrorMessageShown && !loginFailed);
        if (!waitsForUser) {
            host_.QueuePerformanceRecord(user, "TOTALCONNECT", pipeline_.ConnectDurationMs(), perf,
                                         pipeline_.AttemptCounter());
            host_.IncrementUerConnectSequence();
        }
    }
    return result;
}

TalErrors LoginContinuations::LoginNoPreBmsNetwork(TalCompletedCallback callback, void* context) {
    // With captcha false, RunLogin ignores the type and the answer, so these are placeholders.
    return Continue(false, TalCaptchaNone, QV::QvString(), callback, context);
}

TalErrors LoginContinuations::CaptchaContinueNetwork(TalCaptchaTypes type, QV::QvString const& answer,
                                                     TalCompletedCallback callback, void* context) {
    return Continue(true, type, answer, callback, context);
}

TalErrors LoginContinuations::BmsContinueMain(QV::QvString const& responseUrl, QV::QvString const& postData,
                                              TalCompletedCallback callback, void* context) {
    // Stays success when there are no message steps to run.
    TalErrors result = TalErrorSuccess;
    QV::QvString user, password;
    if (!CookieIsCurrent()) {
        result = TalErrorBmsCookie;
    } else if (host_.FetchCredentials(user, password) != 0) {
        // The application waits for this completion like for any other.
        result = TalErrorNoCredentials;
    } else {
        QV::QvString ssid, bssidText;
        QV::WiFiNetwork connected;
        if (engine_.GetConnectedSsidBssid(ssid, bssidText, connected)) {
            QvNetwork record{};
            QV::QvString serviceType;
            if (engine_.Core().GetNetwork(ssid, &record) == QvSuccess) {
                // The field is a fixed-size array; forcing a terminator keeps the string
                // assignment from reading past its end. If the lookup fails, the message step
                // still runs, with an empty service type.
                record.serviceType[sizeof(record.serviceType) - 1] = '\0';
                serviceType = record.serviceType;
            }
            if (messages_) {
                int ms = 0;
                result = messages_->DoPreLoginBms(user, password, ssid, serviceType, connected.bssid,
                                                  engine_.Configuration().GetBrand(), pipeline_.AssociationCounter(),
                                                  false, responseUrl, postData, ms);
            }
        }
    }
    host_.FireCompleted(callback, result, context);
    return result;
}

}  // namespace TamselAppLayer

/*
 * Carries the connect pipeline's requests over to one TalEngine: to the engine itself, its core,
 * its configuration or its callback invoker. Login and probe scripts run through the core, and
 * their numeric result is kept in the engine as the last login result. The completion reports set
 * the engine idle before the callback goes out. The check lock is a member, so it stays held
 * across separate pipeline steps and each acquire needs its release. The operator-message steps
 * here send nothing and report a duration of 0, which lets a connect go on without them.
 */
#include "applayer/tal_engine_connect_host.h"

#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_errors.h"
#include "foundation/crypt.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

// The engine is kept by reference and has to outlive this object. An empty `enumerate` is
// accepted, because Enumerate checks it before the call.
TalEngineConnectHost::TalEngineConnectHost(TalEngine& engine, EnumerateFunction enumerate)
    : engine_(engine), enumerate_(std::move(enumerate)), checkLock_(engine) {}

// The engine's code is passed on unchanged; 0 means that credentials were obtained, which is how
// TalEngine::FetchServiceStatus reads it too.
int TalEngineConnectHost::FetchCredentials(QV::QvString& user, QV::QvString& password) {
    return engine_.FetchCredentials(true, user, password);
}

TalNetworkStatus TalEngineConnectHost::NetworkStatus() { return engine_.CurrentNetworkStatus(); }

bool TalEngineConnectHost::TakeCancelRequest() { return engine_.TakeCancelRequested(); }

void TalEngineConnectHost::ClearCancelRequest() { engine_.ClearCancelRequested(); }
void TalEngineConnectHost::AcquireCheckLock() { checkLock_.AcquireLock(); }
void TalEngineConnectHost::ReleaseCheckLock() { checkLock_.ReleaseLock(); }
void TalEngineConnectHost::SignalCheckThread() { engine_.SignalCheckThreadSemaphore(); }
// The engine gets the address of this call's own copy of `type`, which is valid only until the
// call returns.
void TalEngineConnectHost::NotifyOnlineNetworkChange(TalNetworkType type) { engine_.NotifyOnlineNetworkChange(&type); }

// Calling an empty std::function would throw std::bad_function_call, so a host without an
// enumerator answers that there is no network.
TalNetworkType TalEngineConnectHost::Enumerate(bool connectedOnly) {
    return enumerate_ ? enumerate_(connectedOnly) : TalNetworkNone;
}

void TalEngineConnectHost::ForbidAutoConnect() { engine_.DoNotAllowAutoConnect(); }
void TalEngineConnectHost::SetMessageCookie(int cookie) { engine_.SetCurrentMessageCookie(cookie); }
void TalEngineConnectHost::TraceIpConfig(QV::QvString const& ssid) { engine_.TraceIpConfig(ssid); }

void TalEngineConnectHost::FireConnectProgress(TalNetworkType type, int number, int count) {
    auto const& cb = engine_.InitCallbacks();
    engine_.Invoker().FireConnectProgressCallback(cb.connectProgress, type, number, count, cb.context);
}

// Takes the callback and context of the individual request, whereas FireAutoConnectCompleted uses
// those given at initialization. The idle state is set first, so the engine no longer counts as
// connecting when the application hears the result.
void TalEngineConnectHost::FireCompleted(TalCompletedCallback callback, TalErrors result, void* context) {
    engine_.SetEngineIdle();
    engine_.Invoker().FireCompletedCallback(callback, result, context);
}

void TalEngineConnectHost::FireAutoConnectStart() {
    auto const& cb = engine_.InitCallbacks();
    engine_.Invoker().FireStartCallback(cb.autoConnectStart, cb.context);
}

void TalEngineConnectHost::FireAutoConnectCompleted(TalErrors result) {
    auto const& cb = engine_.InitCallbacks();
    engine_.SetEngineIdle();
    engine_.Invoker().FireCompletedCallback(cb.autoConnectCompleted, result, cb.context);
}

void TalEngineConnectHost::FirePostAuthUrl() { engine_.FirePostAuthUrl(); }

void TalEngineConnectHost::ReportUiReason(char const* reason) { engine_.ReportUiReason(reason, true); }
void TalEngineConnectHost::IncrementUerConnectSequence() { engine_.Core().IncrementUerConnectSequence(); }

// Has the plain function-pointer form the core needs, so the target string travels as `context`.
// Each text replaces the one before it; a null text leaves the string as it was.
void TalEngineConnectHost::ReportInto(char const* text, void* context) {
    if (context && text) *static_cast<QV::QvString*>(context) = text;
}

// The caller's string becomes the callback's context, so it must stay alive for as long as
// reporting is set. A null `report` clears function and context together and overrides `enabled`.
void TalEngineConnectHost::SetScriptReporting(bool enabled, QV::QvString* report) {
    if (report) {
        engine_.Core().SetVUdodaReporting(&TalEngineConnectHost::ReportInto, enabled, report);
    } else {
        engine_.Core().SetVUdodaReporting(nullptr, false, nullptr);
    }
}

bool TalEngineConnectHost::SecondUserName(QV::QvString const& user, bool hashed, QV::QvString& out) {
    if (!hashed) {
        out = user;
        return true;
    }
    QV::QvString digest;
    // `out` is written only after the hash succeeded, so on failure the caller's string is
    // unchanged.
    if (QV::Crypt::GenerateSHA256Hash(user, digest) != 0) return false;
    // Of the 64 hexadecimal characters of a SHA-256 digest the first 20 are kept, then put in
    // lower case so that the name doesn't depend on the case the hash function produces.
    out = digest.Left(20);
    out.ToLower();
    return true;
}

TalErrors TalEngineConnectHost::RunLoginScript(QV::QvString const& ssid, QV::QvString const& user,
                                               QV::QvString const& password, int associationSeconds,
                                               int signalStrength, QvLoginExDiagnostics& diagnostics) {
    QV::QvString second;
    // A failed hash ends the login before the core is called, so the last login result keeps its
    // earlier value.
    if (!SecondUserName(user, engine_.Configuration().UseSHA256HashedUsername(), second)) return TalErrorGeneral;
    QV_TRACE_INFO("TAL", "TalEngine::Run_LoginScript Ssid: %s, Username: %s", (char const*)ssid, (char const*)second);
    // The core receives both names, the plain one and the second one, while the trace above shows
    // only the second.
    QvErrors const r = engine_.Core().LoginEx(ssid, user, second, password, associationSeconds, signalStrength,
                                              &diagnostics);
    // Stored whether or not the login succeeded, since the script's own code also tells why a
    // login failed. RunProbeScript differs: it stores its code only on success.
    engine_.SetLastLoginResult(diagnostics.scriptResult);
    return VeskErrorToTalError(r);
}

TalErrors TalEngineConnectHost::RunProbeScript(QV::QvString const& ssid, QvProbeResult& outcome, int& rawCode) {
    QV_TRACE_INFO("TAL", "TalEngine::Run_ProbeScript Running Probe Script");
    TalErrors const result = VeskErrorToTalError(engine_.Core().ProbeNetworkEx(ssid, &outcome, &rawCode));
    // After a failed probe the engine keeps the previous result, and `rawCode` reaches only the
    // caller.
    if (result == TalErrorSuccess) engine_.SetLastLoginResult(rawCode);
    return result;
}

TalErrors TalEngineConnectHost::DoPreLoginBms(QV::QvString const&, QV::QvString const&, QV::QvString const&,
                                              QV::QvString const&, unsigned char const*, int, bool, int& durationMs) {
    durationMs = 0;
    return TalErrorSuccess;
}

// With no message to show, the only work left after a login is to announce the post-auth URL.
TalErrors TalEngineConnectHost::DoPostLoginBms(QV::QvString const&, QV::QvString const&, QV::QvString const&,
                                               unsigned char const*, int& durationMs) {
    durationMs = 0;
    FirePostAuthUrl();
    return TalErrorSuccess;
}

TalErrors TalEngineConnectHost::DoLoginErrorBms(QV::QvString const&, QV::QvString const&, QV::QvString const&,
                                                unsigned char const*, int, int& durationMs) {
    durationMs = 0;
    return TalErrorSuccess;
}

// Hands the captcha to the application; `cookie` goes along unchanged. Without a captcha callback
// nothing is fetched from the core.
void TalEngineConnectHost::OnCaptchaRequired(int cookie) {
    auto const& cb = engine_.InitCallbacks();
    if (!cb.captcha) return;
    QvCore& core = engine_.Core();
    QV::QvString texts[6];
    QvCaptchaType const kinds[3] = {QvCaptchaImage, QvCaptchaAudio, QvCaptchaText};
    // Each kind fills two neighbouring slots, the challenge and then its refresh: image takes 0
    // and 1, audio 2 and 3, text 4 and 5. The callback below relies on this order.
    for (int i = 0; i < 3; ++i) {
        texts[2 * i] = ReadCoreText(
            [&](char* b, int* s) { return core.GetCaptchaChallenge(kinds[i], b, s); }, kMaxCoreTextBytes);
        texts[2 * i + 1] = ReadCoreText(
            [&](char* b, int* s) { return core.GetCaptchaChallengeRefresh(kinds[i], b, s); }, kMaxCoreTextBytes);
    }
    // Called directly and not through the invoker, so it runs on this thread. The texts are
    // locals, and pointers into them end with this call.
    cb.captcha(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], cookie, cb.context);
}

// Without a callback the start notice in TalEngine::StartLinvex is skipped, and the returned code
// is the only sign of a refused start, such as TalErrorBusy while another test runs.
int TalEngineConnectHost::StartQos(QV::QvString const& ssid, QV::QvString const& bssid, int rssi) {
    return engine_.RunQosEx(&engine_, nullptr, ssid, bssid, rssi);
}

char const* TalEngineConnectHost::GetPerfEventOpResult(TalErrors result) {
    if (result == TalErrorSuccess) return "SUCCESS";
    if (result == TalErrorCancelled) return "CANCELLED";
    return "FAILURE";
}

// Codes without a case of their own read as "CLOSED", for example TalErrorGeneral. The results are
// string literals, so callers never free them.
char const* TalEngineConnectHost::GetLoginStatusForFreeErrors(TalErrors result) {
    switch (result) {
    case TalErrorSuccess: return "OPEN";
    case TalErrorClickThroughSucceeded: return "CLICK_THROUGH_SUCCESS";
    case TalErrorClickThroughFailed: return "CLICK_THROUGH_FAILED";
    case TalErrorNetworkNotResponding: return "NOT_RESPONDING";
    case TalErrorExcludedXml: return "EXCLUDED_XML";
    case TalErrorExcludedIpDns: return "EXCLUDED_IPDNS";
    case TalErrorExcludedSsid: return "EXCLUDED_SSID";
    case TalErrorExcludedBssid: return "EXCLUDED_BSSID";
    case TalErrorUserInputRequired: return "CLICK_THROUGH_USERINPUT_REQUIRED";
    default: return "CLOSED";
    }
}

// A required captcha is kept apart from the failures; all other codes except success become
// "PAID_FAILURE".
char const* TalEngineConnectHost::GetLoginStatusForPaidErrors(TalErrors result) {
    if (result == TalErrorSuccess) return "PAID_SUCCESS";
    if (result == TalErrorCaptchaRequired) return "PAID_CAPTCHA_REQUIRED";
    return "PAID_FAILURE";
}

bool TalEngineConnectHost::IsBmsEnabled() { return engine_.Configuration().IsBmsEnabled(); }
bool TalEngineConnectHost::IsQosMeasureEnabled() { return engine_.Configuration().IsQosMeasureEnabled(); }

}  // namespace TamselAppLayer

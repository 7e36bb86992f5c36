/*
 * Asks the message server before a login, after a successful one and after a refused one, and
 * hands what comes back to the application. The three steps share one pattern: MakeBmsRequest
 * sends, the host queues a usage record, and the reply goes out through ShowMessage or, after a
 * successful login, through the host's post-auth callback. Nothing is kept between calls;
 * switches, callbacks and the cancel request are read from the host. The pricing step consumes a
 * cancel, while the other two only look at it and leave it for the login.
 */
#include "applayer/operator_message_steps.h"

#include "foundation/clock.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kOperatorMessageStepsModule = "TAL";
constexpr char const* kInflight = "inflight";

int64_t NowMs() { return QV::CurrentClock().NowSteadyMs(); }

// Milliseconds since `startMs`, held at 0 should the clock reading be smaller than the start, so
// that a duration is not negative.
int Since(int64_t startMs) {
    int64_t const d = NowMs() - startMs;
    return d < 0 ? 0 : static_cast<int>(d);
}

}  // namespace

// Builds the request record on the stack and turns the client's nonzero result into true for
// failure. An empty `url` and `postData` are passed on as they are; the post-auth and login-error
// steps do so.
bool OperatorMessageSteps::MakeBmsRequest(int timeoutSeconds, int tries, int maxElapsedSeconds,
                                          BmsClient::BmsRequestType type, QV::QvString const& user,
                                          QV::QvString const& password, QV::QvString const& ssid,
                                          unsigned char const bssid[6], QV::QvString const& brand,
                                          QV::QvString const& url, QV::QvString const& postData,
                                          BmsClient::BmsResponse* response) {
    BmsClient::BmsRequest request(type);
    request.userName = user;
    request.password = password;
    request.ssid = ssid;
    // A null bssid leaves apMac as the request's constructor set it. The bytes 00 1A 2B 0C 4D 5E
    // become "00:1A:2B:0C:4D:5E", upper case with leading zeros.
    if (bssid) {
        request.apMac.Format("%02X:%02X:%02X:%02X:%02X:%02X", bssid[0], bssid[1], bssid[2], bssid[3], bssid[4],
                             bssid[5]);
    }
    request.brand = brand;
    host_.FillIdentity(request);
    // No location service on this platform: the geo fields stay unset.
    return client_.MakeBmsRequest(url, postData, timeoutSeconds, tries, maxElapsedSeconds, &request, response) != 0;
}

// Calls the application directly on this thread. The option arrays stay owned by `reply`, a local
// of the calling step, so their pointers hold only while the callback runs. A null `reply` stands
// for a server that could not be asked: no texts and counts of 0.
void OperatorMessageSteps::ShowMessage(bool serverAvailable, bool loginError, BmsClient::BmsV3Response const* reply,
                                       int cookie) {
    TalBmsCallback const callback = host_.MessageCallback();
    if (!callback) return;
    if (!reply) {
        callback(serverAvailable, loginError, nullptr, nullptr, nullptr, 0, nullptr, 0, cookie, host_.CallbackContext());
        return;
    }
    callback(serverAvailable, loginError, reply->title, reply->message, reply->buttonOptions.get(), reply->buttonCount,
             reply->linkOptions.get(), reply->linkCount, cookie, host_.CallbackContext());
}

// Runs in three stages: the optional wait for names, one pricing request, then the choice between
// showing a message and letting the login go on. An "inflight" network gets its own time limits
// and reports a failure instead of passing over it.
TalErrors OperatorMessageSteps::DoPreLoginBms(QV::QvString const& user, QV::QvString const& password,
                                              QV::QvString const& ssid, QV::QvString const& serviceType,
                                              unsigned char const bssid[6], QV::QvString const& brand, int cookie,
                                              bool waitForDns, QV::QvString const& responseUrl,
                                              QV::QvString const& postData, int& durationMs) {
    durationMs = 0;
    if (!host_.IsBmsEnabled()) return TalErrorSuccess;
    bool const inflight = serviceType == kInflight;
    bool const haveCallback = host_.MessageCallback() != nullptr;

    TalErrors dns = TalErrorSuccess;
    int dnsMs = 0;
    if (waitForDns) {
        // The wait has its own limit, apart from the request's: with the default 15 s request, a
        // login elsewhere can be held for about 75 s here.
        int const dnsSeconds = inflight ? 5 : 60;
        QV_TRACE_INFO(kOperatorMessageStepsModule, "TalEngine::DoPreLoginBms waiting up to %d s for names", dnsSeconds);
        int64_t const start = NowMs();
        dns = host_.WaitForDNS(dnsSeconds);
        dnsMs = Since(start);
        durationMs = dnsMs;
        if (dns == TalErrorCancelled) return TalErrorCancelled;
    }

    // TalErrorGeneral means the name does not exist, which is still an answer, so the request is
    // tried. A timeout (7) ends the step here: the record carries 0 because no request was made,
    // while durationMs keeps the time waited.
    if (dns != TalErrorSuccess && dns != TalErrorGeneral) {
        host_.QueuePerformanceRecord(user, "PREBMS", 0, "FAILURE");
        if (inflight && haveCallback) {
            ShowMessage(false, false, nullptr, cookie);
            return TalErrorUpdate12;
        }
        return TalErrorSuccess;
    }

    // The same figure serves as time-out and as total limit, with a single try.
    int const timeout = inflight ? host_.InflightPreBmsTimeout() : 15;
    BmsClient::BmsV3Response reply;
    int64_t const start = NowMs();
    bool const failed = MakeBmsRequest(timeout, 1, timeout, BmsClient::BmsPricing, user, password, ssid, bssid, brand,
                                       responseUrl, postData, &reply);
    // The login's caller gets wait and request together: 300 ms for names and 1200 ms for the
    // request give 1500.
    durationMs = Since(start) + dnsMs;
    // A request cut short by a cancel says nothing of the server: no "server down" to show.
    if (failed && host_.TakeCancelRequest()) return TalErrorCancelled;

    TalErrors result;
    // haveCallback was read at the start of the step. Without a callback nobody could answer the
    // message, and returning TalErrorMessageShown would leave the login waiting for that answer.
    if (!failed && reply.messageAvailable && haveCallback) {
        host_.QueuePerformanceRecord(user, "PREBMS", durationMs, "SUCCESS");
        ShowMessage(true, false, &reply, cookie);
        result = TalErrorMessageShown;
    } else {
        host_.QueuePerformanceRecord(user, "PREBMS", durationMs, failed ? "FAILURE" : "SUCCESS");
        if (!failed) {
            // No message, or no one to show it to: the login goes on.
            result = TalErrorSuccess;
        } else if (inflight) {
            if (haveCallback) {
                ShowMessage(false, false, nullptr, cookie);
                result = TalErrorUpdate12;
            } else {
                result = TalErrorGeneral;
            }
        } else {
            QV_TRACE_INFO(kOperatorMessageStepsModule, "TalEngine::DoPreLoginBms Bms Server unavailable, proceed with login directly");
            result = TalErrorSuccess;
        }
    }
    // Catches a cancel that came while a request succeeded or while the callback ran. It overrides
    // the result, even TalErrorMessageShown, and clears the request.
    if (host_.TakeCancelRequest()) result = TalErrorCancelled;
    return result;
}

// The reply goes to the host without a look at whether it holds a message. A failed request gives
// QV_E_FAIL, also when a cancel ended it.
QVRESULT OperatorMessageSteps::DoPostLoginBms(QV::QvString const& user, QV::QvString const& password,
                                              QV::QvString const& ssid, unsigned char const bssid[6],
                                              QV::QvString const& brand, int& durationMs) {
    durationMs = 0;
    QVRESULT result = QV::QV_OK;
    if (host_.IsBmsEnabled()) {
        BmsClient::BmsPostAuthResponse reply;
        int64_t const start = NowMs();
        // One try with a 30 s time-out but a total limit of 7 s, as in DoLoginErrorBms.
        bool const failed = MakeBmsRequest(30, 1, 7, BmsClient::BmsPostAuth, user, password, ssid, bssid, brand,
                                           QV::QvString(), QV::QvString(), &reply);
        durationMs = Since(start);
        if (!failed) host_.FirePostAuth(reply);
        // A request the Cancel ended (or refused) says nothing of the server: no record. The
        // Cancel stays for the login's own checkpoint after this step.
        if (!failed || !host_.CancelRequested()) {
            host_.QueuePerformanceRecord(user, "POSTBMS", durationMs, failed ? "FAILURE" : "SUCCESS");
        }
        result = failed ? QV::QV_E_FAIL : QV::QV_OK;
    }
    // Outside the switch on purpose of order: the URL callback is queued after the post-auth
    // reply, and also when messages are off or the request failed.
    host_.FirePostAuthUrl();
    return result;
}

TalErrors OperatorMessageSteps::DoLoginErrorBms(QV::QvString const& user, QV::QvString const& password,
                                                QV::QvString const& ssid, unsigned char const bssid[6],
                                                QV::QvString const& brand, int cookie, int& durationMs) {
    durationMs = 0;
    bool const haveCallback = host_.MessageCallback() != nullptr;
    // The login reply already says why it was refused, so no request is sent, no record is queued
    // and durationMs stays 0. The comparison is with the whole text; a longer reply takes the
    // normal path.
    if (haveCallback && host_.ReplyMessage() == kDeviceLimitText) {
        BmsClient::BmsV3Response limit;
        limit.message = kDeviceLimitText;
        TalBmsCallback const callback = host_.MessageCallback();
        // Called directly because the title must be null here; ShowMessage would pass the reply's
        // own title.
        callback(true, true, nullptr, limit.message, nullptr, 0, nullptr, 0, cookie, host_.CallbackContext());
        return TalErrorMessageShown;
    }
    BmsClient::BmsV3Response reply;
    int64_t const start = NowMs();
    bool const failed = MakeBmsRequest(30, 1, 7, BmsClient::BmsLoginError, user, password, ssid, bssid, brand,
                                       QV::QvString(), QV::QvString(), &reply);
    durationMs = Since(start);
    // As after the post-auth request: a request the Cancel ended leaves no record, and the
    // Cancel stays for the caller, which ends the login with 6.
    if (failed && host_.CancelRequested()) return TalErrorGeneral;
    host_.QueuePerformanceRecord(user, "LOGINERROR", durationMs, failed ? "FAILURE" : "SUCCESS");
    if (failed) return TalErrorGeneral;
    // A message that nobody can be shown counts as none: the step returns TalErrorSuccess and the
    // refusal stands.
    if (reply.messageAvailable && haveCallback) {
        ShowMessage(true, true, &reply, cookie);
        return TalErrorMessageShown;
    }
    return TalErrorSuccess;
}

}  // namespace TamselAppLayer

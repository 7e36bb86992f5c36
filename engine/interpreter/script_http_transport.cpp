/*
 * Turns a script's request settings into one HTTP transfer on a reused client object and unpacks
 * the answer. Get and Post both go through Send, which consumes the headers AddSendHeader queued
 * since the last request. The two differ at the end: Get turns a negative status into 0, Post
 * returns it as it is. A cancel reaches a request in two ways, through the flag Send reads just
 * before the transfer and through Cancel, which acts on the client itself.
 */
#include "interpreter/script_http_transport.h"
#include "interpreter/script_values.h"

#include "foundation/http_request_params.h"
#include "foundation/http_response.h"
#include "foundation/string_conversion_util.h"
#include "foundation/tracer.h"

namespace QV {

namespace {

const char kScriptHttpTransportModule[] = "INT";

// Clearing first means a name from an earlier request cannot linger; an empty source leaves the
// target empty. The two maps must be distinct objects.
void CopyMap(const QvStringMap& from, InterpreterHttp::HeaderMap& to)
{
    to.Clear();
    QvMapPosition position = from.GetStartPosition();
    QvString name;
    QvString value;
    while (from.GetNext(position, name, value)) {
        to.SetAt(name, value);
    }
}

}  // namespace

InterpreterHttp::InterpreterHttp(InterpreterConfiguration* configuration)
    : configuration_(configuration)
{
    request_.SetMaxBodyBytes(kMaxBodyBytes);
}

int32_t InterpreterHttp::CertificateFlags(bool checkCert, bool fullCertCheck)
{
    // This test comes first, so checkCert false wins even when fullCertCheck is true. With
    // checkCert true, the result is 0 for a full check and 4 otherwise.
    if (!checkCert) {
        return kHttpCertNoChecks;
    }
    return fullCertCheck ? 0 : 4;
}

int InterpreterHttp::Send(int32_t method, const QvString& url, const QvString& referer,
                          const QvString& userAgent, bool obey302, bool checkCert, int timeoutSeconds,
                          const QvString& user, const QvString& password, const QvString* formBody,
                          bool uncomment, int& result, int& securityError, QvString& body,
                          HeaderMap& requestHeaders, HeaderMap& responseHeaders, bool fullCertCheck,
                          bool trace)
{
    HttpRequestParams params;
    params.method = method;
    params.url = url;
    params.userAgent = userAgent;
    params.referer = referer;
    params.followLocation = obey302;
    params.certificateFlags = CertificateFlags(checkCert, fullCertCheck);
    params.timeoutSeconds = timeoutSeconds;
    params.proxyType = 0;

    // The client object serves every request, so it is reset before this one's parameters, body,
    // headers and credentials go in. Moving the reset further down would put it after settings
    // this request needs.
    request_.Reset();
    request_.SetRequestParams(params);
    // Null means a request without a body, as Get asks for. Post passes a pointer even for an
    // empty variable list, so an empty form body is still added.
    if (formBody != nullptr) {
        request_.AddContent(HttpContentTypeFormUrlEncoded, *formBody);
    }
    {
        QvMapPosition position = pendingHeaders_.GetStartPosition();
        QvString name;
        QvString value;
        while (pendingHeaders_.GetNext(position, name, value)) {
            request_.AddHttpHeader(name, value);
        }
    }
    // Only the user name decides: a password given without one is not passed on.
    if (user.GetLength() != 0) {
        request_.AddCredentials(HttpServerAuthenticationAny, user, password);
    }

    if (trace) {
        QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "HGET url: %s", Text(params.url));
        QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "HGET ref: %s", Text(params.referer));
        QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "HGET uas: %s", Text(params.userAgent));
        QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "HGET obey302: %d", params.followLocation ? 1 : 0);
        QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "HGET Timeout: %d", params.timeoutSeconds);
        QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "HGET checkcert: %s", checkCert ? "true" : "false");
    }

    bool const cellular = configuration_ != nullptr && configuration_->GetEnableCellularDataUsage();
    // A fresh response each time: a failed transfer must not hand back the previous page.
    HttpResponse response;
    // Read as late as possible before the transfer. When it is set, Send is skipped and the
    // response stays as constructed, but the rest of the method still runs, so the queued headers
    // are dropped and the out-values are overwritten as after a failed transfer.
    bool const cancelled = cancelFlag_ != nullptr && cancelFlag_->load();
    QVRESULT const sent = cancelled ? QV_HTTP_E_ABORTED : request_.Send(response, nullptr, cellular);
    result = static_cast<int>(sent);
    securityError = QvResultToSecurityErr(result);

    // Headers queued before this request have been used, whatever the outcome.
    pendingHeaders_.Clear();

    body = response.body;
    CopyMap(response.requestHeaders, requestHeaders);
    CopyMap(response.headers, responseHeaders);

    int const status = response.status.code;
    // Without a status the body is left as the client returned it.
    if (status >= 1 && uncomment) {
        body = html::uncomment(body);
    }
    return status;
}

int InterpreterHttp::Get(const QvString& url, const QvString& referer, const QvString& userAgent,
                         bool obey302, bool checkCert, int timeoutSeconds, bool auth, bool uncomment,
                         QvString& user, QvString& password, int& result, int& securityError,
                         QvString& body, HeaderMap& requestHeaders, HeaderMap& responseHeaders,
                         bool fullCertCheck)
{
    (void)auth;  // the caller has already filled user and password from the credentials
    int status = Send(kHttpMethodGet, url, referer, userAgent, obey302, checkCert, timeoutSeconds,
                      user, password, nullptr, uncomment, result, securityError, body,
                      requestHeaders, responseHeaders, fullCertCheck, true);
    QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "HGET Status: %d", status);
    // The trace above shows the raw status; callers of Get see 0 where Send gave -1.
    if (status < 0) {
        status = 0;
        QV_TRACE(0, kScriptHttpTransportModule, kTraceAll, "Normalizing Status: %d", status);
    }
    return status;
}

int InterpreterHttp::Post(const QvString& url, const QvString& referer, const QvString& userAgent,
                          bool obey302, bool checkCert, int timeoutSeconds, bool auth,
                          bool uncomment, QvString& user, QvString& password, int& result,
                          int& securityError, const QvString& formName, QvString& body,
                          HeaderMap& requestHeaders, HeaderMap& responseHeaders,
                          const PostVariableList& variables, bool fullCertCheck)
{
    (void)auth;
    (void)formName;  // names the form for the script; nothing of it goes on the wire
    // Send receives a pointer to this local string, which lives until the call has returned.
    QvString form;
    PostVariableMapToString(variables, form);
    return Send(kHttpMethodPostForm, url, referer, userAgent, obey302, checkCert, timeoutSeconds,
                user, password, &form, uncomment, result, securityError, body, requestHeaders,
                responseHeaders, fullCertCheck, false);
}

void InterpreterHttp::PostVariableMapToString(const PostVariableList& list, QvString& out)
{
    // Appends without clearing, so the caller supplies an empty string for a plain body. The pairs
    // a = "1 2" and b = "x&y" give a=1+2&b=x%26y. List order is kept, and a name that occurs twice
    // is written twice.
    for (int i = 0; i < list.Size(); ++i) {
        out += StringConversionUtil::UrlEncode(list[i].name, true);
        out += '=';
        out += StringConversionUtil::UrlEncode(list[i].value, true);
        if (i + 1 < list.Size()) {
            out += '&';
        }
    }
}

int InterpreterHttp::QvResultToSecurityErr(int result)
{
    // These codes have the top bit set, so as an int they are negative: 0xD0022718 arrives as
    // -805165288. The cast back to QVRESULT restores the unsigned value that the labels are
    // written in.
    switch (static_cast<QVRESULT>(result)) {
    case 0xD002271Bu:  // certificate revocation check failed
    case 0xD002271Du:  // certificate error, general
    case 0xD002271Eu:  // security failure, general
        return 295;
    case 0xD0022718u:  // certificate date invalid
        return 296;
    case 0xD0020007u:  // certificate name does not match
        return 297;
    case 0xD002271Au:  // certificate authority not trusted
        return 298;
    case 0xD002271Cu:  // certificate revoked
        return 299;
    // Zero means "not a certificate failure", not success. ScriptHttpSession::ScriptValueOfStatus
    // relies on this, since any other number makes it report status 0 to the script.
    default:
        return 0;
    }
}

int InterpreterHttp::AddSendHeader(const QvString& name, const QvString& value)
{
    // Queued headers stay here until the next Send, which clears them whether or not that request
    // succeeds.
    pendingHeaders_.SetAt(name, value);
    return 0;
}

// Leaves the run's cancel flag alone; a request that has not started yet is stopped by that flag,
// in Send.
QVRESULT InterpreterHttp::Cancel() { return request_.Cancel(); }

}  // namespace QV

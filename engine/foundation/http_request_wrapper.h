#pragma once
// An HTTP request with one-call operations that build the request from a URL and an optional
// body, send it, and try again while the network was not reachable: only when the host name
// could not be resolved or the connection failed or timed out, within a number of attempts and
// of seconds, pausing one second between attempts and doubling the time-out each time.

#include "foundation/http_request_params.h"
#include "foundation/http_response.h"
#include "foundation/linux_http_request.h"
#include "foundation/qv_array.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

struct HttpRequestWrapperHeader {
    QvString name;
    QvString value;
};

// Same thread rules as LinuxHttpRequest: the calls below from the owning thread, Cancel from any
// (it ends the current attempt with QV_HTTP_E_ABORTED, which is not retried). Pauses and the
// time limit follow the engine clock (foundation/clock.h).
class HttpRequestWrapper : public LinuxHttpRequest {
public:
    HttpRequestWrapper() = default;
    ~HttpRequestWrapper() override = default;

    // GET (empty body) or POST of `body` with the engine's User-Agent, no redirects followed,
    // certificate checks on. The body always goes with content type 0 ("Content-Type" of a
    // single blank, so none is sent); `contentType` is not used. Earlier headers, body and
    // credentials are dropped first.
    // Result: that of the last attempt (0, QV_HTTP_S_STATUS for a status other than 200/302,
    // or a failure); QV_E_INVALIDARG, with nothing sent, when maxAttempts <= 0 or maxSeconds < 0.
    QVRESULT MakeHTTPRequest(int timeoutSeconds, int maxAttempts, int maxSeconds, QvString url, QvString body,
                             HttpRequestContentType contentType, HttpResponse& response);
    // The same with the caller's User-Agent and extra headers (entries with an empty name or
    // value are left out).
    QVRESULT MakeHTTPRequestEx(int timeoutSeconds, int maxAttempts, int maxSeconds, QvString userAgent, QvString url,
                               QvString body, HttpRequestContentType contentType,
                               QvArray<HttpRequestWrapperHeader>& headers, HttpResponse& response);
    // The attempt loop over already configured headers and body. `params` ends with the last,
    // doubled time-out. The response is not reset between attempts.
    QVRESULT MakeHTTPRequestInternal(int maxAttempts, int maxSeconds, HttpRequestParams& params,
                                     HttpResponse& response);

private:
    // Resets the request and builds it: parameters, extra headers (may be null), body.
    void Prepare(int timeoutSeconds, QvString const& userAgent, QvString const& url, QvString const& body,
                 QvArray<HttpRequestWrapperHeader> const* headers, HttpRequestParams& record);
};

}  // namespace QV

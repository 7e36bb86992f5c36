#pragma once
// The engine's HTTP request interface. A caller sets the parameters, adds headers, a body and
// credentials, and calls Send, which runs the whole exchange on the caller's thread and fills a
// response; another thread may Cancel a running Send. One exchange at a time per object; no
// connection, cookie or DNS state carries over from one Send to the next.

#include "foundation/http_req_resp_events.h"
#include "foundation/http_request_params.h"
#include "foundation/http_response.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class HttpRequest {
public:
    HttpRequest() = default;
    explicit HttpRequest(HttpRequestParams const& p) : params(p) {}
    virtual ~HttpRequest() = default;

    // Configuration, from the thread that owns the request, never during its Send.
    // Stores `value` under `name` when both are non-empty (a second call replaces the value).
    virtual void AddHttpHeader(QvString const& name, QvString const& value) = 0;
    // Sets the "Content-Type" header for `type` and appends `text` to the body.
    virtual void AddContent(HttpRequestContentType type, QvString const& text) = 0;
    virtual void AddCredentials(HttpServerAuthentication kind, QvString const& user, QvString const& pass) = 0;
    virtual void SetRequestParams(HttpRequestParams p) = 0;
    // Drops headers, body and credentials; the parameters stay.
    virtual void Reset() = 0;

    // Runs one exchange. 0: completed with status 200 or 302; QV_HTTP_S_STATUS (not a failure):
    // completed with another status, which the caller reads from `response`; a failure code
    // otherwise (then `response` is left as it was). `events` may be null. `flag` is unused.
    virtual QVRESULT Send(HttpResponse& response, HttpReqRespEvents* events, bool flag) = 0;
    // Safe from any thread: stops a running Send at its next progress tick (it then returns
    // QV_HTTP_E_ABORTED). A Cancel before a Send begins is forgotten. Returns 0.
    virtual QVRESULT Cancel() = 0;

    HttpRequestParams params;
};

}  // namespace QV

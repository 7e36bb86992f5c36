#pragma once
// Event sink a caller may hand to HttpRequest::Send to follow one exchange as it happens.

#include "foundation/http_response.h"
#include "foundation/qv_string.h"

namespace QV {

// Every operation is called on the thread that runs Send, during Send.
class HttpReqRespEvents {
public:
    // The status line was read (version and reason from the first response of a redirect
    // chain, code of the last).
    virtual void OnStatus(HttpStatusCode status) = 0;
    // One response header, name and value trimmed.
    virtual void OnHeader(QvString& name, QvString& value) = 0;
    // Download progress, 0 to 100; the same value may come several times.
    virtual void OnProgressPercent(int percent) = 0;
    // The complete body and its byte count.
    virtual void OnMessageBody(int length, QvString& body) = 0;

protected:
    ~HttpReqRespEvents() = default;
};

}  // namespace QV

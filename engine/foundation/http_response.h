#pragma once
// What came back from one HTTP exchange: the status line, the response headers, the headers
// that were sent and the body. Plain values filled by an HttpRequest on the sending thread;
// no thread rules beyond those of QvString and QvMap.

#include <cstdint>

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"

namespace QV {

class HttpStatusCode {
public:
    HttpStatusCode() { reset(); }
    HttpStatusCode(HttpStatusCode const&) = default;
    HttpStatusCode& operator=(HttpStatusCode const&) = default;
    // Empty strings, code -1.
    void reset();

    // Protocol version from the status line ("1.1").
    QvString version;
    // Numeric HTTP status; -1 when none was received.
    int32_t code;
    // Reason phrase of the status line.
    QvString reason;
};

class HttpResponse {
public:
    HttpResponse() { reset(); }
    HttpResponse(HttpResponse const&) = default;
    HttpResponse& operator=(HttpResponse const&) = default;

    // Resets the status, clears the headers and empties the body. requestHeaders stays: the
    // client replaces it whenever it fills a response.
    void reset();

    bool Succeeded() const { return status.code == 200; }
    bool NoAction() const { return status.code == 204; }
    bool NotModified() const { return status.code == 304; }
    bool BadRequest() const { return status.code == 400; }
    bool InvalidCredentials() const { return status.code == 401; }
    bool ResourceNotFound() const { return status.code == 404; }
    bool InvalidMethod() const { return status.code == 405; }
    bool ServerError() const { return status.code >= 500 && status.code <= 510; }

    HttpStatusCode status;
    // Response header name to value, both trimmed; across redirects a later header of the same
    // name replaces an earlier one.
    QvStringMap headers;
    // The request headers as sent, name to value.
    QvStringMap requestHeaders;
    QvString body;
    // False when the connection ended before the body the server announced had arrived. The
    // response still counts as received (a portal page cut short can be read), but a download
    // that is stored must not be taken from it.
    bool bodyComplete = true;
};

}  // namespace QV

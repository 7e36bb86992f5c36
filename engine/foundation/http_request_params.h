#pragma once
// How one HTTP request is sent: the parameter record every HTTP user of the engine fills and
// hands to an HttpRequest, and the two small enumerations that go with a request's body and
// credentials. Plain values: copy freely; no thread rules beyond those of QvString.

#include <cstdint>

#include "foundation/qv_string.h"

namespace QV {

// What AddContent puts in the "Content-Type" header. Other values set no header.
enum HttpRequestContentType : int32_t {
    HttpContentTypeNone = 0,        // " " (a single blank: the transfer sends no Content-Type)
    HttpContentTypeTextXml = 1,     // "text/xml"
    HttpContentTypeFormUrlEncoded = 2,  // "application/x-www-form-urlencoded"
    HttpContentTypeQerJson = 3,     // "application/vnd.tamsel-com.qer+json; version=1.0"
};

// The "Content-Type" value of `type`, or null when the type sets no header.
const char* HttpContentTypeHeaderValue(HttpRequestContentType type);

// Kind of server authentication stored with credentials. The client offers every scheme it
// supports whatever the value; 1 is the one value callers pass.
enum HttpServerAuthentication : int32_t {
    HttpServerAuthenticationNone = 0,
    HttpServerAuthenticationAny = 1,
};

// Request methods of HttpRequestParams::method.
inline constexpr int32_t kHttpMethodPost = 0;  // same as kHttpMethodPostForm
inline constexpr int32_t kHttpMethodGet = 1;
inline constexpr int32_t kHttpMethodPostForm = 2;
inline constexpr int32_t kHttpMethodPut = 3;

// certificateFlags values.
inline constexpr int32_t kHttpCertNoChecks = 0xFFFF;  // verify neither the chain nor the name
inline constexpr int32_t kHttpCertNoHostCheck = 1;    // bit 0: do not match the name

class HttpRequestParams {
public:
    HttpRequestParams() { reset(); }
    HttpRequestParams(HttpRequestParams const&) = default;
    HttpRequestParams& operator=(HttpRequestParams const&) = default;

    // Every field back to its default, strings emptied.
    void reset();

    // 1 GET; 0 and 2 POST (body posted when not empty); 3 PUT (body uploaded when not empty);
    // any other value a plain GET without the body.
    int32_t method;
    QvString userAgent;
    // Absolute http or https URL; an empty URL is refused when sending.
    QvString url;
    // Referer header; when set, redirects carry the referer on as well.
    QvString referer;
    bool followLocation;
    bool reservedFlag1;      // read by no operation; kept so copies carry it
    // 0xFFFF: no certificate checks; bit 0 set: no host-name check; other bits ignored.
    int32_t certificateFlags;
    int32_t reservedValue;   // read by no operation
    // Whole-transfer time-out in seconds; 0 or less means none.
    int32_t timeoutSeconds;
    bool reservedFlag2;      // read by no operation
    // 2: send through `proxy`; any other value: no explicit proxy.
    int32_t proxyType;
    QvString proxy;
};

}  // namespace QV

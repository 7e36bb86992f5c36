/*
 * Turns a content type into its header text and gives a parameter record its defaults: a GET that
 * follows redirects, with a 30-second time-out and no explicit proxy.
 */
#include "foundation/http_request_params.h"

namespace QV {

const char* HttpContentTypeHeaderValue(HttpRequestContentType type) {
    switch (type) {
        case HttpContentTypeNone: return " ";
        case HttpContentTypeTextXml: return "text/xml";
        case HttpContentTypeFormUrlEncoded: return "application/x-www-form-urlencoded";
        case HttpContentTypeQerJson: return "application/vnd.tamsel-com.qer+json; version=1.0";
    }
    // A value outside the enumerators matches no case and ends here.
    return nullptr;
}

void HttpRequestParams::reset() {
    method = kHttpMethodGet;
    userAgent.Empty();
    url.Empty();
    referer.Empty();
    followLocation = true;
    reservedFlag1 = true;
    certificateFlags = 0;
    reservedValue = -1;
    timeoutSeconds = 30;
    reservedFlag2 = true;
    proxyType = 0;
    proxy.Empty();
}

}  // namespace QV

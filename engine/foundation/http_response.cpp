/*
 * Clears status and response records for reuse, with the body assumed complete until marked
 * otherwise.
 */
#include "foundation/http_response.h"

namespace QV {

void HttpStatusCode::reset() {
    version.Empty();
    code = -1;
    reason.Empty();
}

void HttpResponse::reset() {
    status.reset();
    headers.Clear();
    body.Empty();
    bodyComplete = true;
}

}  // namespace QV

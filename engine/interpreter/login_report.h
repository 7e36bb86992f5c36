#pragma once
// LoginReport: the JSON record of one script request, appended to the report that a run hands to
// the host's login-report function.
//
// The report is a comma-separated series of JSON objects, one per HGET or HPOST, without
// enclosing brackets. A record holds the page ("document"), the method, the request headers as
// sent, the HTTP status (when one came back), the response headers, the form body ("postVars",
// when there were post variables), the URL and, for a failed transfer, the client error's name
// ("error"). Every text is escaped for JSON (quotes, backslashes and control characters), so each
// record parses as a JSON object.
//
// The report is bounded: a record that would take it past kMaxReportBytes is appended with an
// empty "document", or left out when it does not fit even so.
//
// No password reaches a record: every text passes through the caller's SecretMasker (raw and
// URL-encoded spellings), and the values of credential headers are hidden whole.
//
// Stateless; safe from any thread on distinct arguments.

#include <cstddef>

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "interpreter/post_variable.h"
#include "interpreter/secret_masker.h"

namespace QV {

class LoginReport {
public:
    using HeaderMap = QvMap<QvString, QvString>;

    static constexpr size_t kMaxReportBytes = 16u * 1024 * 1024;

    // Appends one record to `report` ("," first when it is not empty). `method` is "GET" or
    // "POST" (null reads as ""); `result` the client's QVRESULT; `status` the HTTP status.
    static void GenerateJSONReport(const char* method, const HeaderMap& requestHeaders,
                                   const QvString& url, const PostVariableList& postVariables,
                                   int result, int status, const HeaderMap& responseHeaders,
                                   const QvString& document, const SecretMasker& secrets,
                                   QvString& report);

    // The error name of a client result code; "HttpErrorUnknown" for any code not in the table.
    static const char* GetHttpErrStrFromQVRESULT(int result);
};

}  // namespace QV

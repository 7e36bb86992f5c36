/*
 * Builds one JSON record per script request as text and appends it to the caller's report. Texts
 * from the request and response go through Escaped, which masks and then escapes them, while
 * AppendHeaders does this for whole header maps. The page is kept apart from the other fields so
 * that it can be replaced by an empty one when the report nears its limit. Nothing is written to
 * the report until the size is settled.
 */
#include "interpreter/login_report.h"

#include <string>

#include "foundation/json_helper.h"
#include "interpreter/script_http_transport.h"

namespace QV {

namespace {

// `text` with the secrets hidden, escaped for a JSON string.
std::string Escaped(const QvString& text, const SecretMasker& secrets)
{
    // Masking must come first. Escaping would turn a secret such as a"b into a\"b, which the
    // masker's raw spelling no longer matches.
    QvString out = secrets.Masked(text);
    JSONHelper().EscapeControlCharacters(out);
    return std::string(out.View());
}

void AppendHeaders(std::string& out, const LoginReport::HeaderMap& headers, const SecretMasker& secrets)
{
    QvMapPosition position = headers.GetStartPosition();
    QvString name;
    QvString value;
    bool first = true;
    while (headers.GetNext(position, name, value)) {
        if (!first) {
            out += ",";
        }
        first = false;
        // The value is replaced whole, so a credential is hidden even if the masker does not know
        // it as a secret.
        QvString const shown = SecretMasker::IsCredentialHeader(name) ? QvString(SecretMasker::kMask) : value;
        out += "\"" + Escaped(name, secrets) + "\" : \"" + Escaped(shown, secrets) + "\"";
    }
}

}  // namespace

void LoginReport::GenerateJSONReport(const char* method, const HeaderMap& requestHeaders,
                                     const QvString& url, const PostVariableList& postVariables,
                                     int result, int status, const HeaderMap& responseHeaders,
                                     const QvString& document, const SecretMasker& secrets,
                                     QvString& report)
{
    // Ends with a comma because the method field follows in every record; `out` in turn ends with
    // the closing brace.
    std::string page = "\"document\" : \"" + Escaped(document, secrets) + "\",";
    std::string out;
    out += "\"method\" : \"" + Escaped(QvString(method), secrets) + "\",";
    out += "\"requestheaders\" : { ";
    AppendHeaders(out, requestHeaders, secrets);
    out += "},";
    if (status > 0) {
        out += "\"httpstatus\" : " + std::to_string(status) + ",";
    }
    out += "\"headers\" : { ";
    AppendHeaders(out, responseHeaders, secrets);
    out += "},";
    if (!postVariables.IsEmpty()) {
        QvString form;
        InterpreterHttp::PostVariableMapToString(postVariables, form);
        out += "\"postVars\" : \"" + Escaped(form, secrets) + "\",";
    }
    out += "\"url\" : \"" + Escaped(url, secrets) + "\"";
    // Failure codes have the top bit set and are negative as int, as 0xD0020002 is. The name comes
    // from a fixed table, so it needs no escaping.
    if (result < 0) {
        out += ",\"error\" : \"";
        out += GetHttpErrStrFromQVRESULT(result);
        out += "\"";
    }
    out += "}";

    // A server's pages must not grow the report without bound: past the limit a record goes
    // without its page, and one that does not fit even so is left out.
    size_t const separator = report.GetLength() != 0 ? 1 : 0;
    auto fits = [&](const std::string& text) {
        // The 1 is the opening brace. With a report of 16,777,000 bytes, a page of 500 and other
        // fields of 150, the sum 16,777,652 exceeds 16,777,216; the 16-byte empty page brings it
        // to 16,777,168, which fits.
        return report.GetLength() + separator + 1 + text.size() + out.size() <= kMaxReportBytes;
    };
    if (!fits(page)) {
        page = "\"document\" : \"\",";
        if (!fits(page)) {
            // The report is untouched at this point, so dropping a record leaves no stray comma
            // behind.
            return;
        }
    }
    std::string record = separator != 0 ? "," : "";
    record += "{";
    record += page;
    record += out;
    report += record.c_str();
}

const char* LoginReport::GetHttpErrStrFromQVRESULT(int result)
{
    // The cast lets the signed result match labels above the int range. The success name can come
    // only from a direct call, since a record asks for a name only when the result is negative.
    switch (static_cast<uint32_t>(result)) {
    case 0x50020000u: return "HttpErrorSuccess";
    case 0xD0020001u: return "HttpErrorUnknown";
    case 0xD0020002u: return "HttpErrorInternetTimeout";
    case 0xD0020003u: return "HttpErrorInitFailed";
    case 0xD0020004u: return "HttpErrorInvalidUrl";
    case 0xD0020005u: return "HttpErrorNameNotResolved";
    case 0xD0020006u: return "HttpErrorInvalidCredentials";
    case 0xD0020007u: return "HttpErrorSecInvalidCertCn";
    case 0xD0022718u: return "HttpErrorSecInvalidCertDate";
    case 0xD0022719u: return "HttpErrorSecReqClientAuthCert";
    case 0xD002271Au: return "HttpErrorSecInvalidCertCA";
    case 0xD002271Bu: return "HttpErrorSecCertRevFailed";
    case 0xD002271Cu: return "HttpErrorSecCertRevoked";
    case 0xD002271Du: return "HttpErrorSecCertErrorGeneral";
    case 0xD002271Eu: return "HttpErrorSecGeneral";
    case 0xD002271Fu: return "HttpErrorConnectionAborted";
    case 0xD0022720u: return "HttpErrorGeneralFailure";
    case 0xD0022721u: return "HttpErrorOperationCancelled";
    default: return "HttpErrorUnknown";
    }
}

}  // namespace QV

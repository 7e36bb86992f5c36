/*
 * Turns the raw bytes of a GET or POST head into an HttpRequest, and builds the headers and small
 * pages sent back. ParseHttpRequestHead keeps no state between calls: the caller passes the bytes
 * from the start of the head again as more arrive, and gets NeedMore until the blank line is
 * there. It finds the end of the head, checks the request line, then walks the header lines and
 * hands their values to the small parsers above it. The reply builders return finished text with
 * Content-Length taken from the body, except FormatHttpResponseHeader, which gets the length from
 * its caller.
 */
#include "testlib/http_request.h"

#include "testlib/page_text.h"

#include <strings.h>

#include <cctype>

namespace Trevanta {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test comes first because a string_view has no terminating zero to stop strncasecmp
    // at its end.
    return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    // Written as a sum because text.size() - word.size() would wrap around when the word is longer
    // than the text.
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
    }
    return false;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The blank line ending a head: CR LF CR LF or LF LF; npos when not there yet. `*length` gets the
// head's length with the blank line.
size_t FindHeadEnd(std::string_view received, size_t* length) {
    for (size_t i = 0; i < received.size(); ++i) {
        if (received[i] != '\n') continue;
        if (i + 1 < received.size() && received[i + 1] == '\n') {
            *length = i + 2;
            // The index is that of the last line's LF, so a CR before it stays in the head and is
            // stripped later. For "GET / HTTP/1.0" CR LF CR LF this returns 15 and the length is
            // 18.
            return i;
        }
        if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') {
            *length = i + 3;
            return i;
        }
    }
    return std::string_view::npos;
}

// Dotted IPv4 text to host order; 0 when it is not four octets.
uint32_t ParseForwardedAddress(std::string_view text) {
    uint32_t address = 0;
    int octets = 0, digits = 0;
    uint32_t octet = 0;
    for (char c : text) {
        if (c == ',') break;
        if (c >= '0' && c <= '9') {
            octet = octet * 10 + static_cast<uint32_t>(c - '0');
            // Tested at each digit, so the octet never grows past four digits before it is
            // refused.
            if (++digits > 3 || octet > 255) return 0;
        } else if (c == '.') {
            if (digits == 0 || octets == 3) return 0;
            address = (address << 8) | octet;
            ++octets;
            octet = 0;
            digits = 0;
        } else if (c != ' ' && c != '\t') {
            return 0;
        }
    }
    if (octets != 3 || digits == 0) return 0;
    return (address << 8) | octet;
}

// The value of "uid=" in a Cookie header, at most kMaxUidCookie characters.
std::string CookieUid(std::string_view value) {
    size_t pos = 0;
    while (pos < value.size()) {
        size_t end = value.find(';', pos);
        if (end == std::string_view::npos) end = value.size();
        std::string_view pair = Trim(value.substr(pos, end - pos));
        // Compared from the start of the trimmed pair, so "myuid=7" does not match; substr
        // shortens itself for a pair under four characters.
        if (pair.substr(0, 4) == "uid=") {
            std::string_view uid = pair.substr(4);
            size_t n = 0;
            while (n < uid.size() && n < kMaxUidCookie && !isspace(static_cast<unsigned char>(uid[n]))) ++n;
            return std::string(uid.substr(0, n));
        }
        // After the last pair this is one past the size, which ends the loop.
        pos = end + 1;
    }
    return {};
}

bool ParseContentLength(std::string_view value, size_t* out) {
    value = Trim(value);
    // Nine digits reach at most 999999999, which fits even a 32-bit size_t, so the sum below
    // cannot overflow.
    if (value.empty() || value.size() > 9) return false;
    size_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    *out = n;
    return true;
}

std::string WithoutControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // dropped as control bytes.
        auto const u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

}  // namespace

int FindHeaderType(std::string_view text) {
    if (text.substr(0, 3) == "GET") return 0;
    if (text.substr(0, 4) == "POST") return 1;
    return 2;
}

HeadParse ParseHttpRequestHead(std::string_view received, HttpRequest* request, size_t maxBody) {
    // The method decides before the head is whole, so a stray protocol is dropped at once.
    if (received.size() >= 4 || received.find_first_of(" \r\n") != std::string_view::npos) {
        // Four bytes are enough to tell "POST"; a shorter text is judged only once a blank or line
        // end shows that the word is over. "PO" alone therefore goes on to NeedMore.
        if (FindHeaderType(received) == 2) return HeadParse::Unsupported;
    }
    size_t headLength = 0;
    size_t const end = FindHeadEnd(received, &headLength);
    if (end == std::string_view::npos) {
        // With kMaxRequestHead bytes in and no blank line, the head can no longer fit, so waiting
        // would only let the caller's buffer grow.
        return received.size() >= kMaxRequestHead ? HeadParse::BadRequest : HeadParse::NeedMore;
    }
    // One read may bring a long head whole, past the test above. The head's own length is
    // compared, since body bytes may already follow it in the buffer.
    if (headLength > kMaxRequestHead) return HeadParse::BadRequest;
    std::string_view head = received.substr(0, end);

    // Filled locally and moved out at the end, so `*request` is unchanged for any result but
    // Complete.
    HttpRequest r;
    r.headLength = headLength;
    // A head that has its line end has passed the type test above, so what is not GET here is
    // POST.
    r.method = FindHeaderType(head) == 0 ? HttpMethod::Get : HttpMethod::Post;
    size_t lineEnd = head.find('\n');
    std::string_view line = head.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t const blank = line.find(' ');
    if (blank == std::string_view::npos) return HeadParse::BadRequest;
    std::string_view target = line.substr(blank + 1);
    size_t const targetEnd = target.find(' ');
    target = target.substr(0, targetEnd);
    if (target.empty() || target.front() != '/') return HeadParse::BadRequest;
    for (char c : target) {
        auto const u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7F) return HeadParse::BadRequest;
    }
    // This pass also covers what follows the target. Blanks are allowed here, so the limit is 0x20
    // where the target's was 0x21.
    for (char c : line) {
        auto const u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return HeadParse::BadRequest;
    }
    r.path = std::string(target.substr(1));
    // The version starts after the blank behind the target: for "GET /a HTTP/1.1", 3 + 1 + 2 + 1 =
    // 7. It must match exactly, so trailing text leaves http11 false.
    r.http11 = targetEnd != std::string_view::npos && line.substr(blank + 1 + targetEnd + 1) == "HTTP/1.1";

    bool sawLength = false, sawTransferEncoding = false;
    // lineEnd is the LF that closed the previous line; it is npos at once when the head is a
    // request line alone.
    while (lineEnd != std::string_view::npos) {
        size_t const start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        line = head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t const colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view const name = Trim(line.substr(0, colon));
        std::string_view const value = Trim(line.substr(colon + 1));
        // The size test turns the prefix comparison into equality without regard to case; the
        // branches below work the same way.
        if (name.size() == 10 && StartsWithNoCase(name, "connection")) {
            if (ContainsNoCase(value, "keep-alive")) r.keepAlive = true;
        } else if (name.size() == 14 && StartsWithNoCase(name, "content-length")) {
            size_t length = 0;
            // A second Content-Length is refused even when it repeats the first, so the end of the
            // body is never a matter of choice.
            if (sawLength || !ParseContentLength(value, &length) || length > maxBody) return HeadParse::BadRequest;
            sawLength = true;
            r.contentLength = length;
        } else if (name.size() == 17 && StartsWithNoCase(name, "transfer-encoding")) {
            // Only noted here, so a bad Content-Length further down still gives BadRequest rather
            // than LengthRequired.
            sawTransferEncoding = true;
        } else if (name.size() == 6 && StartsWithNoCase(name, "expect")) {
            if (ContainsNoCase(value, "100-continue")) r.expectContinue = true;
        } else if (name.size() == 6 && StartsWithNoCase(name, "cookie")) {
            if (r.uid.empty()) r.uid = CookieUid(value);
        } else if (name.size() == 15 && StartsWithNoCase(name, "x-forwarded-for")) {
            // 0 means nothing usable was found, so a later header of this name is tried if the
            // first did not parse.
            if (r.forwardedFor == 0) r.forwardedFor = ParseForwardedAddress(value);
        }
    }
    if (sawTransferEncoding) return HeadParse::LengthRequired;
    if (r.method == HttpMethod::Get) r.contentLength = 0;
    *request = std::move(r);
    return HeadParse::Complete;
}

const char* ContentTypeForFileName(std::string_view fileName) {
    size_t const dot = fileName.find('.');
    if (dot == std::string_view::npos) return "text/html";
    std::string_view const ext = fileName.substr(dot + 1);
    static constexpr struct {
        const char* prefix;
        const char* type;
    } kTypes[] = {{"txt", "text/plain"},
                  {"gif", "image/gif"},
                  {"wav", "audio/wav"},
                  {"jpg", "image/jpeg"},
                  {"jar", "application/java-archive"},
                  {"js", "application/x-javascript"},
                  {"swf", "application/x-shockwave-flash"},
                  {"png", "image/png"},
                  {"css", "text/css"}};
    for (auto const& t : kTypes) {
        // A prefix match lets text behind the extension pass, as in "css?v=2"; upper-case
        // extensions fall through to text/html.
        if (ext.substr(0, std::char_traits<char>::length(t.prefix)) == t.prefix) return t.type;
    }
    return "text/html";
}

// `fileName` serves only to choose the type, and the body is left for the caller to append.
std::string FormatHttpResponseHeader(std::string_view statusLine, std::string_view fileName, size_t length) {
    std::string header;
    header.reserve(160);
    header.append(statusLine);
    header += "Server: Trevanta\r\nCache-control: no-cache\r\nContent-Type: ";
    header += ContentTypeForFileName(fileName);
    header += "\r\nContent-Length: ";
    header += std::to_string(length);
    header += "\r\n\r\n";
    return header;
}

std::string BuildRedirectReply(std::string_view host, std::string_view path1, std::string_view path2,
                               std::string_view uidCookie) {
    std::string location;
    // With an empty host the location is relative: path1 "a" and path2 "b" give "/a/b".
    if (!host.empty()) location += "http://" + WithoutControlBytes(host);
    if (!path1.empty()) location += "/" + WithoutControlBytes(path1);
    if (!path2.empty()) location += "/" + WithoutControlBytes(path2);
    // Escaping is for the page alone; the Location header carries the text unescaped. The length
    // below is taken from the escaped body.
    std::string const body = "<html><body>Redirecting to " + HtmlEscape(location) + "</body></html>";
    std::string reply = "HTTP/1.1 302 Found\r\nServer: Trevanta\r\nLocation: " + location +
                        "\r\nContent-Type: text/html\r\n";
    if (!uidCookie.empty()) reply += SetCookieLine(uidCookie);
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return reply;
}

std::string SetCookieLine(std::string_view uid) {
    // HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending
    // it with cross-site requests.
    return "Set-Cookie: uid=" + WithoutControlBytes(uid) + "; HttpOnly; SameSite=Strict; Path=/\r\n";
}

std::string BuildClosingReply(std::string_view status) {
    std::string const body = "<html><body><h1>" + std::string(status) + "</h1></body></html>";
    std::string reply = FormatHttpResponseHeader("HTTP/1.1 " + std::string(status) + "\r\n", "page.html", body.size());
    // The header ends in two CR LF pairs; inserting before the last one adds a header line ahead
    // of the blank line.
    reply.insert(reply.size() - 2, "Connection: close\r\n");
    return reply + body;
}

std::string BuildBadRequestReply() { return BuildClosingReply("400 Bad Request"); }

const std::string& NotFoundPageBody() {
    // Built once at the first call, so the returned reference stays good for later calls and other
    // threads.
    static const std::string kBody =
        "<html><head><title>Corvane HTTP Server</title></head><body>\r\n"
        "<h1>HTTP 1.0 404 Error. File Not Found</h1>\r\n"
        "<p>The requested URL was not found on this server.</p>\r\n"
        "<hr><address>Trevanta agent web server</address>\r\n"
        "</body></html>\r\n";
    return kBody;
}

// The result points into the caller's text and must not outlive it. "velora/admin?x=1" gives
// "velora/admin".
std::string_view PagePathOf(std::string_view path) {
    size_t const cut = path.find_first_of("?&;");
    return cut == std::string_view::npos ? path : path.substr(0, cut);
}

}  // namespace Trevanta

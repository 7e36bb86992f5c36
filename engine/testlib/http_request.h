#pragma once
// The agent web server's request reader and reply builders: pure code over bytes, so the
// server thread, the tests and the fuzz target share them. Nothing here touches a socket, a
// clock or a lock; every function is reentrant.
//
// A request head is at most kMaxRequestHead bytes and a body at most kMaxRequestBody bytes:
// whatever a peer sends, a session never holds more than their sum.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Trevanta {

constexpr size_t kMaxRequestHead = 8 * 1024;
constexpr size_t kMaxRequestBody = 64 * 1024;
constexpr size_t kMaxUidCookie = 32;

enum class HttpMethod { Get, Post, Other };

struct HttpRequest {
    HttpMethod method = HttpMethod::Other;
    // The request target without its leading "/" (so "velora/admin?x=1"), cut at the first blank.
    std::string path;
    bool keepAlive = false;         // the request asked for "keep-alive"
    std::string uid;                // the "uid" cookie, at most kMaxUidCookie characters
    uint32_t forwardedFor = 0;      // the first X-Forwarded-For address (host order), 0 when none
    size_t contentLength = 0;
    size_t headLength = 0;          // bytes of the head, its blank line included
    bool expectContinue = false;    // "Expect: 100-continue": the client waits before its body
    bool http11 = false;            // the request line names HTTP/1.1: it may be answered in chunks
};

enum class HeadParse {
    NeedMore,     // no blank line yet and the head is still within bounds
    Complete,     // `request` is filled; the body (contentLength bytes) follows headLength
    BadRequest,   // answer "400 Bad Request" and close
    // A body framed by Transfer-Encoding (chunked): no length to read it by, and its framing
    // must never be taken for the next request. Answer "411 Length Required" and close.
    LengthRequired,
    Unsupported,  // neither GET nor POST: close without a reply
};

// Reads a request head from the bytes received so far. A target holding a byte below 0x21 or
// 0x7F, a head over kMaxRequestHead bytes, a Content-Length that is not 1 to 9 decimal digits
// or is over `maxBody` (two Content-Length headers too) are bad requests. A caller that streams
// the body on (a relay, an upload) gives its own bound.
HeadParse ParseHttpRequestHead(std::string_view received, HttpRequest* request, size_t maxBody = kMaxRequestBody);

// "GET" 0, "POST" 1, anything else 2, by how the text begins.
int FindHeaderType(std::string_view text);

// The MIME type chosen by the text after the first "." of the file name.
const char* ContentTypeForFileName(std::string_view fileName);

// Status line, "Server:", "Cache-control:", "Content-Type:", "Content-Length:" and the blank
// line; `statusLine` ends in CR LF.
std::string FormatHttpResponseHeader(std::string_view statusLine, std::string_view fileName, size_t length);

// A "302 Found" reply with body to "http://host/path1/path2" (parts left out when empty), and
// "Set-Cookie: uid=<uidCookie>; HttpOnly; SameSite=Strict; Path=/" when a cookie is given. Bytes
// below 0x20 and 0x7F are dropped from the location and the cookie, so no header can be split.
std::string BuildRedirectReply(std::string_view host, std::string_view path1, std::string_view path2,
                               std::string_view uidCookie);

// "Set-Cookie: uid=<key>; HttpOnly; SameSite=Strict; Path=/" and CR LF (control bytes dropped).
std::string SetCookieLine(std::string_view uid);

// A refusal that closes the connection: `status` such as "411 Length Required" in the status
// line, "Connection: close", and a small page naming it.
std::string BuildClosingReply(std::string_view status);
// The "400 Bad Request" reply (it closes the connection).
std::string BuildBadRequestReply();

// The body of the not-found page.
const std::string& NotFoundPageBody();

// The path up to (not including) the first "?", "&" or ";".
std::string_view PagePathOf(std::string_view path);

}  // namespace Trevanta

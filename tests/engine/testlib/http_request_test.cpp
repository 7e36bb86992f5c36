// The web server's request reader and reply builders, over bytes.
#include <gtest/gtest.h>

#include <string>

#include "testlib/file_node.h"
#include "testlib/http_request.h"

using namespace Trevanta;

namespace {

// Each row gives the parser one buffer and holds its verdict. NeedMore is kept for bytes that may
// still grow into a good request: "GE" can become GET, while "DELETE /x" is refused without
// waiting for its blank line.
TEST(AgentWebServer, RequestHeadTable) {
    struct Case {
        const char* what;
        // A std::string, since a plain C string would end at the NUL that one row carries; that
        // row passes its byte count for the same reason. The DEL row splits its literal because
        // "\x7fb" would be read as one longer hex escape.
        std::string bytes;
        // The size rows matter as much as the syntax rows. 4294967297 is 2^32 + 1, which would
        // wrap to 1 in 32 bits, and the unfinished head of 8219 bytes must fail, or a client that
        // never sends the blank line would stay at NeedMore.
        HeadParse expected;
    } const cases[] = {
        {"plain GET", "GET /velora/admin HTTP/1.1\r\nHost: x\r\n\r\n", HeadParse::Complete},
        {"bare LF lines", "GET / HTTP/1.0\n\n", HeadParse::Complete},
        {"head not complete", "GET /velora/admin HTTP/1.1\r\nHost: x\r\n", HeadParse::NeedMore},
        {"method not complete", "GE", HeadParse::NeedMore},
        {"other method", "PUT / HTTP/1.1\r\n\r\n", HeadParse::Unsupported},
        {"other method, early", "DELETE /x", HeadParse::Unsupported},
        {"tab in target", "GET /a\tb HTTP/1.1\r\n\r\n", HeadParse::BadRequest},
        {"DEL in target", std::string("GET /a\x7f" "b HTTP/1.1\r\n\r\n"), HeadParse::BadRequest},
        {"NUL in target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22), HeadParse::BadRequest},
        {"CR inside the request line", "GET /a HTTP/1.1\rX\r\n\r\n", HeadParse::BadRequest},
        {"target without slash", "GET velora HTTP/1.1\r\n\r\n", HeadParse::BadRequest},
        {"length with a sign", "POST /x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", HeadParse::BadRequest},
        {"length of ten digits", "POST /x HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\n", HeadParse::BadRequest},
        {"length over the body bound", "POST /x HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", HeadParse::BadRequest},
        {"two lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", HeadParse::BadRequest},
        {"chunked body", "POST /x HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", HeadParse::LengthRequired},
        {"chunked beside a length", "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
         HeadParse::LengthRequired},
        {"head over 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", HeadParse::BadRequest},
        {"unfinished head at 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(8200, 'a'), HeadParse::BadRequest},
    };
    for (auto const& c : cases) {
        HttpRequest request;
        EXPECT_EQ(ParseHttpRequestHead(c.bytes, &request), c.expected) << c.what;
    }
}

TEST(AgentWebServer, RequestHeadFields) {
    HttpRequest r;
    std::string const text =
        "POST /velora/config/server?x=1 HTTP/1.1\r\nconnection: Keep-Alive\r\nCOOKIE: a=b; uid=" +
        std::string(40, 'k') + "\r\nX-Forwarded-For: 10.1.2.3, 10.9.9.9\r\nContent-Length: 5\r\n\r\nhello";
    ASSERT_EQ(ParseHttpRequestHead(text, &r), HeadParse::Complete);
    EXPECT_EQ(r.method, HttpMethod::Post);
    // The leading slash is dropped and the query stays in the path.
    EXPECT_EQ(r.path, "velora/config/server?x=1");
    EXPECT_TRUE(r.keepAlive);
    EXPECT_EQ(r.uid, std::string(32, 'k'));  // at most 32 characters are kept
    EXPECT_EQ(r.forwardedFor, 0x0A010203u);   // the first address of the list
    EXPECT_EQ(r.contentLength, 5u);
    // headLength counts the blank line too, so it is the offset of the first body byte.
    EXPECT_EQ(text.substr(r.headLength), "hello");

    // "uid=" or "keep-alive" elsewhere than in their headers mean nothing.
    ASSERT_EQ(ParseHttpRequestHead("GET /x?uid=abc&keep-alive HTTP/1.1\r\nX-Note: uid=zz\r\n\r\n", &r),
              HeadParse::Complete);
    // r still held the 32-character uid and the keep-alive of the request before, so these two
    // lines also require each parse to clear old fields.
    EXPECT_TRUE(r.uid.empty());
    EXPECT_FALSE(r.keepAlive);

    // Only an HTTP/1.1 request line may be answered in chunks.
    struct Version {
        const char* line;
        bool http11;
    } const versions[] = {{"GET /a HTTP/1.1", true}, {"GET /a HTTP/1.0", false}, {"GET /a", false},
                          {"GET /a HTTP/1.1x", false}};
    // Every version line parses as Complete, even with no version or with "HTTP/1.1x"; only the
    // flag differs. Since r is reused, the true from the first row must be cleared by the second.
    for (auto const& v : versions) {
        ASSERT_EQ(ParseHttpRequestHead(std::string(v.line) + "\r\n\r\n", &r), HeadParse::Complete) << v.line;
        EXPECT_EQ(r.http11, v.http11) << v.line;
    }
}

// The type follows the extension, and a name without one falls back to text/html.
TEST(AgentWebServer, ResponseHeaderTypes) {
    struct Case {
        const char* name;
        const char* type;
    } const cases[] = {{"a.txt", "text/plain"},       {"logo.gif", "image/gif"},
                       {"x.jar", "application/java-archive"}, {"x.js", "application/x-javascript"},
                       {"x.png", "image/png"},        {"page.html", "text/html"},
                       {"noext", "text/html"},        {"styles_act.css", "text/css"},
                       {"a.jpg", "image/jpeg"},       {"a.wav", "audio/wav"}};
    for (auto const& c : cases) {
        std::string const h = FormatHttpResponseHeader("HTTP/1.1 200 OK\r\n", c.name, 12);
        EXPECT_NE(h.find(std::string("Content-Type: ") + c.type + "\r\n"), std::string::npos) << c.name;
        // The double line end requires the length to be the last header, with the body right after
        // it.
        EXPECT_NE(h.find("Content-Length: 12\r\n\r\n"), std::string::npos);
    }
}

// Line breaks are removed from the host, page and uid rather than the reply being refused, so the
// injected text survives only inside the value it came in.
TEST(AgentWebServer, RedirectNeverSplitsHeaders) {
    std::string const r = BuildRedirectReply("127.0.0.1\r\nX-Evil: 1", "velora", "a\nb<i>", "k\r\nSet-Cookie: x=1");
    EXPECT_EQ(r.find("\r\nX-Evil"), std::string::npos);
    EXPECT_NE(r.find("Location: http://127.0.0.1X-Evil: 1/velora/ab<i>\r\n"), std::string::npos);
    EXPECT_NE(r.find("Set-Cookie: uid=kSet-Cookie: x=1; HttpOnly; SameSite=Strict; Path=/\r\n"), std::string::npos);
    // The body is HTML, so the page name is escaped here, while the Location header above carries
    // the same "<i>" as it is.
    EXPECT_NE(r.find("Redirecting to http://127.0.0.1X-Evil: 1/velora/ab&lt;i&gt;"), std::string::npos);
    // An empty uid leaves the whole cookie header out.
    EXPECT_EQ(BuildRedirectReply("", "velora", "admin", "").find("Set-Cookie"), std::string::npos);
}

// The lookup drops the query and a trailing slash, then compares the last path segment without
// regard to case. "velora/index.html/?q" thus comes down to "index.html", while a longer or
// shorter name finds nothing.
TEST(AgentWebServer, FileNodeLookupComparesWholeName) {
    FileNodeList list;
    FileNodeCreate(&list, "index.html", 10);
    FileNodeCreate(&list, "Speed.JAR", 10);
    struct Case {
        const char* path;
        const char* found;  // null: none
    } const cases[] = {{"velora/index.html", "index.html"},   {"velora/INDEX.HTML?x=1", "index.html"},
                       {"velora/index.html.bak", nullptr},     {"velora/index.htm", nullptr},
                       {"a/b/speed.jar", "Speed.JAR"},         {"velora/", nullptr},
                       {"velora/index.html/?q", "index.html"}, {"", nullptr}};
    for (auto const& c : cases) {
        FileNodeRef const node = FileNodeFindFile(list, c.path);
        if (c.found) {
            // ASSERT rather than EXPECT, because the next line dereferences the node.
            ASSERT_TRUE(node) << c.path;
            EXPECT_EQ(node->name, c.found) << c.path;
        } else {
            EXPECT_FALSE(node) << c.path;
        }
    }
    // Writes stop at the capacity.
    EXPECT_EQ(FileNodeWrite(list[0].get(), "0123456789abc", 13), 10u);
    // The write before took 10 of its 13 bytes and filled the node. Writes append, so nothing more
    // fits and the count returned is 0.
    EXPECT_EQ(FileNodeWrite(list[0].get(), "x", 1), 0u);
    DeleteFileNode(&list, list[0].get());
    EXPECT_FALSE(FileNodeFindFile(list, "index.html"));
}

}  // namespace

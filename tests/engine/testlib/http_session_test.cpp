// The HTTP reply parser on its own: the same reply in any split gives the same result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testlib/http_session.h"

using namespace Trevanta;

namespace {

// Equality covers the number of callback calls too, so a body delivered in pieces fails the
// comparison even when its bytes add up.
struct Result {
    int status = 0;
    std::string body;
    int calls = 0;
    bool operator==(const Result& o) const { return status == o.status && body == o.body && calls == o.calls; }
};

// The context pointer is the Result that Parse passed in; returning the full length reports every
// byte as taken.
int Keep(const char* bytes, int length, void* context, HttpSession*) {
    auto* r = static_cast<Result*>(context);
    r->body.append(bytes, static_cast<size_t>(length));
    ++r->calls;
    return length;
}

// Feeds the reply as three pieces, [0, cutA), [cutA, cutB) and [cutB, end), so it needs cutA <=
// cutB <= reply.size(); equal cuts make an empty piece.
Result Parse(const std::string& reply, size_t cutA, size_t cutB, bool closeAtEnd) {
    Result r;
    HttpSession* s = NewHTTPSession(Keep, &r, true);
    HttpProcessData(s, reply.data(), static_cast<int>(cutA));
    HttpProcessData(s, reply.data() + cutA, static_cast<int>(cutB - cutA));
    HttpProcessData(s, reply.data() + cutB, static_cast<int>(reply.size() - cutB));
    // Comes after the last piece, because a reply without a length has its body ended only by the
    // close.
    if (closeAtEnd) HttpPeerClosed(s);
    // Read before the session is deleted.
    r.status = HttpResultStatus(s);
    DeleteHTTPSession(s);
    return r;
}

}  // namespace

TEST(HttpReplyParser, AnySplitGivesTheSameResult) {
    struct Case {
        const char* what;
        std::string reply;
        bool close;
        // Status 0 with no calls is what a malformed or truncated reply must give; the 500 row
        // keeps its status but delivers no body.
        Result want;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\ncontent-LENGTH: 5\r\n\r\nhello", false, {200, "hello", 1}},
        {"interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", false,
         {201, "ok", 1}},
        {"chunked", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", false, {200, "abc", 1}},
        {"no length, closed", "HTTP/1.1 200 OK\r\n\r\nuntil close", true, {200, "until close", 1}},
        {"empty 204", "HTTP/1.1 204 No Content\r\n\r\n", false, {204, "", 0}},
        {"failure body withheld", "HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad", false, {500, "", 0}},
        {"chunk size too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\nx", true, {0, "", 0}},
        {"chunk data not ended", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", true, {0, "", 0}},
        {"body cut by close", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, {0, "", 0}},
    };
    for (const Case& c : cases) {
        for (size_t a = 0; a <= c.reply.size(); ++a) {
            // Starting at a includes the empty middle piece; with 10 bytes and a = 4, b takes 4, 7
            // and 10.
            for (size_t b = a; b <= c.reply.size(); b += 3) {
                EXPECT_EQ(Parse(c.reply, a, b, c.close), c.want) << c.what << " cut at " << a << "," << b;
            }
        }
    }
}

// A header line past 512 bytes keeps its beginning; the reply goes on.
TEST(HttpReplyParser, LongHeaderLineIsCut) {
    std::string reply = "HTTP/1.1 302 Found\r\nLocation: /" + std::string(2000, 'p') + "\r\nContent-Length: 0\r\n\r\n";
    Result r;
    HttpSession* s = NewHTTPSession(Keep, &r, true);
    EXPECT_TRUE(HttpProcessData(s, reply.data(), static_cast<int>(reply.size())));
    EXPECT_EQ(HttpResultStatus(s), 302);
    // The limit counts the header name too: with 512, the 10 characters of "Location: " leave 502
    // of the 2001-character value.
    EXPECT_EQ(s->location.size(), kMaxHeaderLine - strlen("Location: "));
    DeleteHTTPSession(s);
}

// test-label: threads
// The library's HTTP client against loopback servers: the test-server kit, its proxy, and a raw
// server that sends scripted bytes (cut, stalled, reset, lying) and records requests verbatim.
#include <gtest/gtest.h>

#include "jammed_listener.h"
#include "library_fixture.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "scripted_reply.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/sockets.h"
#include "testserver/raw_reply_server.h"
#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

using namespace Trevanta;
using QVTest::RawEnd;
using QVTest::RawHttpReply;
using QVTest::RawPiece;
using QVTest::RawReplyServer;
using QVTest::RawScript;

namespace {

struct Received {
    std::string body;
    int calls = 0;
};

int Collect(const char* bytes, int length, void* context, HttpSession*) {
    auto* r = static_cast<Received*>(context);
    r->body.append(bytes, static_cast<size_t>(length));
    ++r->calls;
    return length;
}

// The POST's reply goes where the request's extra pointer says (its context is the section's).
int CollectExtra(const char* bytes, int length, void*, HttpSession* session) {
    return Collect(bytes, length, session->extra, session);
}

RawScript Script(const std::string& bytes, RawEnd end = RawEnd::Close) {
    RawScript s;
    s.pieces.push_back({bytes, 0});
    s.end = end;
    return s;
}

std::string GoldenGet(const std::string& target, const std::string& host, const std::string& auth = "") {
    return "GET " + target + " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: Mozilla/4.0\r\nHost: " +
           host + "\r\n" + auth + "\r\n";
}

class HttpClientTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ASSERT_TRUE(raw_.Start());
    }
    void Configure(const std::string& user, const std::string& password, const std::string& proxy = "",
                   int proxyPort = 0) {
        AgentConfigRecord r = HBRAGetConfig();
        r.SetText(cfg::kAuthUser, cfg::kAuthWidth, user);
        r.SetText(cfg::kAuthPassword, cfg::kAuthWidth, password);
        r.SetText(cfg::kProxyServer, cfg::kProxyWidth, proxy);
        r.SetU16(cfg::kProxyPort, static_cast<uint16_t>(proxyPort));
        ASSERT_TRUE(HBRAUpdateCfg(r));
    }
    int Get(const std::string& path, Received* r, HttpSessionInfo* info = nullptr) {
        return HttpGetWithPortOptBuffer("127.0.0.1", raw_.Port(), path.c_str(), Collect, r, true, info, 0);
    }
    RawReplyServer raw_;
};

int SendPieces(SOCK* sock, void* context) {
    auto* pieces = static_cast<std::vector<std::string>*>(context);
    int total = 0;
    for (const std::string& p : *pieces) {
        if (sock) {
            total += SendToSock(sock, p.data(), static_cast<int>(p.size()));
        } else {
            total += static_cast<int>(p.size());
        }
    }
    return total;
}

}  // namespace

TEST_F(HttpClientTest, GoldenGetHeadAndWholeBody) {
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n", "vlsid=5&testid=77")));
    Received r;
    HttpSessionInfo info;
    EXPECT_EQ(Get("velora/VeloraServer/vls", &r, &info), 200);
    ASSERT_EQ(raw_.Requests().size(), 1u);
    EXPECT_EQ(raw_.Requests()[0], GoldenGet("/velora/VeloraServer/vls", "127.0.0.1"));
    EXPECT_EQ(r.body, "vlsid=5&testid=77");
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.contentLength, 17);
    EXPECT_GT(info.bytesReceived, 17);
    EXPECT_TRUE(info.complete);
    EXPECT_NE(AuditLogContent().find("Result Code = 200\n"), std::string::npos);
    EXPECT_EQ(HttpGet(("127.0.0.1:" + std::to_string(raw_.Port())).c_str(), "", Collect, &r), 200);
    EXPECT_EQ(raw_.Requests()[1], GoldenGet("/", "127.0.0.1"));
}

// The streamed POST: the head announces exactly the bytes the section callback then sends.
TEST_F(HttpClientTest, GoldenPostHeadAndContentLength) {
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "vlsid=0&testid=77")));
    std::vector<std::string> pieces = {"header=1&", std::string(3000, 'a'), "&eof"};
    Received r;
    EXPECT_EQ(HttpPostWithPort("127.0.0.1", raw_.Port(), "velora/VeloraServer/report", SendPieces, CollectExtra, &pieces, &r),
              200);
    EXPECT_EQ(r.body, "vlsid=0&testid=77");
    ASSERT_EQ(raw_.Requests().size(), 1u);
    const std::string body = pieces[0] + pieces[1] + pieces[2];
    EXPECT_EQ(raw_.Requests()[0],
              "POST /velora/VeloraServer/report HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: "
              "Mozilla/4.0\r\nHost: 127.0.0.1\r\nContent-type: text/plain\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(AuditLogContent().find("Failed to send content"), std::string::npos);
}

TEST_F(HttpClientTest, PostThatSendsLessIsLogged) {
    struct Short {
        static int Section(SOCK* sock, void*) {
            if (!sock) return 10;
            return SendToSock(sock, "12345", 5);
        }
    };
    // The server answers without waiting for the announced body, once the short one is out.
    RawScript s = Script(RawHttpReply("HTTP/1.1 400 Bad", "", ""));
    s.pieces[0].pauseMs = 200;
    s.readRequest = false;
    raw_.SetScript(s);
    HttpPostWithPort("127.0.0.1", raw_.Port(), "/r", Short::Section, nullptr, nullptr, nullptr);
    EXPECT_NE(AuditLogContent().find("Failed to send content [5 of 10]\n"), std::string::npos);
}

// Basic lines: both go out until a challenge type is recorded; then only the matching one.
// The password itself never reaches the audit log.
TEST_F(HttpClientTest, BasicLines) {
    Configure("agent", "pa55word");
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "")));
    const std::string token = QVTest::Base64("agent:pa55word");
    // The recorded type is the process's and has no way back to none: a repeated run starts with
    // the 407 the last run left.
    static bool typeRecorded = false;
    Received r;
    Get("/a", &r);
    EXPECT_EQ(raw_.Requests()[0],
              GoldenGet("/a", "127.0.0.1",
                        typeRecorded ? "Proxy-Authorization: Basic " + token + "\r\n"
                                     : "Authorization: Basic " + token + "\r\nProxy-Authorization: Basic " + token + "\r\n"));
    typeRecorded = true;
    EXPECT_EQ(SetAuthenticationType(401), 1);
    EXPECT_EQ(SetAuthenticationType(401), 0);
    EXPECT_EQ(SetAuthenticationType(500), 0);
    Get("/b", &r);
    EXPECT_EQ(raw_.Requests()[1], GoldenGet("/b", "127.0.0.1", "Authorization: Basic " + token + "\r\n"));
    EXPECT_EQ(SetAuthenticationType(407), 1);
    Get("/c", &r);
    EXPECT_EQ(raw_.Requests()[2], GoldenGet("/c", "127.0.0.1", "Proxy-Authorization: Basic " + token + "\r\n"));
    EXPECT_EQ(AuditLogContent().find("pa55word"), std::string::npos);
    EXPECT_EQ(AuditLogContent().find(token), std::string::npos);
}

// Through the kit's proxy: the request line carries the absolute address, the connection goes
// to the proxy.
TEST_F(HttpClientTest, ThroughTheProxy) {
    QVTest::TestServer origin;
    ASSERT_TRUE(origin.Start());
    origin.SetRoute("/velora/rta/tasks", TestlibTest::Reply("task=1"));
    QVTest::TestProxy proxy;
    ASSERT_TRUE(proxy.Start());
    Configure("", "", "127.0.0.1", proxy.Port());
    Received r;
    EXPECT_EQ(HttpGetWithPort("127.0.0.1", origin.Port(), "velora/rta/tasks", Collect, &r), 200);
    EXPECT_EQ(r.body, "task=1");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target, "http://127.0.0.1:" + std::to_string(origin.Port()) + "/velora/rta/tasks");
    ASSERT_EQ(origin.RequestCount(), 1u);
}

// A redirect to a second server uses the port in the location, and the credentials stay with
// the first one.
TEST_F(HttpClientTest, RedirectToSecondServer) {
    Configure("agent", "pa55word");
    QVTest::TestServer second;
    ASSERT_TRUE(second.Start());
    second.SetRoute("/moved/here", TestlibTest::Reply("arrived"));
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 302 Found",
                                       "Location: http://127.0.0.1:" + std::to_string(second.Port()) + "/moved/here\r\n", "")));
    Received r;
    EXPECT_EQ(Get("/start", &r), 200);
    EXPECT_EQ(r.body, "arrived");
    ASSERT_EQ(second.RequestCount(), 1u);
    EXPECT_FALSE(second.Requests()[0].HasHeader("Authorization"));
    EXPECT_FALSE(second.Requests()[0].HasHeader("Proxy-Authorization"));
    EXPECT_NE(raw_.Requests()[0].find("Authorization: Basic"), std::string::npos);
    EXPECT_NE(AuditLogContent().find("Redirecting to http://127.0.0.1:"), std::string::npos);
}

TEST_F(HttpClientTest, RedirectRules) {
    // A path on the same server (credentials kept: same host and port).
    raw_.QueueScript(Script(RawHttpReply("HTTP/1.1 301 Moved", "Location: /other/page.html\r\n", "")));
    raw_.QueueScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "done")));
    Received r;
    EXPECT_EQ(Get("/first", &r), 200);
    EXPECT_EQ(r.body, "done");
    EXPECT_EQ(raw_.Requests()[1].substr(0, 26), "GET /other/page.html HTTP/");

    // Another scheme ends the redirects: the 3xx is the result, nothing more is sent.
    raw_.QueueScript(Script(RawHttpReply("HTTP/1.1 302 Found", "Location: https://127.0.0.1:1/x\r\n", "")));
    EXPECT_EQ(Get("/tls", &r), 302);
    EXPECT_EQ(raw_.Requests().size(), 3u);

    // The sixth 3xx in a row is returned.
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 302 Found", "Location: /again\r\n", "")));
    EXPECT_EQ(Get("/loop", &r), 302);
    EXPECT_EQ(raw_.Requests().size(), 3u + 6u);
}

// What a whole-body caller never gets: the body of a failure, a cut body, a refused length.
TEST_F(HttpClientTest, BodiesWithheldOrRefused) {
    struct Case {
        const char* what;
        RawScript script;
        int status;
    } cases[] = {
        {"404 with a body", Script(RawHttpReply("HTTP/1.1 404 Not Found", "", "missing page")), 404},
        {"no status line", Script("hello there\r\n\r\nbody"), 0},
        {"lying Content-Length", Script(RawHttpReply("HTTP/1.1 200 OK", "", "short", 100)), 0},
        {"huge Content-Length", Script(RawHttpReply("HTTP/1.1 200 OK", "", "x", 1LL << 40), RawEnd::Hold), 0},
        {"over 1 MiB", Script(RawHttpReply("HTTP/1.1 200 OK", "", "x", 1024 * 1024 + 1), RawEnd::Hold), 0},
        {"reset mid-body", Script(RawHttpReply("HTTP/1.1 200 OK", "", "0123456789", 100), RawEnd::Reset), 0},
        {"garbage status", Script("HTTP/1.1 abc OK\r\n\r\n"), 0},
        {"two lengths", Script("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc"), 0},
    };
    for (const Case& c : cases) {
        raw_.SetScript(c.script);
        Received r;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Get("/x", &r), c.status) << c.what;
        EXPECT_EQ(r.calls, 0) << c.what;
        // A close or a refusal ends the exchange at once, not after the 30 s without data.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
    raw_.Release();
}

// A server that stalls mid-body: the 30 s without data end the exchange (on a fast clock).
TEST_F(HttpClientTest, StallEndsWithoutAStatus) {
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "partial", 50), RawEnd::Hold));
    QVTest::ScaledClock fast(200);
    QVTest::ScopedClock scoped(fast);
    Received r;
    HttpSessionInfo info;
    EXPECT_EQ(Get("/stall", &r, &info), 0);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(info.bodySeen, 7);
    raw_.Release();
}

// A stop ends a GET wherever it waits, within a few of its checks (100 ms apart): a connect that
// a jammed listener keeps under way (10 s otherwise), a reply that never comes (a minute
// otherwise); a stop asked before the request sends nothing. No status comes of a stopped GET.
TEST_F(HttpClientTest, AStopEndsAGetWhereverItWaits) {
    TestlibTest::JammedListener jammed;
    ASSERT_GT(jammed.port(), 0);
    raw_.SetScript(Script("", RawEnd::Hold));
    struct Case {
        const char* what;
        bool toJammed;
        bool stoppedBefore;
    } const cases[] = {
        {"connect under way", true, false},
        {"reply awaited", false, false},
        {"stopped before the request", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t connectionsBefore = raw_.Connections();
        std::atomic<bool> stop{c.stoppedBefore};
        std::atomic<int64_t> stoppedAt{0};
        std::thread stopper([&] {
            if (c.stoppedBefore) return;
            // The request is under way: its connect has been tried (a jammed one stays so) or
            // its head has reached the server.
            if (c.toJammed)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            else
                raw_.WaitForRequests(connectionsBefore + 1, 5000);
            stoppedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            stop = true;
        });
        Received r;
        const int status = HttpGetWithPortOptBuffer("127.0.0.1", c.toJammed ? jammed.port() : raw_.Port(), "/held",
                                                    Collect, &r, true, nullptr, 0, [&] { return stop.load(); });
        const auto returned = std::chrono::steady_clock::now();
        stopper.join();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(r.calls, 0);
        if (c.stoppedBefore) {
            EXPECT_EQ(raw_.Connections(), connectionsBefore);
        } else {
            const auto since = returned - std::chrono::steady_clock::time_point(
                                              std::chrono::steady_clock::duration(stoppedAt.load()));
            EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), 500);
        }
    }
    raw_.Release();
}

TEST_F(HttpClientTest, ChunkedCloseDelimitedAndLongHeaders) {
    RawScript chunked;
    chunked.pieces = {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhel", 0},
                      {"lo\r\n7;ext=1\r\n, world\r\n0\r\nX-Trailer: 1\r\n", 20},
                      {"\r\n", 20}};
    raw_.QueueScript(chunked);
    Received r;
    EXPECT_EQ(Get("/chunked", &r), 200);
    EXPECT_EQ(r.body, "hello, world");

    raw_.QueueScript(Script("HTTP/1.1 200 OK\r\nconnection: close\r\n\r\nuntil the end"));
    Received closed;
    EXPECT_EQ(Get("/close", &closed), 200);
    EXPECT_EQ(closed.body, "until the end");

    raw_.QueueScript(Script(RawHttpReply("HTTP/1.1 200 OK", "X-Long: " + std::string(10 * 1024, 'L') + "\r\n", "after")));
    Received longHeader;
    EXPECT_EQ(Get("/long", &longHeader), 200);
    EXPECT_EQ(longHeader.body, "after");

    raw_.QueueScript(Script("HTTP/1.1 200 OK\r\n" + std::string(70 * 1024, 'H') + "\r\n\r\n"));
    Received tooMuch;
    EXPECT_EQ(Get("/head", &tooMuch), 0);

    // Without whole-body delivery each piece goes straight to the callback.
    RawScript pieces;
    pieces.pieces = {{RawHttpReply("HTTP/1.1 200 OK", "", "abcdef").substr(0, 40), 0}};
    pieces.pieces.push_back({RawHttpReply("HTTP/1.1 200 OK", "", "abcdef").substr(40), 30});
    raw_.QueueScript(pieces);
    Received streamed;
    EXPECT_EQ(HttpGetWithPortOptBuffer("127.0.0.1", raw_.Port(), "/s", Collect, &streamed, false, nullptr, 0), 200);
    EXPECT_EQ(streamed.body, "abcdef");
}

// No control byte or blank from a host or path reaches the wire: such a request is not sent.
TEST_F(HttpClientTest, ControlBytesNeverSent) {
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "")));
    Received r;
    EXPECT_EQ(Get("/a\r\nX-Injected: 1", &r), 0);
    EXPECT_EQ(Get("/a b", &r), 0);
    EXPECT_EQ(HttpGetWithPort("127.0.0.1\n", raw_.Port(), "/", Collect, &r), 0);
    EXPECT_EQ(FormatPostRequest("host", "/p\x7f", 1), "");
    EXPECT_EQ(raw_.Connections(), 0u);
    EXPECT_EQ(HttpGet("127.0.0.1:1", "/", Collect, &r), 0);  // nothing listens there
}

TEST_F(HttpClientTest, HelpersAndRtt) {
    EXPECT_TRUE(URLIncludesServer("//server.example/path"));
    EXPECT_FALSE(URLIncludesServer("/path/only"));
    ShowHttpResultCode("Get config.", 0);
    EXPECT_NE(AuditLogContent().find("Get config. Result Code: 0. ** No response from server **\n"), std::string::npos);
    EXPECT_GE(MeasureRtt("127.0.0.1", raw_.Port(), true), 1);
    raw_.Stop();
}

// The libcurl HTTP client against loopback servers: methods and bodies, header rules,
// redirects, status mapping, time-outs, progress, credentials, proxy and broken transfers.
// test-label: threads

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/http_test_helpers.h"
#include "foundation/linux_http_request.h"
#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

namespace {

using QV::HttpResponse;
using QV::LinuxHttpRequest;
using QVTest::MapValue;
using QVTest::ParamsFor;
using QVTest::ScriptedResponse;
using QVTest::Text;

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    void Route(const std::string& path, int status, const std::string& body, QVTest::HeaderList headers = {}) {
        ScriptedResponse r;
        r.status = status;
        r.body = body;
        r.headers = std::move(headers);
        server.SetRoute(path, r);
    }

    QVTest::TestServer server;
    HttpResponse response;
};

// Each method value sends the expected request line, body and Content-Type.
TEST_F(HttpClientTest, MethodsAndBodies) {
    struct Case {
        int method;
        std::string body;
        int contentType;  // -1: AddContent not called
        std::string wantMethod;
        std::string wantBody;
        std::string wantContentType;  // "" = header absent
    };
    const Case cases[] = {
        {1, "", -1, "GET", "", ""},
        {0, "a=1&b=2", 2, "POST", "a=1&b=2", "application/x-www-form-urlencoded"},
        {2, "<x/>", 1, "POST", "<x/>", "text/xml"},
        {2, "{\"k\":1}", 3, "POST", "{\"k\":1}", "application/vnd.tamsel-com.qer+json; version=1.0"},
        {2, "x=1", 0, "POST", "x=1", ""},      // type 0 sends no Content-Type at all
        {2, "x=1", 9, "POST", "x=1", "application/x-www-form-urlencoded"},  // unknown type: libcurl's default
        {3, "line1\nline2\n", 1, "PUT", "line1\nline2\n", "text/xml"},  // line ends arrive untouched
        {3, "", -1, "GET", "", ""},
        {2, "", -1, "GET", "", ""},
        {7, "ignored", 2, "GET", "", "application/x-www-form-urlencoded"},  // unknown method: body not sent
    };
    Route("/echo", 200, "ok");
    for (const Case& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method) + " body '" + c.body + "'");
        server.ClearRequests();
        LinuxHttpRequest req(ParamsFor(server.Url("/echo")));
        req.params.method = c.method;
        if (c.contentType >= 0) req.AddContent(static_cast<QV::HttpRequestContentType>(c.contentType), c.body.c_str());
        HttpResponse resp;
        EXPECT_EQ(0u, req.Send(resp, nullptr, false));
        EXPECT_EQ(200, resp.status.code);
        EXPECT_EQ("ok", Text(resp.body));
        auto got = server.Requests();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(c.wantMethod, got[0].method);
        EXPECT_EQ(c.wantBody, got[0].body);
        EXPECT_EQ(c.wantContentType, got[0].Header("Content-Type"));
    }
}

// Caller headers: empty values dropped, the second value wins, a caller Accept replaces the
// default, and requestHeaders shows what was sent.
TEST_F(HttpClientTest, HeaderRules) {
    Route("/h", 200, "ok");
    LinuxHttpRequest req(ParamsFor(server.Url("/h")));
    req.params.userAgent = "TamselTest/1.0";
    req.params.referer = "http://127.0.0.1/from";
    req.AddHttpHeader("X-A", "1");
    req.AddHttpHeader("X-A", "2");
    req.AddHttpHeader("X-Empty", "");
    req.AddHttpHeader("", "orphan");
    req.AddHttpHeader("Accept", "text/html");
    ASSERT_EQ(0u, req.Send(response, nullptr, false));
    auto got = server.Requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("HTTP/1.1", got[0].version);
    EXPECT_EQ("2", got[0].Header("X-A"));
    EXPECT_FALSE(got[0].HasHeader("X-Empty"));
    EXPECT_EQ("text/html", got[0].Header("Accept"));
    EXPECT_EQ("TamselTest/1.0", got[0].Header("User-Agent"));
    EXPECT_EQ("http://127.0.0.1/from", got[0].Header("Referer"));
    EXPECT_EQ("text/html", MapValue(response.requestHeaders, "Accept"));
    EXPECT_EQ("2", MapValue(response.requestHeaders, "X-A"));
    EXPECT_EQ("<absent>", MapValue(response.requestHeaders, "X-Empty"));

    // Without a caller Accept the default goes out; Reset drops the headers but keeps params.
    req.Reset();
    server.ClearRequests();
    ASSERT_EQ(0u, req.Send(response, nullptr, false));
    got = server.Requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("*/*", got[0].Header("Accept"));
    EXPECT_FALSE(got[0].HasHeader("X-A"));
    EXPECT_EQ("TamselTest/1.0", got[0].Header("User-Agent"));
    EXPECT_EQ("*/*", MapValue(response.requestHeaders, "Accept"));
    EXPECT_EQ("<absent>", MapValue(response.requestHeaders, "X-A"));
}

// Response headers arrive trimmed, with the status line split into version and reason.
TEST_F(HttpClientTest, ResponseHeadersAndStatusLine) {
    Route("/r", 200, "body", {{"X-Spaced", "  padded value   "}, {"X-Plain", "v"}});
    QVTest::EventRecorder events;
    LinuxHttpRequest req(ParamsFor(server.Url("/r")));
    ASSERT_EQ(0u, req.Send(response, &events, false));
    EXPECT_EQ("1.1", Text(response.status.version));
    EXPECT_EQ("OK", Text(response.status.reason));
    EXPECT_EQ("padded value", MapValue(response.headers, "X-Spaced"));
    EXPECT_EQ("v", MapValue(response.headers, "X-Plain"));
    EXPECT_EQ("4", MapValue(response.headers, "Content-Length"));
    EXPECT_EQ(std::vector<int>{200}, events.statusCalls);
    EXPECT_NE(events.headers.end(), std::find(events.headers.begin(), events.headers.end(),
                                              std::make_pair(std::string("X-Plain"), std::string("v"))));
    EXPECT_EQ(std::vector<int>{4}, events.bodyLengths);
    EXPECT_EQ("body", events.lastBody);
}

// Statuses other than 200 and 302 complete with 0x50020000 and a filled response.
TEST_F(HttpClientTest, StatusMapping) {
    struct Case {
        int status;
        QVRESULT want;
        bool (HttpResponse::*predicate)() const;
    };
    const Case cases[] = {
        {200, 0u, &HttpResponse::Succeeded},
        {204, QV::QV_HTTP_S_STATUS, &HttpResponse::NoAction},
        {400, QV::QV_HTTP_S_STATUS, &HttpResponse::BadRequest},
        {404, QV::QV_HTTP_S_STATUS, &HttpResponse::ResourceNotFound},
        {405, QV::QV_HTTP_S_STATUS, &HttpResponse::InvalidMethod},
        {503, QV::QV_HTTP_S_STATUS, &HttpResponse::ServerError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Route("/s", c.status, c.status == 204 ? "" : "text of " + std::to_string(c.status), {{"X-Status", "set"}});
        LinuxHttpRequest req(ParamsFor(server.Url("/s")));
        HttpResponse resp;
        EXPECT_EQ(c.want, req.Send(resp, nullptr, false));
        EXPECT_EQ(c.status, resp.status.code);
        EXPECT_TRUE((resp.*c.predicate)());
        EXPECT_EQ("set", MapValue(resp.headers, "X-Status"));
        EXPECT_EQ(c.status == 204 ? "" : "text of " + std::to_string(c.status), Text(resp.body));
    }
    // An unscripted path: the server's 404 page.
    LinuxHttpRequest req(ParamsFor(server.Url("/missing")));
    EXPECT_EQ(0x50020000u, req.Send(response, nullptr, false));
    EXPECT_TRUE(response.ResourceNotFound());
    EXPECT_EQ("not found", Text(response.body));
}

// A second Send on the same object starts from empty buffers.
TEST_F(HttpClientTest, SecondSendStartsFresh) {
    Route("/full", 200, "first body");
    Route("/empty", 200, "");
    LinuxHttpRequest req(ParamsFor(server.Url("/full")));
    ASSERT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ("first body", Text(response.body));
    req.params.url = server.Url("/empty").c_str();
    HttpResponse second;
    ASSERT_EQ(0u, req.Send(second, nullptr, false));
    EXPECT_EQ("", Text(second.body));

    // The same response record again: the status line is read anew.
    Route("/gone", 404, "");
    req.params.url = server.Url("/gone").c_str();
    EXPECT_EQ(QV::QV_HTTP_S_STATUS, req.Send(response, nullptr, false));
    EXPECT_EQ(404, response.status.code);
    EXPECT_EQ("1.1", Text(response.status.version));
    EXPECT_EQ("Not Found", Text(response.status.reason));
    EXPECT_EQ("", Text(response.body));
}

// A redirect chain is followed: headers of every hop merge (later wins), version and reason
// come from the first status line, the code from the last; the referer follows the hops.
TEST_F(HttpClientTest, RedirectChain) {
    Route("/r1", 302, "", {{"Location", "/r2"}, {"X-Hop", "1"}, {"X-First", "only"}});
    Route("/r2", 301, "", {{"Location", "/final"}, {"X-Hop", "2"}});
    Route("/final", 200, "arrived", {{"X-Final", "yes"}});
    LinuxHttpRequest req(ParamsFor(server.Url("/r1")));
    req.params.referer = "http://127.0.0.1/start";
    ASSERT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ(200, response.status.code);
    EXPECT_EQ("Found", Text(response.status.reason));
    EXPECT_EQ("1.1", Text(response.status.version));
    EXPECT_EQ("arrived", Text(response.body));
    EXPECT_EQ("2", MapValue(response.headers, "X-Hop"));
    EXPECT_EQ("only", MapValue(response.headers, "X-First"));
    EXPECT_EQ("yes", MapValue(response.headers, "X-Final"));
    auto got = server.Requests();
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("/final", got[2].path);
    EXPECT_EQ(server.Url("/r1"), got[1].Header("Referer"));

    // Not followed: the 302 itself is the (successful) answer.
    server.ClearRequests();
    LinuxHttpRequest direct(ParamsFor(server.Url("/r1")));
    direct.params.followLocation = false;
    HttpResponse first;
    ASSERT_EQ(0u, direct.Send(first, nullptr, false));
    EXPECT_EQ(302, first.status.code);
    EXPECT_EQ("/r2", MapValue(first.headers, "Location"));
    EXPECT_EQ(1u, server.RequestCount());
}

// URLs and redirects outside http/https, malformed URLs and redirect loops fail cleanly.
TEST_F(HttpClientTest, RefusedUrlsAndRedirects) {
    Route("/loop", 302, "", {{"Location", "/loop"}});
    Route("/to-ftp", 302, "", {{"Location", "ftp://127.0.0.1:1/file"}});
    Route("/to-file", 302, "", {{"Location", "file:///etc/hostname"}});
    struct Case {
        std::string url;
        QVRESULT want;
    };
    const Case cases[] = {
        {"", QV::QV_HTTP_E_INVALID_URL},
        {"ftp://127.0.0.1:1/file", QV::QV_HTTP_E_INVALID_URL},
        {"file:///etc/hostname", QV::QV_HTTP_E_INVALID_URL},
        {"http://[127.0.0.1/", QV::QV_HTTP_E_INVALID_URL},
        {server.Url("/to-ftp"), QV::QV_HTTP_E_INVALID_URL},
        {server.Url("/to-file"), QV::QV_HTTP_E_INVALID_URL},
        {server.Url("/loop"), QV::QV_HTTP_E_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        LinuxHttpRequest req(ParamsFor(c.url));
        HttpResponse resp;
        EXPECT_EQ(c.want, req.Send(resp, nullptr, false));
        EXPECT_EQ(-1, resp.status.code);
    }
    EXPECT_LE(server.RequestCount(), static_cast<size_t>(2 + 1 + LinuxHttpRequest::kMaxRedirects));
}

// No answer within the time-out, or no listener at all: 0xD0020002, response untouched.
TEST_F(HttpClientTest, TimeoutAndRefusedConnection) {
    ScriptedResponse stall;
    stall.stallBeforeReply = true;
    server.SetRoute("/stall", stall);
    LinuxHttpRequest req(ParamsFor(server.Url("/stall"), 1));
    response.body = "kept";
    EXPECT_EQ(QV::QV_HTTP_E_TIMEOUT, req.Send(response, nullptr, false));
    EXPECT_EQ(-1, response.status.code);
    EXPECT_EQ("kept", Text(response.body));

    QVTest::RefusingPort refusing;
    LinuxHttpRequest refused(ParamsFor(refusing.Url("/")));
    EXPECT_EQ(QV::QV_HTTP_E_TIMEOUT, refused.Send(response, nullptr, false));
    EXPECT_EQ(-1, response.status.code);
}

// A body that arrives in pieces reports rising percentages up to 100 and the whole body.
TEST_F(HttpClientTest, ProgressReports) {
    ScriptedResponse r;
    r.body = std::string(256 * 1024, 'p');
    r.pieceBytes = 16 * 1024;
    r.pieceDelayMs = 15;
    server.SetRoute("/big", r);
    QVTest::EventRecorder events;
    LinuxHttpRequest req(ParamsFor(server.Url("/big")));
    ASSERT_EQ(0u, req.Send(response, &events, false));
    EXPECT_EQ(r.body.size(), response.body.GetLength());
    ASSERT_FALSE(events.percents.empty());
    EXPECT_TRUE(std::is_sorted(events.percents.begin(), events.percents.end()));
    EXPECT_EQ(100, events.percents.back());
    EXPECT_GT(std::count_if(events.percents.begin(), events.percents.end(), [](int p) { return p > 0 && p < 100; }), 0);
    EXPECT_EQ(std::vector<int>{static_cast<int>(r.body.size())}, events.bodyLengths);
}

// A chunked body is collected whole.
TEST_F(HttpClientTest, ChunkedBody) {
    ScriptedResponse r;
    r.body = std::string(40000, 'c') + "end";
    r.chunked = true;
    r.pieceBytes = 4096;
    server.SetRoute("/chunked", r);
    LinuxHttpRequest req(ParamsFor(server.Url("/chunked")));
    ASSERT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ(r.body, Text(response.body));
    EXPECT_EQ("chunked", MapValue(response.headers, "Transfer-Encoding"));
}

// Basic challenge: the user name may hold ':'; wrong or missing credentials leave the 401.
// Neither the pass phrase nor the request body reaches the trace.
TEST_F(HttpClientTest, BasicChallengeAndSecretsKeptOutOfTrace) {
    ScriptedResponse r;
    r.body = "welcome";
    r.basicUser = "dom:user";
    r.basicPass = "Pass-Phrase-42";
    server.SetRoute("/auth", r);
    struct Case {
        std::string user, pass;
        int wantCode;
        QVRESULT want;
    };
    const Case cases[] = {
        {"dom:user", "Pass-Phrase-42", 200, 0u},
        {"dom:user", "wrong-pass", 401, QV::QV_HTTP_S_STATUS},
        {"", "", 401, QV::QV_HTTP_S_STATUS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.pass);
        QVTest::TraceRecorder trace;
        LinuxHttpRequest req(ParamsFor(server.Url("/auth")));
        req.params.method = QV::kHttpMethodPostForm;
        req.AddContent(QV::HttpContentTypeFormUrlEncoded, "secret-body-token=1");
        req.AddCredentials(QV::HttpServerAuthenticationAny, c.user.c_str(), c.pass.c_str());
        HttpResponse resp;
        EXPECT_EQ(c.want, req.Send(resp, nullptr, false));
        EXPECT_EQ(c.wantCode, resp.status.code);
        if (c.wantCode == 200) {
            EXPECT_EQ("welcome", Text(resp.body));
            EXPECT_TRUE(trace.AnyContains("dom:user"));
        }
        EXPECT_FALSE(trace.AnyContains("Pass-Phrase-42"));
        EXPECT_FALSE(trace.AnyContains("secret-body-token"));
    }
}

// proxyType 2 sends through the proxy; any other value goes direct even with a proxy named.
TEST_F(HttpClientTest, ExplicitProxy) {
    Route("/via", 200, "proxied");
    QVTest::TestProxy proxy;
    ASSERT_TRUE(proxy.Start());
    LinuxHttpRequest req(ParamsFor(server.Url("/via")));
    req.params.proxyType = 2;
    req.params.proxy = proxy.Address().c_str();
    ASSERT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ("proxied", Text(response.body));
    EXPECT_EQ("1.1 tamsel-test-proxy", MapValue(response.headers, "Via"));
    auto seen = proxy.Requests();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(server.Url("/via"), seen[0].target);

    LinuxHttpRequest direct(ParamsFor(server.Url("/via")));
    direct.params.proxyType = 1;
    direct.params.proxy = proxy.Address().c_str();
    HttpResponse second;
    ASSERT_EQ(0u, direct.Send(second, nullptr, false));
    EXPECT_EQ("<absent>", MapValue(second.headers, "Via"));
    EXPECT_EQ(1u, proxy.Requests().size());
    EXPECT_EQ(2u, server.RequestCount());
}

// A connection broken inside a body: after a 302 the answer stands (status and headers, body
// left as it was); after a 200 the transfer fails and the response is untouched.
TEST_F(HttpClientTest, ConnectionResetInsideBody) {
    ScriptedResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "/elsewhere"}};
    redirect.body = std::string(4000, 'r');
    redirect.resetAfterBodyBytes = 100;
    server.SetRoute("/302-reset", redirect);
    ScriptedResponse ok = redirect;
    ok.status = 200;
    ok.headers.clear();
    server.SetRoute("/200-reset", ok);

    LinuxHttpRequest req(ParamsFor(server.Url("/302-reset")));
    req.params.followLocation = false;
    response.body = "before";
    EXPECT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ(302, response.status.code);
    EXPECT_EQ("/elsewhere", MapValue(response.headers, "Location"));
    EXPECT_EQ("before", Text(response.body));
    EXPECT_EQ("*/*", MapValue(response.requestHeaders, "Accept"));

    LinuxHttpRequest failing(ParamsFor(server.Url("/200-reset")));
    HttpResponse untouched;
    untouched.body = "before";
    EXPECT_TRUE(QV::Failed(failing.Send(untouched, nullptr, false)));
    EXPECT_EQ(-1, untouched.status.code);
    EXPECT_EQ("before", Text(untouched.body));
}

// A connection that closes before the announced body is complete still delivers what came, with
// its status, but says the body is incomplete; a whole body says it is complete.
TEST_F(HttpClientTest, BodyCutShortIsMarkedIncomplete) {
    QVTest::ScriptedResponse cut;
    cut.body = std::string(400, 'c');
    cut.closeAfterBodyBytes = 100;
    server.SetRoute("/cut", cut);
    LinuxHttpRequest req(ParamsFor(server.Url("/cut")));
    EXPECT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ(200, response.status.code);
    EXPECT_EQ(100u, response.body.GetLength());
    EXPECT_FALSE(response.bodyComplete);

    Route("/whole", 200, "all of it");
    LinuxHttpRequest whole(ParamsFor(server.Url("/whole")));
    EXPECT_EQ(0u, whole.Send(response, nullptr, false));
    EXPECT_TRUE(response.bodyComplete);
}

// A body larger than the bound fails the transfer instead of arriving cut; one at the bound
// arrives whole.
TEST_F(HttpClientTest, ResponseBodyBound) {
    Route("/5000", 200, std::string(5000, 'b'));
    LinuxHttpRequest req(ParamsFor(server.Url("/5000")));
    req.SetMaxBodyBytes(4999);
    response.body = "kept";
    EXPECT_EQ(QV::QV_HTTP_E_UNKNOWN, req.Send(response, nullptr, false));
    EXPECT_EQ(-1, response.status.code);
    EXPECT_EQ("kept", Text(response.body));
    req.SetMaxBodyBytes(5000);
    EXPECT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ(5000u, response.body.GetLength());
}

}  // namespace

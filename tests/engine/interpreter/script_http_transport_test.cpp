// The script HTTP transport against loopback servers: what goes on the wire for GET and POST,
// queued headers, redirects, failures, certificates, credentials, size bound and cancellation.
// test-label: threads

#include "interpreter/script_http_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fake_interpreter_configuration.h"
#include "foundation/qvresult.h"
#include "testserver/test_server.h"

namespace QV {
namespace {

using QVTest::ScriptedResponse;
using QVTest::TestServer;

// Drives InterpreterHttp against a local server and compares three views of each exchange: the
// values handed back to the caller, the headers reported as sent and received, and the requests
// the server recorded. Get and Post turn an Options into the long argument list and collect the
// out-values in an Exchange. Routes must be set before the request that uses them. One
// InterpreterHttp serves several requests within a test, which is how the tests show what carries
// over between requests and what does not.
std::string S(const QvString& s) { return std::string(s.View()); }
QvString Q(const std::string& s) { return QvString(s.c_str()); }

// The map is taken by non-const reference, so callers holding a const Exchange copy it first.
// "<absent>" keeps a missing header apart from one with an empty value.
std::string Lookup(InterpreterHttp::HeaderMap& map, const char* name)
{
    QvString value;
    return map.Lookup(QvString(name), value) ? S(value) : std::string("<absent>");
}

// One request's out-values.
struct Exchange {
    // The starting values differ from the outcomes the tests expect: -99 is neither the 0 Get
    // gives nor the -1 Post gives when no response arrives, so a status left unwritten is noticed.
    int status = -99;
    int result = -1;
    int securityError = -1;
    QvString body;
    InterpreterHttp::HeaderMap sent;
    InterpreterHttp::HeaderMap received;
};

// The defaults describe a plain request that follows redirects, skips certificate checks and has
// no credentials; a test changes just the fields it is about.
struct Options {
    std::string referer;
    std::string userAgent = "tamsel-test";
    bool obey302 = true;
    bool checkCert = false;
    bool uncomment = false;
    bool fullCertCheck = false;
    std::string user;
    std::string pass;
    int timeout = 10;
};

Exchange Get(InterpreterHttp& http, const std::string& url, const Options& o = {})
{
    Exchange e;
    QvString user = Q(o.user);
    QvString pass = Q(o.pass);
    e.status = http.Get(Q(url), Q(o.referer), Q(o.userAgent), o.obey302, o.checkCert, o.timeout,
                        false, o.uncomment, user, pass, e.result, e.securityError, e.body, e.sent,
                        e.received, o.fullCertCheck);
    return e;
}

// Same flow as Get, plus the variables and a fixed form name. That name does not show up in the
// encoded body that PostSendsTheFormEncodedVariables expects.
Exchange Post(InterpreterHttp& http, const std::string& url, const PostVariableList& vars,
              const Options& o = {})
{
    Exchange e;
    QvString user = Q(o.user);
    QvString pass = Q(o.pass);
    e.status = http.Post(Q(url), Q(o.referer), Q(o.userAgent), o.obey302, o.checkCert, o.timeout,
                         false, o.uncomment, user, pass, e.result, e.securityError, "form1", e.body,
                         e.sent, e.received, vars, o.fullCertCheck);
    return e;
}

// Member order matters: http holds a pointer to config, so config is declared first and is
// destroyed after it. A failed assertion in SetUp makes GoogleTest skip the test body, so no test
// runs without a server.
class ScriptHttpTransport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    TestServer server;
    QVTest::FakeInterpreterConfiguration config;
    InterpreterHttp http{&config};
};

TEST_F(ScriptHttpTransport, GetSendsTheScriptSettingsAndQueuedHeadersOnce)
{
    ScriptedResponse page;
    page.body = "<p>portal</p>";
    page.headers = {{"X-Portal", "yes"}};
    server.SetRoute("/portal", page);

    http.AddSendHeader("X-One", "first");
    http.AddSendHeader("X-One", "second");  // a later value replaces the earlier one
    http.AddSendHeader("X-Two", "$literal");
    Options o;
    o.referer = server.Url("/start");
    Exchange const e = Get(http, server.Url("/portal"), o);

    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.securityError, 0);
    EXPECT_EQ(S(e.body), "<p>portal</p>");
    Exchange copy = e;
    EXPECT_EQ(Lookup(copy.received, "X-Portal"), "yes");
    EXPECT_EQ(Lookup(copy.sent, "X-One"), "second");
    // The configuration is read once for each request and not kept: one read here, two after the
    // second Get below.
    EXPECT_EQ(config.reads.load(), 1);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("User-Agent"), "tamsel-test");
    EXPECT_EQ(requests[0].Header("Referer"), server.Url("/start"));
    EXPECT_EQ(requests[0].Header("X-One"), "second");
    EXPECT_EQ(requests[0].Header("X-Two"), "$literal");

    // The queued headers went with that request only.
    Get(http, server.Url("/portal"));
    requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].HasHeader("X-One"));
    EXPECT_EQ(config.reads.load(), 2);
}

TEST_F(ScriptHttpTransport, RedirectsUncommentAndStatuses)
{
    ScriptedResponse redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", server.Url("/landing")}};
    server.SetRoute("/go", redirect);
    ScriptedResponse landing;
    landing.body = "a<!--<form action=x>-->b";
    server.SetRoute("/landing", landing);
    ScriptedResponse missing;
    missing.status = 404;
    missing.body = "<!--x-->";
    server.SetRoute("/missing", missing);

    // The 302 from /go leads to /landing, so the status is that of the final page. Uncommenting
    // removes just the comment markers and keeps what was between them, so the form tag survives.
    Options follow;
    follow.uncomment = true;
    Exchange e = Get(http, server.Url("/go"), follow);
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(S(e.body), "a<form action=x>b");

    // With redirects off the 302 itself is the outcome, and its Location header stays available to
    // the caller.
    Options stay;
    stay.obey302 = false;
    e = Get(http, server.Url("/go"), stay);
    EXPECT_EQ(e.status, 302);
    EXPECT_EQ(Lookup(e.received, "Location"), server.Url("/landing"));

    // A status other than 200/302 is no transfer failure.
    e = Get(http, server.Url("/missing"));
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(static_cast<QVRESULT>(e.result), QV_HTTP_S_STATUS);
    EXPECT_EQ(S(e.body), "<!--x-->");  // not uncommented without the flag
}

TEST_F(ScriptHttpTransport, NoResponseGivesStatusZeroFromGetAndMinusOneFromPost)
{
    ScriptedResponse page;
    page.body = "old page";
    server.SetRoute("/p", page);
    std::string const url = server.Url("/p");
    Options o;
    o.uncomment = true;
    // This successful request comes first so that the same object has already handled a page; the
    // empty body checked after the failure would prove little on a fresh one.
    EXPECT_EQ(Get(http, url, o).status, 200);
    server.Stop();  // the port now refuses connections

    Exchange const e = Get(http, url, o);
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(Failed(static_cast<QVRESULT>(e.result)));
    EXPECT_EQ(e.securityError, 0);
    EXPECT_EQ(S(e.body), "");  // nothing of the previous page comes back

    PostVariableList vars;
    // The two methods report a missing response differently, 0 from Get and -1 from Post, so a
    // caller cannot share one test for both.
    EXPECT_EQ(Post(http, url, vars).status, -1);
}

TEST_F(ScriptHttpTransport, PostSendsTheFormEncodedVariables)
{
    server.SetRoute("/login", ScriptedResponse{});
    PostVariableList vars;
    // Covers the encoding rules: a space becomes "+", "&" becomes %26, and the two UTF-8 bytes C3
    // A9 are escaped one by one while "~" and "." pass through. An empty value still yields "c=",
    // and the repeated name is sent twice, in list order.
    vars.Append(PostVariable("a b", "x&y"));
    vars.Append(PostVariable("c", ""));
    vars.Append(PostVariable("c", "\xC3\xA9~."));
    Exchange const e = Post(http, server.Url("/login"), vars);
    EXPECT_EQ(e.status, 200);
    auto const requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "a+b=x%26y&c=&c=%C3%A9~.");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");

    // An empty list adds nothing and leaves the text already in the string alone.
    QvString out("keep:");
    InterpreterHttp::PostVariableMapToString(PostVariableList(), out);
    EXPECT_EQ(S(out), "keep:");
}

TEST_F(ScriptHttpTransport, CredentialsAnswerAChallenge)
{
    ScriptedResponse guarded;
    guarded.basicUser = "alice";
    guarded.basicPass = "s3cret pass";
    guarded.body = "inside";
    server.SetRoute("/guarded", guarded);

    EXPECT_EQ(Get(http, server.Url("/guarded")).status, 401);
    Options o;
    o.user = "alice";
    o.pass = "s3cret pass";
    Exchange const e = Get(http, server.Url("/guarded"), o);
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(S(e.body), "inside");
    // The next request starts without them.
    EXPECT_EQ(Get(http, server.Url("/guarded")).status, 401);
}

TEST_F(ScriptHttpTransport, PageLargerThanTheBoundFailsTheTransfer)
{
    ScriptedResponse huge;
    // One byte over the bound is the smallest body that must fail. The status is then 0 although
    // the server did answer, and the body is held to the bound instead of being required to be
    // empty.
    huge.body.assign(InterpreterHttp::kMaxBodyBytes + 1, 'x');
    server.SetRoute("/huge", huge);
    Exchange const e = Get(http, server.Url("/huge"));
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(Failed(static_cast<QVRESULT>(e.result)));
    EXPECT_LE(e.body.GetLength(), InterpreterHttp::kMaxBodyBytes);
}

TEST_F(ScriptHttpTransport, CancelFromAnotherThreadStopsTheTransfer)
{
    ScriptedResponse stalled;
    stalled.stallBeforeReply = true;
    server.SetRoute("/stall", stalled);
    // Waiting until the server reports a stalled request means Cancel hits a transfer under way,
    // not one yet to start. The wait is bounded, so the thread ends and join returns even if no
    // request arrives.
    std::thread canceller([&] {
        if (server.WaitForStalls(1, 10000)) {
            http.Cancel();
        }
    });
    Options o;
    // Longer than the default of 10, so that the cancel, not the timeout, is what ends the
    // transfer.
    o.timeout = 30;
    Exchange const e = Get(http, server.Url("/stall"), o);
    canceller.join();
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(static_cast<QVRESULT>(e.result), QV_HTTP_E_ABORTED);
}

TEST_F(ScriptHttpTransport, RequestAfterTheRunWasCancelledIsNotSent)
{
    server.SetRoute("/p", ScriptedResponse{});
    std::atomic<bool> cancelled{true};
    http.SetCancelFlag(&cancelled);
    Exchange const e = Get(http, server.Url("/p"));
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(static_cast<QVRESULT>(e.result), QV_HTTP_E_ABORTED);
    // Post honours the flag too, with its own -1 for no response. The zero request count proves
    // that the flag is looked at before anything reaches the server.
    EXPECT_EQ(Post(http, server.Url("/p"), PostVariableList()).status, -1);
    EXPECT_EQ(server.RequestCount(), 0u);

    // The transport keeps the pointer and reads the flag again for each request, so clearing it is
    // enough to let the same object send.
    cancelled = false;
    EXPECT_EQ(Get(http, server.Url("/p")).status, 200);
}

// Stands outside the fixture because it needs a server with a self-signed certificate and a
// transport built without a configuration.
TEST(ScriptHttpTransportTls, CertificateRuleAndSecurityErrors)
{
    TestServer tls(QVTest::TlsCert::SelfSigned);
    ASSERT_TRUE(tls.Start());
    tls.SetRoute("/p", ScriptedResponse{});
    InterpreterHttp http;  // no configuration: cellular data reads false

    Options unchecked;
    unchecked.fullCertCheck = true;  // checkcert off wins over the run's full-check flag
    EXPECT_EQ(Get(http, tls.Url("/p"), unchecked).status, 200);

    Options checked;
    checked.checkCert = true;
    Exchange const e = Get(http, tls.Url("/p"), checked);
    EXPECT_EQ(e.status, 0);
    // Any code from 295 to 299 is accepted for the refused certificate; the last check then ties
    // it to the mapping of the result returned by the same request.
    EXPECT_GE(e.securityError, 295);
    EXPECT_LE(e.securityError, 299);
    EXPECT_EQ(e.securityError, InterpreterHttp::QvResultToSecurityErr(e.result));

    // checkCert decides first: when it is off, the answer is 0xFFFF whatever the second flag says.
    // When it is on, the full check gives 0 and the lesser one gives 4.
    struct FlagCase {
        bool checkCert, full;
        int32_t flags;
    } const flagCases[] = {{false, false, 0xFFFF}, {false, true, 0xFFFF}, {true, true, 0}, {true, false, 4}};
    for (const FlagCase& c : flagCases) {
        EXPECT_EQ(InterpreterHttp::CertificateFlags(c.checkCert, c.full), c.flags);
    }
    // Several results can share one error, as the three that map to 295. An error of 0 does not
    // mean the transfer worked: 0xD0022719 and 0xD0020002 also map to 0. The results are unsigned
    // because these constants do not fit an int inside braces.
    struct SecCase {
        uint32_t result;
        int error;
    } const secCases[] = {{0xD002271B, 295}, {0xD002271D, 295}, {0xD002271E, 295}, {0xD0022718, 296},
                          {0xD0020007, 297}, {0xD002271A, 298}, {0xD002271C, 299}, {0xD0022719, 0},
                          {0, 0},            {0x50020000, 0},   {0xD0020002, 0}};
    for (const SecCase& c : secCases) {
        EXPECT_EQ(InterpreterHttp::QvResultToSecurityErr(static_cast<int>(c.result)), c.error) << std::hex << c.result;
    }
}

}  // namespace
}  // namespace QV

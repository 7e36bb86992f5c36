// The web client against the loopback test server: redirects followed or not, challenges with
// and without a user, the deadline, cancel from another thread, the body cap, refused schemes,
// downloads to a file.
// test-label: threads

#include "web_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/temp_dir.h"
#include "testserver/test_server.h"

namespace SkyletApp {
namespace {

using QVTest::ScriptedResponse;
using QVTest::TestServer;

class WebClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }
    WebRequest Request(const std::string& path) {
        WebRequest r;
        r.url = server_.Url(path);
        r.userAgent = "SkyletTest/1.0";
        r.timeoutMs = 5000;
        return r;
    }
    TestServer server_;
};

ScriptedResponse Redirect(const std::string& to, const std::string& body = "moved") {
    ScriptedResponse r;
    r.status = 302;
    r.headers = {{"Location", to}};
    r.body = body;
    return r;
}

ScriptedResponse Ok(const std::string& body) {
    ScriptedResponse r;
    r.body = body;
    return r;
}

// Following a redirect yields only the final response's body; not following keeps the 302.
TEST_F(WebClientTest, RedirectFollowedOrNot) {
    server_.SetRoute("/from", Redirect(server_.Url("/to")));
    server_.SetRoute("/to", Ok("final"));
    WebClient follow(Request("/from"));
    EXPECT_EQ(follow.Fetch(), WebOutcome::Completed);
    EXPECT_TRUE(follow.IsDone());
    EXPECT_EQ(follow.StatusCode(), 200);
    EXPECT_EQ(follow.Body(), "final");

    WebRequest noFollow = Request("/from");
    noFollow.followRedirect = false;
    WebClient stay(noFollow);
    EXPECT_EQ(stay.Fetch(), WebOutcome::Completed);
    EXPECT_EQ(stay.StatusCode(), 302);
    EXPECT_EQ(stay.Body(), "moved");
}

// A user's credential is sent only after the challenge; without a user the 401 is the answer.
TEST_F(WebClientTest, ChallengeWithAndWithoutUser) {
    ScriptedResponse guarded = Ok("secret page");
    guarded.basicUser = "skylet";
    guarded.basicPass = "p4ss";
    server_.SetRoute("/guarded", guarded);

    WebRequest withUser = Request("/guarded");
    withUser.user = "skylet";
    withUser.password = "p4ss";
    WebClient client(withUser);
    EXPECT_EQ(client.Fetch(), WebOutcome::Completed);
    EXPECT_EQ(client.StatusCode(), 200);
    EXPECT_EQ(client.Body(), "secret page");
    auto const requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].HasHeader("Authorization")) << "credential sent before any challenge";
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic " + QVTest::Base64("skylet:p4ss"));

    server_.ClearRequests();
    WebClient anonymous(Request("/guarded"));
    EXPECT_EQ(anonymous.Fetch(), WebOutcome::Completed);
    EXPECT_EQ(anonymous.StatusCode(), 401);
    EXPECT_EQ(server_.RequestCount(), 1u);
}

// A server that never answers: the deadline aborts the fetch and IsDone stays false.
TEST_F(WebClientTest, StallPastTheDeadline) {
    ScriptedResponse stall;
    stall.stallBeforeReply = true;
    server_.SetRoute("/stall", stall);
    WebRequest r = Request("/stall");
    r.timeoutMs = 300;
    WebClient client(r);
    EXPECT_EQ(client.Fetch(), WebOutcome::TimedOut);
    EXPECT_FALSE(client.IsDone());
    EXPECT_EQ(client.StatusCode(), 0);
    server_.Release();
}

// Cancel from another thread ends a stalled fetch long before its deadline.
TEST_F(WebClientTest, CancelFromAnotherThread) {
    ScriptedResponse stall;
    stall.stallBeforeReply = true;
    server_.SetRoute("/stall", stall);
    WebRequest r = Request("/stall");
    r.timeoutMs = 60000;
    WebClient client(r);
    std::thread canceller([&] {
        server_.WaitForStalls(1);
        client.Cancel();
    });
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Fetch(), WebOutcome::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    canceller.join();
    server_.Release();
}

// Bodies past the cap fail the fetch, announced (Content-Length) or not (chunked).
TEST_F(WebClientTest, BodyCap) {
    for (bool chunked : {false, true}) {
        ScriptedResponse big = Ok(std::string(2000, 'x'));
        big.chunked = chunked;
        server_.SetRoute("/big", big);
        WebRequest r = Request("/big");
        r.maxBodyBytes = 1000;
        WebClient client(r);
        EXPECT_EQ(client.Fetch(), WebOutcome::TooLarge) << chunked;
        EXPECT_LE(client.Body().size(), 1000u);
    }
}

// Only http and https, for the first address and for redirects.
TEST_F(WebClientTest, OtherSchemesRefused) {
    WebRequest direct = Request("/");
    direct.url = "file:///etc/passwd";
    WebClient file(direct);
    EXPECT_EQ(file.Fetch(), WebOutcome::BadUrl);
    EXPECT_TRUE(file.Body().empty());

    server_.SetRoute("/to-file", Redirect("file:///etc/passwd"));
    WebClient redirected(Request("/to-file"));
    EXPECT_EQ(redirected.Fetch(), WebOutcome::BadUrl);
    EXPECT_EQ(redirected.Body().find("root:"), std::string::npos);
}

// Text of the body: UTF-8 as is, anything else as ASCII.
TEST_F(WebClientTest, BodyText) {
    server_.SetRoute("/utf8", Ok("caf\xc3\xa9"));
    server_.SetRoute("/latin1", Ok("caf\xe9"));
    WebClient utf8(Request("/utf8"));
    utf8.Fetch();
    EXPECT_EQ(utf8.BodyText(), "caf\xc3\xa9");
    WebClient latin1(Request("/latin1"));
    latin1.Fetch();
    EXPECT_EQ(latin1.BodyText(), "caf?");
    EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));  // overlong '/'
    EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
}

// A download streams to a private file; a failed one leaves no file; an idle one is aborted.
TEST_F(WebClientTest, DownloadToFile) {
    QVTest::TempDir dir;
    ASSERT_TRUE(dir.Ok());
    ScriptedResponse archive = Ok(std::string(100000, 'a'));
    archive.pieceBytes = 10000;
    server_.SetRoute("/archive", archive);
    WebClient good(Request("/archive"));
    EXPECT_EQ(good.Download(dir.File("a.tgz")), WebOutcome::Completed);
    EXPECT_EQ(good.StatusCode(), 200);
    EXPECT_EQ(dir.Read("a.tgz").size(), 100000u);
    struct stat st{};
    ASSERT_EQ(stat(dir.File("a.tgz").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    WebClient missing(Request("/nothing-here"));
    EXPECT_EQ(missing.Download(dir.File("b.tgz")), WebOutcome::Completed);
    EXPECT_EQ(missing.StatusCode(), 404);
    EXPECT_EQ(dir.Read("b.tgz"), "<missing>");

    ScriptedResponse stuck = Ok(std::string(5000, 'a'));
    stuck.stallAfterBodyBytes = 100;
    server_.SetRoute("/stuck", stuck);
    WebRequest idle = Request("/stuck");
    idle.idleLimitSeconds = 1;
    WebClient cut(idle);
    EXPECT_EQ(cut.Download(dir.File("c.tgz")), WebOutcome::TimedOut);
    EXPECT_EQ(dir.Read("c.tgz"), "<missing>");
    server_.Release();
}

}  // namespace
}  // namespace SkyletApp

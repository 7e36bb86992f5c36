// The fake operator's own behaviour, checked with plain HTTP requests (cpp-httplib's client):
// the directory checks (query keys, credentials, If-None-Match), scripted replies, the control
// lines, the QoS controller, and the portal in the same process.

#include <httplib.h>

#include <gtest/gtest.h>

#include <string>

#include "operator/fake_operator.h"

namespace {

using QVTest::FakeOperator;

constexpr char kQuery[] = "/directory?protocol=2&swversion=1&currentversion=0&request=SwConfig&lang=en&groupid=G";

class FakeOperatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        client = std::make_unique<httplib::Client>("127.0.0.1", server.Server().Port());
    }
    FakeOperator server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(FakeOperatorTest, DirectoryChecks) {
    // A query without its keys, or with both reg and serialnum, is refused and counted.
    EXPECT_EQ(400, client->Get("/directory?protocol=2")->status);
    EXPECT_EQ(400, client->Get(std::string(kQuery) + "&reg=1&serialnum=2")->status);
    EXPECT_EQ(2, server.RejectedDirectoryRequests());

    server.SetETag("\"e1\"");
    auto full = client->Get(kQuery);
    EXPECT_EQ(200, full->status);
    EXPECT_EQ("\"e1\"", full->get_header_value("ETag"));
    EXPECT_NE(std::string::npos, full->body.find("<SwConfig"));
    EXPECT_EQ(304, client->Get(kQuery, {{"If-None-Match", "\"e1\""}})->status);

    server.SetDirectoryCredentials("u", "p");
    EXPECT_EQ(401, client->Get(kQuery)->status);
    client->set_basic_auth("u", "p");
    EXPECT_EQ(200, client->Get(kQuery)->status);
}

TEST_F(FakeOperatorTest, ControlLinesAndReplies) {
    struct Case {
        char const* line;
        char const* answer;
    };
    Case const cases[] = {
        {"directory notdirectory", "ok"},      {"register digits 0042", "ok"},
        {"report 200 63", "ok"},               {"closest-status 404", "ok"},
        {"directory sideways", "error: unknown directory reply"},
        {"register-status x", "error: unknown command"},
    };
    for (auto const& c : cases) EXPECT_EQ(c.answer, server.Control(c.line)) << c.line;
    EXPECT_EQ(std::string::npos, client->Get(kQuery)->body.find("<SwConfig"));
    EXPECT_EQ("0042", client->Get("/register?x=1")->body);
    EXPECT_EQ(63u, client->Get("/report?a=1")->body.size());
    EXPECT_EQ(64u, client->Get("/report?a=2")->body.size());
    EXPECT_EQ(404, client->Get("/closest?qk=1")->status);

    // The same lines over HTTP; "requests" lists what was received.
    auto answer = client->Post("/control", "register oversized\nrequests\n", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(0u, answer->body.find("ok\n"));
    EXPECT_NE(std::string::npos, answer->body.find("GET /report?a=2\n"));
    EXPECT_EQ(257u, client->Get("/register")->body.size());
}

TEST_F(FakeOperatorTest, PortalInTheSameProcess) {
    if (!server.StartPortal()) GTEST_SKIP() << "the portal tool is not built";
    httplib::Client portal("127.0.0.1", std::stoi(server.PortalUrl().substr(server.PortalUrl().rfind(':') + 1)));
    auto page = portal.Get("/portal");
    ASSERT_TRUE(page);
    EXPECT_EQ(200, page->status);
    EXPECT_NE(server.PortalUrl(), server.BaseUrl());
}

}  // namespace

// The QoS controller: work orders by GET, done reports by POST, settings; queued replies first,
// then the defaults; its control lines.
TEST_F(FakeOperatorTest, QosServiceRepliesAndControlLines) {
    EXPECT_EQ(204, client->Get("/2/workorders/00-1a")->status);
    auto done = client->Post("/2/workorders/00-1a?lockid=L&status=0", " ", "text/plain");
    EXPECT_EQ(200, done->status);
    EXPECT_NE(std::string::npos, done->body.find("unlocked"));
    EXPECT_NE(std::string::npos, client->Get("/2/settings/00-1a?ssid=x")->body.find("\"testinterval\":\"45\""));

    EXPECT_EQ("ok", server.Control("qos-reply workorder 200 {\"workorder\":\"wo-9\"}"));
    EXPECT_EQ("ok", server.Control("qos-default done 500"));
    EXPECT_EQ("error: workorder, done or settings", server.Control("qos-reply lunch 200"));
    EXPECT_EQ("error: status", server.Control("qos-reply settings x"));
    auto order = client->Get("/2/workorders/00-1a");
    EXPECT_EQ(200, order->status);
    EXPECT_EQ("{\"workorder\":\"wo-9\"}", order->body);
    EXPECT_EQ(204, client->Get("/2/workorders/00-1a")->status);  // the queue is used up
    EXPECT_EQ(500, client->Post("/2/workorders/00-1a", " ", "text/plain")->status);
    EXPECT_EQ(404, client->Get("/2/elsewhere")->status);
    EXPECT_EQ(5u, server.RequestsTo("/2/workorders/00-1a").size());
}

// The libcurl HTTP client across threads: Cancel from a second thread, and several request
// objects sending at once.
// test-label: threads

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/bounded_run.h"
#include "engine/foundation/http_test_helpers.h"
#include "foundation/linux_http_request.h"
#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

namespace {

using QV::HttpResponse;
using QV::LinuxHttpRequest;

class HttpClientThreadsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QVTest::ClearProxyEnvironment(); }
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    QVTest::TestServer server;
};

// Cancel while a body is held half-way stops the transfer with 0xD002271F.
TEST_F(HttpClientThreadsTest, CancelFromAnotherThread) {
    QVTest::ScriptedResponse r;
    r.body = std::string(100000, 'x');
    r.stallAfterBodyBytes = 20000;
    server.SetRoute("/held", r);
    LinuxHttpRequest req(QVTest::ParamsFor(server.Url("/held"), 60));
    QVTest::EventRecorder events;
    HttpResponse response;
    // A send the cancel misses would hang on the stalled body for its whole minute.
    QVTest::BoundedRun<QVRESULT> sent("the held send", [&] { return req.Send(response, &events, false); },
                                      [&] { server.Release(); });
    ASSERT_TRUE(server.WaitForStalls(1));
    EXPECT_EQ(0u, req.Cancel());
    ASSERT_TRUE(sent.ReturnsWithin(std::chrono::seconds(10))) << "the cancel did not stop the transfer";
    EXPECT_EQ(QV::QV_HTTP_E_ABORTED, sent.Get());
    EXPECT_EQ(-1, response.status.code);
    server.Release();
}

// A cancel holds until Reset: a Send after it is refused without a request reaching the
// server, and the next exchange after Reset runs normally.
TEST_F(HttpClientThreadsTest, CancelHoldsUntilReset) {
    QVTest::ScriptedResponse r;
    r.body = "fine";
    server.SetRoute("/fine", r);
    LinuxHttpRequest req(QVTest::ParamsFor(server.Url("/fine")));
    EXPECT_EQ(0u, req.Cancel());
    HttpResponse refused;
    EXPECT_EQ(QV::QV_HTTP_E_ABORTED, req.Send(refused, nullptr, false));
    EXPECT_EQ(0u, server.RequestCount());
    req.Reset();
    req.SetRequestParams(QVTest::ParamsFor(server.Url("/fine")));
    HttpResponse response;
    EXPECT_EQ(0u, req.Send(response, nullptr, false));
    EXPECT_EQ("fine", QVTest::Text(response.body));
}

// A request whose cancel lands from another thread just as Send starts (after the caller
// checked its own cancel flag, before the transfer) is not sent.
class CancelAsSendStarts : public LinuxHttpRequest {
public:
    using LinuxHttpRequest::LinuxHttpRequest;

protected:
    void OnSendStarting() override {
        std::thread canceller([this] { Cancel(); });
        canceller.join();
    }
};

TEST_F(HttpClientThreadsTest, CancelAsSendStartsIsKept) {
    QVTest::ScriptedResponse r;
    r.body = "fine";
    server.SetRoute("/fine", r);
    CancelAsSendStarts req(QVTest::ParamsFor(server.Url("/fine"), 60));
    HttpResponse response;
    QVTest::BoundedRun<QVRESULT> sent("the cancelled send", [&] { return req.Send(response, nullptr, false); },
                                      [&] { req.Cancel(); });
    ASSERT_TRUE(sent.ReturnsWithin(std::chrono::seconds(10))) << "the cancelled send went on";
    EXPECT_EQ(QV::QV_HTTP_E_ABORTED, sent.Get());
    EXPECT_EQ(0u, server.RequestCount());
}

// Request objects on several threads send at once without disturbing each other.
TEST_F(HttpClientThreadsTest, ParallelRequests) {
    constexpr int kThreads = 6;
    constexpr int kEach = 5;
    for (int t = 0; t < kThreads; ++t) {
        QVTest::ScriptedResponse r;
        r.body = "thread " + std::to_string(t);
        server.SetRoute("/t" + std::to_string(t), r);
    }
    std::vector<std::future<int>> results;
    for (int t = 0; t < kThreads; ++t) {
        results.push_back(std::async(std::launch::async, [this, t] {
            int good = 0;
            LinuxHttpRequest req(QVTest::ParamsFor(server.Url("/t" + std::to_string(t))));
            for (int i = 0; i < kEach; ++i) {
                HttpResponse response;
                if (req.Send(response, nullptr, false) == 0u && QVTest::Text(response.body) == "thread " + std::to_string(t))
                    ++good;
            }
            return good;
        }));
    }
    for (auto& f : results) EXPECT_EQ(kEach, f.get());
}

}  // namespace

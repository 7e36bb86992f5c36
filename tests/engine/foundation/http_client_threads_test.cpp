// The libcurl HTTP client across threads: Cancel from a second thread, and several request
// objects sending at once.
// test-label: threads

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/bounded_run.h"
#include "engine/foundation/http_test_helpers.h"
#include "support/silent_host.h"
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

// A Cancel wakes a transfer that has waited a while on a server which took the request and says
// nothing: it ends within a fraction of a second, not at libcurl's next progress call, which
// comes about a second apart once the connection is idle (and which a user's Cancel or a stop
// would wait out). The slowest of three is measured, so a Cancel that merely waited for that call
// shows here nearly every run.
TEST_F(HttpClientThreadsTest, CancelWakesATransferWaitingOnASilentServer) {
    QVTest::SilentHost host;
    ASSERT_TRUE(host.Start());
    long long slowestMs = 0;
    for (int i = 0; i < 3; ++i) {
        LinuxHttpRequest req(QVTest::ParamsFor(host.Url("/silent"), 60));
        HttpResponse response;
        QVTest::BoundedRun<QVRESULT> sent("the send to the silent server",
                                          [&] { return req.Send(response, nullptr, false); });
        int const accepted = i + 1;
        for (auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
             host.Accepted() < accepted && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(host.Accepted(), accepted) << "the request never reached the server";
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the transfer idles
        auto const cancelled = std::chrono::steady_clock::now();
        EXPECT_EQ(0u, req.Cancel());
        ASSERT_TRUE(sent.ReturnsWithin(std::chrono::seconds(10))) << "the cancel did not stop the transfer";
        slowestMs = std::max<long long>(
            slowestMs, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             cancelled).count());
        EXPECT_EQ(QV::QV_HTTP_E_ABORTED, sent.Get());
    }
    EXPECT_LT(slowestMs, 300);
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

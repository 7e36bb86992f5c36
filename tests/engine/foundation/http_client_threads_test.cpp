// The libcurl HTTP client across threads: Cancel from a second thread, and several request
// objects sending at once.
// test-label: threads

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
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

// A request that cancels itself from another thread at the start of the first wait `when` picks
// (given the wait's longest length): the Cancel lands after the transfer's last look at the flag,
// where only the wake-up can end that wait. `cancelled` is when the Cancel returned.
class CancelWhileWaiting : public LinuxHttpRequest {
public:
    CancelWhileWaiting(QV::HttpRequestParams const& p, std::function<bool(int waitMs)> when)
        : LinuxHttpRequest(p), when_(std::move(when)) {}
    std::chrono::steady_clock::time_point cancelled;  // sending thread only

protected:
    void OnTransferWaiting(int waitMs) override {
        if (cancelled != std::chrono::steady_clock::time_point{} || !when_(waitMs)) return;
        std::thread canceller([this] { Cancel(); });
        canceller.join();
        cancelled = std::chrono::steady_clock::now();
    }

private:
    std::function<bool(int waitMs)> when_;
};

// A Cancel wakes a transfer waiting on a server which took the request and says nothing: it ends
// at once, not at the end of the wait it fell into, a whole second (libcurl's progress tick on an
// idle connection) that a user's Cancel or a stop would otherwise sit out. The slowest of three
// is held to a bound well below that wait.
TEST_F(HttpClientThreadsTest, CancelWakesATransferWaitingOnASilentServer) {
    QVTest::ScriptedResponse silent;
    silent.stallBeforeReply = true;
    server.SetRoute("/silent", silent);
    // A quarter of the second-long wait the Cancel falls into.
    constexpr auto kBound = std::chrono::milliseconds(250);
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 3; ++i) {
        CancelWhileWaiting req(QVTest::ParamsFor(server.Url("/silent"), 60), [&](int waitMs) {
            return waitMs >= 1000 && server.WaitForStalls(1, 0);
        });
        HttpResponse response;
        QVTest::BoundedRun<QVRESULT> sent("the send to the silent server",
                                          [&] { return req.Send(response, nullptr, false); }, [&] { req.Cancel(); });
        ASSERT_TRUE(sent.ReturnsWithin(std::chrono::seconds(10))) << "the cancel did not stop the transfer";
        auto const returned = std::chrono::steady_clock::now();
        EXPECT_EQ(QV::QV_HTTP_E_ABORTED, sent.Get());
        ASSERT_NE(std::chrono::steady_clock::time_point{}, req.cancelled) << "the transfer never idled on the silent server";
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(returned - req.cancelled));
        server.Release();
    }
    EXPECT_LT(slowest, kBound);
}

// The descriptors this process holds.
int OpenDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++n;
    return n;
}

// Nothing of an exchange outlives its Send, whether it completed (its kept-alive connection
// included) or was cancelled: once the server has seen each connection end, the process holds
// the descriptors it held before.
TEST_F(HttpClientThreadsTest, NoSocketOfAnExchangeOutlivesItsSend) {
    QVTest::ScriptedResponse fine;
    fine.body = "fine";
    server.SetRoute("/fine", fine);
    QVTest::ScriptedResponse silent;
    silent.stallBeforeReply = true;
    server.SetRoute("/silent", silent);
    int const before = OpenDescriptors();
    CancelWhileWaiting req(QVTest::ParamsFor(server.Url("/fine"), 60), [&](int) { return server.WaitForStalls(1, 0); });
    HttpResponse completed;
    EXPECT_EQ(QV::QV_OK, req.Send(completed, nullptr, false));
    req.SetRequestParams(QVTest::ParamsFor(server.Url("/silent"), 60));
    HttpResponse cancelled;
    QVTest::BoundedRun<QVRESULT> sent("the send to the silent route",
                                      [&] { return req.Send(cancelled, nullptr, false); }, [&] { req.Cancel(); });
    EXPECT_EQ(QV::QV_HTTP_E_ABORTED, sent.Get());
    server.Release();
    // The server closes its ends as it sees the client's close: a bounded wait for that.
    int after = OpenDescriptors();
    for (auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         after != before && std::chrono::steady_clock::now() < until; after = OpenDescriptors()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(before, after) << "descriptors of an exchange outlived its Send";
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

// Socket pairs another thread keeps open and checks. Their count swells to kMostPairs and shrinks
// to none again, a pair each turn, so that they come to hold every number the HTTP transfers
// around them have just given up, low or high. A pair that no longer carries a byte both ways was
// shut by someone else.
class ForeignSockets {
public:
    ForeignSockets() : thread_([this] { Run(); }) {}
    ~ForeignSockets() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    int Shut() const { return shut_.load(); }
    int Checks() const { return checks_.load(); }

private:
    static constexpr size_t kMostPairs = 64;
    using Pair = std::array<int, 2>;
    static void Close(Pair& p) {
        for (int& fd : p)
            if (fd >= 0) ::close(fd), fd = -1;
    }
    // One byte from `from` to `to`; the wait for it is bounded so a lost byte fails the check.
    static bool Carries(int from, int to) {
        char const out = 'x';
        if (::send(from, &out, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return false;
        pollfd in{to, POLLIN, 0};
        if (::poll(&in, 1, 5000) != 1) return false;
        char got = 0;
        return ::recv(to, &got, 1, MSG_DONTWAIT) == 1 && got == out;
    }
    void Run() {
        std::vector<Pair> pairs;
        bool growing = true;
        while (!stop_.load()) {
            for (Pair& p : pairs) {
                checks_.fetch_add(1);
                if (!Carries(p[0], p[1]) || !Carries(p[1], p[0])) shut_.fetch_add(1);
            }
            if (growing) {
                Pair p{-1, -1};
                if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p.data()) == 0) pairs.push_back(p);
                growing = pairs.size() < kMostPairs;
            } else {
                Close(pairs.back());
                pairs.pop_back();
                growing = pairs.empty();
            }
            // Paces the turns: the numbers need only keep moving, not a core of their own.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (Pair& p : pairs) Close(p);
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> shut_{0};
    std::atomic<int> checks_{0};
    std::thread thread_;
};

// Long-lived request objects cancelled again and again at random moments of a 2 MB download, as
// the operator-message client and the interpreter are, with a Cancel after each exchange's end
// besides: every Cancel stops only the exchange it was aimed at. Three other objects download on
// threads of their own meanwhile and must all succeed, and another thread's socket pairs must
// never be shut. The count of Cancels that landed in the middle of a body shows the test hit
// transfers in flight.
TEST_F(HttpClientThreadsTest, CancelsAtRandomMomentsReachOnlyTheirOwnTransfer) {
    constexpr size_t kBodyBytes = 2u * 1024 * 1024;
    constexpr int kPieces = 32;
    constexpr int kPieceDelayMs = 2;  // so a body takes at least kPieces * kPieceDelayMs to arrive
    constexpr int kCancelled = 2;     // long-lived objects that are cancelled
    constexpr int kRounds = 80;       // exchanges, each cancelled, per such object
    constexpr int kBystanders = 3;
    // Every other Cancel falls in the first 0.4 ms (the connect, where one of the name's two
    // sockets is given up), the rest anywhere in the body or a while after its end.
    constexpr std::chrono::microseconds kEarlySpan{400};
    constexpr std::chrono::microseconds kWholeSpan{kPieces * kPieceDelayMs * 1000 * 3 / 2};

    auto body = std::make_shared<std::string>(kBodyBytes, 'b');
    QVTest::ScriptedResponse big;
    big.sharedBody = body;
    big.pieceBytes = static_cast<int>(kBodyBytes / kPieces);
    big.pieceDelayMs = kPieceDelayMs;
    server.SetRoute("/big", big);
    // libcurl gives "localhost" both loopback addresses, so each connect races two sockets and
    // gives one up: the Cancels also meet sockets that end before their transfer does.
    std::string const url = "http://localhost:" + std::to_string(server.Port()) + "/big";

    unsigned const seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));

    ForeignSockets foreign;
    std::atomic<bool> stop{false};
    std::vector<std::future<std::pair<int, int>>> bystanders;  // (good, failed)
    for (int b = 0; b < kBystanders; ++b) {
        bystanders.push_back(std::async(std::launch::async, [&] {
            LinuxHttpRequest req(QVTest::ParamsFor(url, 60));
            std::pair<int, int> counts{0, 0};
            while (!stop.load()) {
                HttpResponse response;
                bool const good = req.Send(response, nullptr, false) == QV::QV_OK && response.body.GetLength() == kBodyBytes;
                ++(good ? counts.first : counts.second);
            }
            return counts;
        }));
    }

    struct Tally {
        int completed = 0;  // the Cancel came after the body
        int midBody = 0;    // cancelled with part of the body in
        int early = 0;      // cancelled before any of the body
        int other = 0;      // anything else: a fault
    };
    std::vector<std::future<Tally>> cancelled;
    for (int c = 0; c < kCancelled; ++c) {
        cancelled.push_back(std::async(std::launch::async, [&, c] {
            std::mt19937 dice(seed + static_cast<unsigned>(c));
            std::uniform_int_distribution<long> early(0, kEarlySpan.count());
            std::uniform_int_distribution<long> whole(0, kWholeSpan.count());
            LinuxHttpRequest req(QVTest::ParamsFor(url, 60));
            Tally tally;
            for (int round = 0; round < kRounds; ++round) {
                req.Reset();
                std::chrono::microseconds const delay{round % 2 ? early(dice) : whole(dice)};
                std::thread canceller([&req, delay] {
                    std::this_thread::sleep_for(delay);  // the random moment
                    req.Cancel();
                });
                QVTest::EventRecorder events;
                HttpResponse response;
                QVRESULT const result = req.Send(response, &events, false);
                canceller.join();
                req.Cancel();  // after the exchange's end: reaches nothing
                bool bodySeen;
                {
                    std::lock_guard<std::mutex> lock(events.mu);
                    bodySeen = !events.percents.empty();
                }
                if (result == QV::QV_OK && response.body.GetLength() == kBodyBytes)
                    ++tally.completed;
                else if (result == QV::QV_HTTP_E_ABORTED)
                    ++(bodySeen ? tally.midBody : tally.early);
                else
                    ++tally.other;
            }
            return tally;
        }));
    }

    Tally all;
    for (auto& f : cancelled) {
        Tally t = f.get();
        all.completed += t.completed;
        all.midBody += t.midBody;
        all.early += t.early;
        all.other += t.other;
    }
    stop.store(true);
    int good = 0, failed = 0;
    for (auto& f : bystanders) {
        auto counts = f.get();
        good += counts.first;
        failed += counts.second;
    }
    foreign.Stop();

    std::printf("cancelled exchanges: %d mid-body, %d before the body, %d completed, %d other; bystanders: %d good, "
                "%d failed; foreign pairs: %d checks, %d shut\n",
                all.midBody, all.early, all.completed, all.other, good, failed, foreign.Checks(), foreign.Shut());
    EXPECT_EQ(0, all.other);
    EXPECT_GE(all.midBody, kCancelled * kRounds / 4) << "too few Cancels landed in a transfer to show anything";
    EXPECT_EQ(0, failed) << "a Cancel on one object broke another object's exchange";
    EXPECT_GT(good, 0);
    EXPECT_GT(foreign.Checks(), 0);
    EXPECT_EQ(0, foreign.Shut()) << "a Cancel shut another thread's socket";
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

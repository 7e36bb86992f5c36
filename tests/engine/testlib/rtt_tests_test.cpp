// test-label: threads
// Connect round-trip series against loopback listeners: samples, the HTTP fallback, failures
// and the stop flag.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "jammed_listener.h"
#include "library_fixture.h"
#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/rtt_tests.h"
#include "testserver/test_proxy.h"

namespace {

using namespace Trevanta;

// A loopback listener nobody accepts from: connects complete in its backlog.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 128);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};


class RttTests : public TestlibTest::LibraryFixture {
protected:
    QVTest::ScaledClock clock_{50};
    QVTest::ScopedClock scoped_{clock_};
    std::unique_ptr<RttResult, void (*)(RttResult*)> result_{NewRttResult(5), DeleteRttResult};
};

// Five samples, each at least 1 ms; the figures agree with the samples.
TEST_F(RttTests, SamplesAndFigures) {
    Listener server;
    ASSERT_EQ(DoRttTests("127.0.0.1", server.port, 80, false, result_.get(), nullptr), 0);
    ASSERT_EQ(result_->samples.size(), 5u);
    for (int s : result_->samples) EXPECT_GE(s, 1);
    EXPECT_EQ(result_->minimum, *std::min_element(result_->samples.begin(), result_->samples.end()));
    EXPECT_EQ(result_->maximum, *std::max_element(result_->samples.begin(), result_->samples.end()));
    EXPECT_LE(result_->minimum, result_->mean);
    EXPECT_LE(result_->mean, result_->maximum);
    EXPECT_EQ(result_->routeSpeed, 524280 / result_->minimum);
}

// A closed port falls back to the HTTP port, which stays the port for every later sample.
TEST_F(RttTests, ClosedPortFallsBackToHttp) {
    Listener http;
    ASSERT_EQ(DoRttTests("127.0.0.1", QVTest::RefusingPort().Port(), http.port, true, result_.get(), nullptr), 0);
    for (int s : result_->samples) EXPECT_GE(s, 1);
    EXPECT_NE(AuditLogContent().find("Switching to HTTP"), std::string::npos);
}

// Without a successful sample nothing is estimated: mean and route speed stay -1.
TEST_F(RttTests, NoSuccessfulSampleLeavesNoEstimate) {
    ASSERT_EQ(DoRttTests("127.0.0.1", QVTest::RefusingPort().Port(), 80, false, result_.get(), nullptr), 0);
    for (int s : result_->samples) EXPECT_EQ(s, -1);
    EXPECT_EQ(result_->minimum, -1);
    EXPECT_EQ(result_->mean, -1);
    EXPECT_EQ(result_->maximum, -1);
    EXPECT_EQ(result_->routeSpeed, -1);
}

// A stop flag already set: -10 and no connect at all.
TEST_F(RttTests, StopFlagSet) {
    Listener server;
    std::atomic<bool> stop{true};
    EXPECT_EQ(DoRttTests("127.0.0.1", server.port, 80, false, result_.get(), &stop), -10);
    pollfd p{server.fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a connection waits in the backlog";
}

// A stop ends the series while its fall-back connect to the HTTP port is still under way (a port
// that never completes a connect, whose time-out is 10 s): on real time, the series returns -10
// well within half that time-out of the stop.
TEST_F(RttTests, AStopEndsTheHttpFallBacksConnect) {
    QVTest::ScopedClock realTime(QV::SystemClock());
    TestlibTest::JammedListener http;
    ASSERT_GT(http.port(), 0);
    OpenAuditLog(1 << 20);
    std::atomic<bool> stop{false}, returned{false};
    int status = 0;
    std::thread series([&] {
        status = DoRttTests("127.0.0.1", QVTest::RefusingPort().Port(), http.port(), true, result_.get(), &stop);
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (AuditLogContent().find("Switching to HTTP") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_NE(AuditLogContent().find("Switching to HTTP"), std::string::npos);
    stop = true;
    const auto stopped = std::chrono::steady_clock::now();
    while (!returned.load() && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(returned.load()) << "the fall-back connect outlived the stop";
    series.join();
    EXPECT_EQ(status, -10);
}

// The count is bounded (one socket each); speeds without overflow.
TEST_F(RttTests, BoundsAndSpeed) {
    std::unique_ptr<RttResult, void (*)(RttResult*)> big{NewRttResult(1 << 30), DeleteRttResult};
    EXPECT_EQ(big->count, kMaxRttSamples);
    EXPECT_EQ(NewRttResult(0), nullptr);
    EXPECT_EQ(GetRouteSpeedFromRtt(0), -1);
    EXPECT_EQ(GetRouteSpeedFromRtt(1), 524280);
    EXPECT_EQ(GetRouteSpeedFromRtt(40), 13107);
    EXPECT_EQ(DoRttTests("", 80, 80, false, result_.get(), nullptr), -12);
}

}  // namespace

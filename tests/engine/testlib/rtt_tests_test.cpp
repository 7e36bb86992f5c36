// Connect round-trip series against loopback listeners: samples, the HTTP fallback, failures
// and the stop flag.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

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

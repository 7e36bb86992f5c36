// test-label: threads
// A TCP capacity session's own time is its round's: an upload announces to its server as long as
// the round may run, so a server that ends each upload at its announced length never ends an
// early session's transfer while a late one is still starting, and the round's window reaches the
// phase's end; a server that ends one there regardless went away mid-phase, and the test fails.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_speed_front.h"
#include "http_speed_front_fixture.h"
#include "silent_peer.h"
#include "support/http_front.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_capacity_test.h"
#include "testlib/tcp_speed_http.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

using Clock = std::chrono::steady_clock;

// The pre-test's phases, and how late the second session of its two-session round starts: its
// result set comes more than a phase after its partner's, so that partner's twice the phase has
// passed before the round's clock even starts.
constexpr int kPhaseMs = 600;
constexpr int kLateMs = 2500;

class TcpCapacityOwnTime : public TestlibTest::HttpSpeedFrontFixture {
protected:
    std::string Vls() const override { return HttpSpeedFrontFixture::Vls() + "vls.xfer=4000000000\n"; }

    // Result sets from the library's HTTP speed server, the third (the pre-test's second round's
    // second session) `kLateMs` late; each upload taken at some 50 Mbit/s and ended (its
    // connection closed) `fixedEndMs` after its request, or at its announced length when 0;
    // reports answered empty.
    void Serve(int fd, const std::string& head, const std::string& rest) override {
        const HttpSpeedRequest request = ParseHttpSpeedRequest(head);
        switch (request.kind) {
            case HttpSpeedKind::kCreateId:
                if (++resultSets_ == 3) Hold(kLateMs);
                TestlibTest::HandToHttpSpeedServer(fd, head, rest);
                return;
            case HttpSpeedKind::kUpload: {
                const int endMs = fixedEndMs_ > 0 ? fixedEndMs_ : request.lengthMs;
                const auto end = Clock::now() + std::chrono::milliseconds(endMs);
                std::vector<char> buffer(65536);
                while (!stopping_.load() && Clock::now() < end) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) == 0) break;
                }
                close(fd);
                return;
            }
            case HttpSpeedKind::kUploadResults: {
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nlen=0\r\n";
                send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(fd);
                return;
            }
            case HttpSpeedKind::kNone:
            case HttpSpeedKind::kDownload:
            case HttpSpeedKind::kDownloadResults:
                TestlibTest::HoldSilently(fd, stopping_);
                return;
        }
    }
    void Hold(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_.load() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // An upload run with no stated capacity: its pre-test's rounds of one, then two sessions.
    void Start() {
        ASSERT_EQ(TcpCapacityTestInit(kTcpCapUpload, &h_, ("127.0.0.1:" + std::to_string(front_.Port())).c_str(),
                                      kPhaseMs, kPhaseMs, 0, 0, 2, 0, 0, 0, 0, 1),
                  kTestOk);
        ASSERT_EQ(TcpCapacityTestStart(h_, false), kTestOk);
    }
    int Status() {
        int status = 0;
        TcpCapacityTestGetStatus(h_, &status);
        return status;
    }
    // What the log says after the first two-session round began.
    static std::string TwoSessionRound() {
        const std::string log = AuditLogContent();
        const size_t at = log.find("Running 2 session(s)");
        return at == std::string::npos ? "" : log.substr(at);
    }

    int fixedEndMs_ = 0;
    std::atomic<int> resultSets_{0};
};

// The early session's server ends its upload at its announced length: the round's window, opened
// once the late session has left slow start, runs its whole phase.
TEST_F(TcpCapacityOwnTime, AnUploadAnnouncesAsLongAsItsRoundMayRun) {
    Start();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (TwoSessionRound().find("Calculating throughput") == std::string::npos &&
           TwoSessionRound().find("sockets: too short") == std::string::npos && Status() < kStatusComplete &&
           Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string round = TwoSessionRound();
    ASSERT_NE(round.find("Session 2 achieved "), std::string::npos) << AuditLogContent();
    EXPECT_EQ(round.find("too short"), std::string::npos) << round;
    EXPECT_EQ(AuditLogContent().find("connection closed after"), std::string::npos);
    // "[<bytes> bytes in <ms>ms.": the window in whole milliseconds of real time, so a phase's
    // ticks may read a millisecond short.
    const size_t in = round.find(" bytes in ");
    ASSERT_NE(in, std::string::npos);
    EXPECT_GE(std::atoi(round.c_str() + in + 10), kPhaseMs - 1) << round;
    ASSERT_EQ(TcpCapacityTestStop(h_), kTestOk);
}

// A server that ends the early session's upload a phase past its twice the phase, yet before the
// round's phase end, went away mid-phase: the test fails as unreachable and claims no capacity.
TEST_F(TcpCapacityOwnTime, AServerEndingAnUploadBeforeItsRoundsPhaseEndFailsTheTest) {
    fixedEndMs_ = 3 * kPhaseMs;
    Start();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Status() < kStatusComplete && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Status(), kStatusFailed) << AuditLogContent();
    EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, nullptr), kServerUnreachable);
    EXPECT_NE(TwoSessionRound().find(" connection closed after "), std::string::npos) << AuditLogContent();
}

}  // namespace

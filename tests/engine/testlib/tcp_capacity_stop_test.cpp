// test-label: threads
// A stop ends a TCP capacity run within a second wherever its sessions are: against a server
// that accepts every connection and never answers, the sessions wait for their first data over
// the speed sockets, for the HTTP data file, or for an HTTP upload's result set (a request the
// library would otherwise wait a minute for); against a listener whose queue is full, the
// session's connect is still under way (the library would wait 10 s for it).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "connection_server.h"
#include "http_speed_front.h"
#include "jammed_listener.h"
#include "silent_peer.h"
#include "library_fixture.h"
#include "support/http_front.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_capacity_test.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

using Clock = std::chrono::steady_clock;

class TcpCapacityStop : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        ASSERT_GT(silent_.port(), 0);
        ASSERT_GT(jammed_.port(), 0);
        fake_.SetAcmCaps("");
        ASSERT_TRUE(front_.Start("127.0.0.1", fake_.Port()));
        ClearServerCache();
    }
    void TearDown() override {
        if (h_) TcpCapacityTestDelete(h_);
        stopping_ = true;
        front_.Stop();
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    std::atomic<bool> stopping_{false};
    QVTest::FakeTestController fake_;
    // The speed sockets and the HTTP form's speed requests: accepted, never answered.
    TestlibTest::ConnectionServer silent_{[this](int fd) { TestlibTest::HoldSilently(fd, stopping_); }};
    QVTest::HttpFront front_{TestlibTest::IsHttpSpeedRequest,
                             [this](int fd, const std::string&, const std::string&) { TestlibTest::HoldSilently(fd, stopping_); }};
    TestlibTest::JammedListener jammed_;
    TestHandle h_ = nullptr;
};

TEST_F(TcpCapacityStop, AStopEndsARunWithinASecondWhereverItsSessionsWait) {
    struct Case {
        const char* what;
        int direction;
        int httpMode;
        bool jammed;  // the speed sockets' port never completes a connect
    } const cases[] = {
        {"socket download, no first data", kTcpCapDownload, 0, false},
        {"socket upload, nothing read", kTcpCapUpload, 0, false},
        {"HTTP download, no reply", kTcpCapDownload, 2, false},
        {"HTTP upload, no result set", kTcpCapUpload, 2, false},
        {"socket download, connect under way", kTcpCapDownload, 0, true},
        {"socket upload, connect under way", kTcpCapUpload, 0, true},
    };
    const std::string server = "127.0.0.1:" + std::to_string(front_.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string port = std::to_string(c.jammed ? jammed_.port() : silent_.port());
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" + port +
                     "\nvls.upload.port=" + port + "\n");
        ClearServerCache();
        OpenAuditLog(1 << 22);
        // Phases of a minute: the sessions' own bounds (twice the phase) never end the wait.
        ASSERT_EQ(TcpCapacityTestInit(c.direction, &h_, server.c_str(), 60000, 60000, 200000, 0, 2, 0, 0, 0, 0, 1),
                  kTestOk);
        auto record = FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic);
        ASSERT_NE(record, nullptr);
        record->httpMode = c.httpMode;
        ASSERT_EQ(TcpCapacityTestStart(h_, false), kTestOk);
        // The first round's session is under way (at most 20 s), then given time to reach its wait;
        // against the jammed port, the round-trip test's connect before the rounds is.
        const std::string mark =
            c.jammed ? "TcpConnect: Connecting to 127.0.0.1 port " + port + "..." : "Running 1 session(s)";
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (AuditLogContent().find(mark) == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(AuditLogContent().find(mark), std::string::npos) << AuditLogContent();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(record->running.load(), 1) << AuditLogContent();
        const auto asked = Clock::now();
        std::thread stopper([this] { TcpCapacityTestStop(h_); });
        while (record->running.load() && Clock::now() - asked < std::chrono::seconds(90))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        stopper.join();
        EXPECT_LT(took, 1000) << AuditLogContent();
        int status = 0;
        TcpCapacityTestGetStatus(h_, &status);
        EXPECT_EQ(status, kStatusTerminated) << AuditLogContent();
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

}  // namespace

// test-label: threads
// A stop ends an HTTP upload's capacity run within a second at the transfer's end too: the
// report fetched under the upload's result set goes to a front that never answers it (a request
// the run would otherwise wait ten seconds for), whether the stop lands while the session still
// sends or while that fetch waits.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

class TcpCapacityEndStop : public TestlibTest::HttpSpeedFrontFixture {
protected:
    // The result set comes from the library's HTTP speed server; the upload is taken slowly and
    // its report never answered.
    void Serve(int fd, const std::string& head, const std::string& rest) override {
        switch (ParseHttpSpeedRequest(head).kind) {
            case HttpSpeedKind::kCreateId:
                TestlibTest::HandToHttpSpeedServer(fd, head, rest);
                return;
            case HttpSpeedKind::kUploadResults:
                reportAsked_ += 1;
                TestlibTest::TrickleSilently(fd, stopping_);
                return;
            case HttpSpeedKind::kNone:
            case HttpSpeedKind::kDownload:
            case HttpSpeedKind::kUpload:
            case HttpSpeedKind::kDownloadResults:
                TestlibTest::TrickleSilently(fd, stopping_);
                return;
        }
    }
    std::atomic<int> reportAsked_{0};
};

TEST_F(TcpCapacityEndStop, AStopEndsAnHttpUploadWhoseReportNeverComes) {
    struct Case {
        const char* what;
        int phaseMs;
        bool atReport;  // stopped once the report is asked for, not while the session sends
    } const cases[] = {
        // Phases of a minute: the session still sends when the stop lands, and its end of
        // transfer must not ask for a report at all.
        {"stopped while sending", 60000, false},
        // Short phases: the session ran its own time and waits for the report when stopped.
        {"stopped while the report is awaited", 300, true},
    };
    const std::string server = "127.0.0.1:" + std::to_string(front_.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearServerCache();
        OpenAuditLog(1 << 22);
        reportAsked_ = 0;
        // A stated capacity: the first round is the single session's, over the final phase.
        ASSERT_EQ(TcpCapacityTestInit(kTcpCapUpload, &h_, server.c_str(), c.phaseMs, c.phaseMs, 200000, 0, 2, 0, 0, 0, 0, 1),
                  kTestOk);
        auto record = FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic);
        ASSERT_NE(record, nullptr);
        record->httpMode = 2;
        ASSERT_EQ(TcpCapacityTestStart(h_, false), kTestOk);
        // Set-up bounds (at most 20 s), then time for the session to reach its wait.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        auto reached = [&] {
            return c.atReport ? reportAsked_.load() > 0
                              : AuditLogContent().find("Running 1 session(s)") != std::string::npos;
        };
        while (!reached() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(reached()) << AuditLogContent();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(record->running.load(), 1) << AuditLogContent();
        if (!c.atReport) ASSERT_EQ(reportAsked_.load(), 0) << AuditLogContent();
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
        // A stopped run asks for no report it would not read.
        if (!c.atReport) EXPECT_EQ(reportAsked_.load(), 0);
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

}  // namespace

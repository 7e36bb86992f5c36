// test-label: threads
// test-serial: CapacityTask.BothWaysSendOneReportAfterTheUploadWait:CapacityTask.DirectionsFollowTheTaskFlags
// A task's UDP capacity test against the library's own capacity server over loopback, with the
// fake test controller as the task's test server, on a scaled clock: both directions end in one
// "capacity" report, the task's "uploadwait" pause sits between them, the direction flags choose
// what runs, and a stop (during a stream or during the pause) ends the run with no report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "capacity_loopback.h"
#include "decoded_reports.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/task_servers.h"
#include "testlib/test_errors.h"
#include "testlib/udp_capacity_task.h"

using namespace Trevanta;
using TestlibTest::ReportKey;

namespace {

// The engine-clock tick at which `text` first shows in the audit log for the `nth` time (1 the
// first), watched from a thread of its own while a run goes on.
class LogWatch {
public:
    LogWatch(std::string text, int nth) : text_(std::move(text)), nth_(nth) {
        thread_ = std::thread([this] {
            while (!quit_.load() && seenAt_.load() < 0) {
                std::string log = AuditLogContent();
                int found = 0;
                for (size_t at = log.find(text_); at != std::string::npos; at = log.find(text_, at + 1)) ++found;
                if (found >= nth_) seenAt_.store(static_cast<int64_t>(GetMsTicks()));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~LogWatch() {
        quit_.store(true);
        thread_.join();
    }
    int64_t SeenAt() const { return seenAt_.load(); }

private:
    const std::string text_;
    const int nth_;
    std::atomic<bool> quit_{false};
    std::atomic<int64_t> seenAt_{-1};
    std::thread thread_;
};

class CapacityTask : public TestlibTest::CapacityLoopbackFixture {
protected:
    void SetUp() override {
        CapacityLoopbackFixture::SetUp();
        if (HasFatalFailure()) return;
        SetDefaultTestParameters(&task_);
        task_.flags = def::kCapacityOn | def::kCapacityDown | def::kCapacityUp;
        task_.testSpecId = 42;
        task_.capacity.packetSize = 1000;
        task_.capacity.initialBandwidth = 250;        // kbyte/s: 2 Mbit/s
        task_.capacity.initialUploadBandwidth = 250;  // the same upstream
        task_.capacity.testTime = TestlibTest::kFinalMsAtTheLimit;
        task_.capacity.lossWait = 500;
        SetServerIp(&task_.servers.testServer, fake_.HostAndPort().c_str());
        LatchTestServer(&task_.servers);
    }
    TestDefinition task_;
};

}  // namespace

// Both ways: one report with both capacities at the server's limit and each direction's detail;
// the upstream run starts only after the task's pause.
TEST_F(CapacityTask, BothWaysSendOneReportAfterTheUploadWait) {
    task_.capacity.uploadWait = 3000;
    std::atomic<bool> stop{false};
    int sent = 0;
    int64_t downEnd = -1, upStart = -1;
    {
        LogWatch downDone("UDP downstream capacity is around", 1);
        LogWatch upBegins("Starting capacity test to port", 2);
        sent = DoUdpCapacityTest(&task_, &stop);
        downEnd = downDone.SeenAt();
        upStart = upBegins.SeenAt();
    }
    ASSERT_EQ(sent, 1) << AuditLogContent();
    ASSERT_GE(downEnd, 0);
    ASSERT_GE(upStart, 0);
    EXPECT_GE(upStart - downEnd, 3000);
    auto reports = TestlibTest::ReportsOf(fake_, "capacity");
    ASSERT_EQ(reports.size(), 1u);
    const auto& r = reports[0];
    EXPECT_TRUE(r.lengthMatches);
    EXPECT_EQ(ReportKey(r, "testto"), fake_.HostAndPort());
    EXPECT_EQ(ReportKey(r, "testspecid"), "42");
    for (const char* key : {"capacity.dcapacity", "capacity.ucapacity"}) {
        EXPECT_NEAR(std::stod(ReportKey(r, key)), 3200000, 3200000 * 0.05) << key;
    }
    // The final stream's 400 packets a second, 1000 bytes each.
    const std::string packets = std::to_string(TestlibTest::kFinalPacketsAtTheLimit);
    EXPECT_EQ(ReportKey(r, "capacity.dpackets"), packets);
    EXPECT_EQ(ReportKey(r, "capacity.upackets"), packets);
    EXPECT_EQ(ReportKey(r, "capacity.packetsize"), "1000");
    // The per-stream targets in kbyte/s: the task's 250 first.
    EXPECT_EQ(ReportKey(r, "detail.dtg").substr(0, 7), "250000,");
    EXPECT_EQ(ReportKey(r, "detail.utg").substr(0, 7), "250000,");
    EXPECT_FALSE(TestlibTest::SplitDetailList(ReportKey(r, "detail.dms")).empty());
    EXPECT_FALSE(TestlibTest::SplitDetailList(ReportKey(r, "detail.ums")).empty());
}

// The direction flags: capacity off runs nothing; upstream alone reports no downstream capacity.
TEST_F(CapacityTask, DirectionsFollowTheTaskFlags) {
    std::atomic<bool> stop{false};
    task_.flags = def::kCapacityDown | def::kCapacityUp;  // capacity itself off
    EXPECT_EQ(DoUdpCapacityTest(&task_, &stop), 0);
    EXPECT_TRUE(fake_.Reports().empty());
    task_.flags = def::kCapacityOn | def::kCapacityUp;
    ASSERT_EQ(DoUdpCapacityTest(&task_, &stop), 1) << AuditLogContent();
    auto reports = TestlibTest::ReportsOf(fake_, "capacity");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(ReportKey(reports[0], "capacity.dcapacity"), "4294967295");
    EXPECT_NEAR(std::stod(ReportKey(reports[0], "capacity.ucapacity")), 3200000, 3200000 * 0.05);
    EXPECT_EQ(AuditLogContent().find("UDP downstream capacity"), std::string::npos);
}

// A stop raised during a stream, or during the pause between the directions, ends the run within
// the test record's own stop step, runs no upstream test and posts no report.
TEST_F(CapacityTask, StopEndsTheRunWithoutAReport) {
    struct Case {
        const char* when;  // the log line after which the stop comes
        int uploadWait;
    } cases[] = {{"Final test with bandwidth", 0}, {"UDP downstream capacity is around", 600000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        task_.capacity.uploadWait = c.uploadWait;
        std::atomic<bool> stop{false};
        std::atomic<bool> returned{false};
        std::atomic<uint32_t> stoppedAt{0};
        std::thread stopper([&] {
            LogWatch seen(c.when, 1);
            while (seen.SeenAt() < 0 && !returned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Still running a while after: a stream outlasts this; so must the pause.
            uint32_t from = GetMsTicks();
            while (TicksSince(from) < 300 && !returned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_FALSE(returned.load());
            stoppedAt.store(GetMsTicks());
            stop.store(true);
        });
        EXPECT_EQ(DoUdpCapacityTest(&task_, &stop), 0);
        uint32_t took = TicksSince(stoppedAt.load());
        returned.store(true);
        stopper.join();
        EXPECT_LE(took, 2100u);
        EXPECT_TRUE(fake_.Reports().empty());
        std::string log = AuditLogContent();
        EXPECT_NE(log.find("Capacity test stopped: no report"), std::string::npos);
        EXPECT_EQ(log.find("UDP upstream capacity"), std::string::npos);
        OpenAuditLog(1 << 22);
    }
}

TEST(CapacityTaskRates, InitialKbpsFromTheTaskSetting) {
    EXPECT_EQ(CapacityTaskInitialKbps(1500), 12000);
    EXPECT_EQ(CapacityTaskInitialKbps(0), 0);
    EXPECT_EQ(CapacityTaskInitialKbps(-5), 0);
    EXPECT_EQ(CapacityTaskInitialKbps(INT_MAX / 4), INT_MAX);  // no wrap into a negative rate
}

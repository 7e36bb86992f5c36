// test-label: threads
// A task's TCP speed test against the library's own speed servers over loopback, with the fake
// test controller as the task's test server: both directions end in one quality report, a stop
// while it runs ends it and sends nothing, and the round trips of both directions consolidate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <string>
#include <thread>

#include "library_fixture.h"
#include "metrics_server.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/session_summary.h"
#include "testlib/sockets.h"
#include "testlib/task_servers.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/tcp_speed_task.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

class TcpSpeedTask : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        SetTcpSpeedServerDownloadBytes(0);
        ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &down_, 0, 0), kTestOk);
        ASSERT_EQ(TcpSpeedServerStart(kSpeedServerUpload, &up_, 0, 0), kTestOk);
        TcpSpeedServerGetPort(down_, &downPort_);
        TcpSpeedServerGetPort(up_, &upPort_);
        Vls(0);
        SetDefaultTestParameters(&task_);
        task_.flags = def::kSpeedOn | def::kSpeedDown | def::kSpeedUp;
        task_.testSpecId = 42;
        task_.speed.testTime = 1000;
        task_.speed.sockets = 2;
        SetServerIp(&task_.servers.testServer, fake_.HostAndPort().c_str());
        LatchTestServer(&task_.servers);
    }
    void TearDown() override {
        TcpSpeedServerStop(down_);
        TcpSpeedServerStop(up_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    void Vls(uint64_t xfer, int downPort = 0) {
        std::string doc = "vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                          std::to_string(downPort > 0 ? downPort : downPort_) +
                          "\nvls.upload.port=" + std::to_string(upPort_) + "\n";
        if (xfer) doc += "vls.xfer=" + std::to_string(xfer) + "\n";
        fake_.SetVls(doc);
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    static std::string Key(const QVTest::DecodedReport& r, const std::string& key) {
        for (const auto& [k, v] : r.keys) {
            if (k == key) return v;
        }
        return "<absent>";
    }
    QVTest::FakeTestController fake_;
    TestHandle down_ = nullptr, up_ = nullptr;
    int downPort_ = 0, upPort_ = 0;
    TestDefinition task_;
};

}  // namespace

TEST_F(TcpSpeedTask, BothWaysSendOneQualityReport) {
    std::atomic<bool> stop{false};
    ASSERT_EQ(DoTcpSpeedTest(&task_, &stop), 1);
    auto reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto& r = reports[0];
    EXPECT_EQ(r.plugin, "act");
    EXPECT_TRUE(r.lengthMatches);
    EXPECT_GT(std::stoll(Key(r, "act.dspeed")), 1000000);
    EXPECT_GT(std::stoll(Key(r, "act.uspeed")), 1000000);
    EXPECT_GE(std::stoll(Key(r, "act.rtt")), 0);
    EXPECT_EQ(Key(r, "testspecid"), "42");
    EXPECT_EQ(Key(r, "testto"), fake_.HostAndPort());
    // The summary the status reply shows holds what was reported, whole where the report's
    // 32-bit field holds its maximum (loopback often passes 2^31 bit/s).
    SummaryResults summary = GetLastSummaryResults();
    auto const asReported = [](int64_t bps) { return std::to_string(std::min<int64_t>(bps, INT_MAX)); };
    EXPECT_EQ(asReported(summary.down.speed), Key(r, "act.dspeed"));
    EXPECT_EQ(asReported(summary.up.speed), Key(r, "act.uspeed"));
    EXPECT_EQ(std::to_string(summary.rttMin), Key(r, "act.rtt"));
    StatusResults status = SummaryStatusResults(7);
    EXPECT_EQ(status.testsCompleted, 7u);
    EXPECT_EQ(status.lastDownloadSpeed, static_cast<uint64_t>(summary.down.speed));
}

// A multi-gigabit figure stays whole in the summary the status page shows; the report's 32-bit
// bit/s field carries its maximum (the controller's wire form), never a wrapped value.
TEST_F(TcpSpeedTask, MultiGigabitFiguresStayWholeInTheSummary) {
    SpeedDirectionResult down, up;
    down.ran = down.valid = true;
    down.kbps = 44450351;
    down.lineKbps = 45000000;
    down.qosX10 = 812;
    up.ran = up.valid = true;
    up.kbps = 666862;
    SpeedRttSummary rtt;
    SummaryResults summary = SpeedSummary(down, up, rtt);
    EXPECT_EQ(summary.down.speed, 44450351000ll);
    EXPECT_EQ(summary.up.speed, 666862000ll);
    HBRAUpdateSummaryResults(summary);
    EXPECT_EQ(SummaryStatusResults(0).lastDownloadSpeed, 44450351000ull);
    ClearSummaryResults();

    ASSERT_EQ(SendTcpSpeedReport(&task_, down, up, rtt), 200);
    auto reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "act.dspeed"), "2147483647");
    EXPECT_EQ(Key(reports[0], "act.uspeed"), "666862000");
}

// A server that reports its TCP counters after a download: the quality report carries its
// sending side's counters and retransmission lists, and no receiving side's (no upload ran).
// Without counters from the server there are none at all.
TEST_F(TcpSpeedTask, QualityReportCarriesTheServersTcpCounters) {
    TestlibTest::MetricsServer metrics;
    Vls(0, metrics.port);
    fake_.SetAcmCaps("acmver=1\n");
    ClearServerCache();
    task_.flags = def::kSpeedOn | def::kSpeedDown;
    std::atomic<bool> stop{false};
    ASSERT_EQ(DoTcpSpeedTest(&task_, &stop), 1) << AuditLogContent();
    auto reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto& r = reports[0];
    EXPECT_TRUE(r.lengthMatches);
    // MetricsServer::kMetrics: "tcpmtu=1400&tcptxrtxtmo=5&tcptxpretx=2&tcprxpooo=3", summed over
    // the two sessions, the MTU taken once.
    EXPECT_EQ(Key(r, "act.tcptxrtxtmo"), "10");
    EXPECT_EQ(Key(r, "act.tcptxpretx"), "4");
    EXPECT_EQ(Key(r, "act.tcptxrtxfast"), "0");
    EXPECT_EQ(Key(r, "act.tcptxpersisttimeo"), "0");
    EXPECT_EQ(Key(r, "act.tcprxpooo"), "<absent>");
    int mtus = 0;
    for (const auto& [k, v] : r.keys) {
        if (k == "act.tcpmtu" && v == "1400") ++mtus;
    }
    EXPECT_EQ(mtus, 1);  // the sending side's MTU
    EXPECT_EQ(Key(r, "detail.xms"), "-");  // no retransmission events listed
    EXPECT_GT(std::stoll(Key(r, "act.dspeed")), 1000000);

    // The library's own servers report no counters.
    Vls(0);
    ASSERT_EQ(DoTcpSpeedTest(&task_, &stop), 1);
    reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Key(reports[1], "act.tcptxrtxtmo"), "<absent>");
    EXPECT_EQ(Key(reports[1], "act.tcprxpooo"), "<absent>");
}

// Speed off, or only one direction on: nothing, or that direction alone.
TEST_F(TcpSpeedTask, DirectionsFollowTheTaskFlags) {
    std::atomic<bool> stop{false};
    task_.flags = def::kSpeedDown;  // speed itself off
    EXPECT_EQ(DoTcpSpeedTest(&task_, &stop), 0);
    EXPECT_TRUE(fake_.Reports().empty());
    task_.flags = def::kSpeedOn | def::kSpeedUp;
    ASSERT_EQ(DoTcpSpeedTest(&task_, &stop), 1);
    auto reports = fake_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "act.dspeed"), "0");
    EXPECT_GT(std::stoll(Key(reports[0], "act.uspeed")), 1000000);
}

// A stop raised while an upload runs far beyond its end: the run ends within about a second of
// the engine clock (its own poll slice plus the test record's stop step) and posts no report.
TEST_F(TcpSpeedTask, StopEndsTheRunWithoutAReport) {
    Vls(4000000000u);
    task_.flags = def::kSpeedOn | def::kSpeedUp;
    task_.speed.testTime = 30000;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> stoppedAt{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        stoppedAt.store(GetMsTicks());
        stop.store(true);
    });
    EXPECT_EQ(DoTcpSpeedTest(&task_, &stop), 0);
    uint32_t took = TicksSince(stoppedAt.load());
    stopper.join();
    EXPECT_LE(took, 2100u);
    EXPECT_TRUE(fake_.Reports().empty());
    EXPECT_NE(AuditLogContent().find("Speed test stopped: no report"), std::string::npos);
}

TEST(TcpSpeedTaskSummary, ConcurrencyAndForcedIdle) {
    struct Case {
        int line, route, concurrency, idle;
    } cases[] = {{4000, 1000, 40, 750}, {1500, 1000, 15, 333}, {1000, 1000, 10, 0}, {500, 1000, 10, 0},
                 {4000, 0, 10, 0},      {4000, -1, 10, 0}};
    for (const Case& c : cases) {
        int concurrency = -1, idle = -1;
        SummaryConcurrency(c.line, c.route, &concurrency, &idle);
        EXPECT_EQ(concurrency, c.concurrency) << c.line << "/" << c.route;
        EXPECT_EQ(idle, c.idle) << c.line << "/" << c.route;
    }
}

TEST(TcpSpeedTaskRtt, ConsolidatesBothDirections) {
    SpeedDirectionResult down, up;
    down.valid = up.valid = true;
    down.rttCount = 2, down.rttMin = 4, down.rttMean = 6, down.rttMax = 9;
    up.rttCount = 6, up.rttMin = 3, up.rttMean = 10, up.rttMax = 12;
    SpeedRttSummary s = ConsolidateRttResults(down, up);
    EXPECT_EQ(s.minimum, 3);
    EXPECT_EQ(s.maximum, 12);
    EXPECT_EQ(s.mean, 9);  // (2 × 6 + 6 × 10) ÷ 8
    EXPECT_EQ(s.routeSpeed, 65535 * 8 / 3);
    up.valid = false;  // a direction without results counts for nothing
    s = ConsolidateRttResults(down, up);
    EXPECT_EQ(s.minimum, 4);
    EXPECT_EQ(s.mean, 6);
    down.rttMin = 0;  // under a millisecond: no route speed
    EXPECT_EQ(ConsolidateRttResults(down, up).routeSpeed, -1);
    EXPECT_EQ(ConsolidateRttResults(SpeedDirectionResult{}, SpeedDirectionResult{}).mean, -1);
}

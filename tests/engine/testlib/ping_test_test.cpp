// test-label: threads
// The ping test over a lab line, both socket kinds, reports read back from the fake
// controller listening on the agent namespace's loopback. The schedule clock runs 10 times
// fast: a one-minute run of 1 s intervals takes 6 s and sends 60 probes. The report's post
// runs on that clock too (10 s to connect or to send a piece, 30 s for the answer): at 100
// times fast a busy machine kept the controller from reading or answering for longer, and
// the report was lost.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lab_fixture.h"
#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/ping_test.h"

namespace {

using namespace Trevanta;

class PingTest : public TestlibTest::LabFixture {
protected:
    PingTest() : LabFixture(10) {}

    void SetUp() override {
        SetUpLab(1);
        if (IsSkipped() || HasFatalFailure()) return;
        task_.groups[0] = 1u << kTypePing;
        task_.testSpecId = 31;
        task_.ping.host = line_.targetAddress;
        task_.ping.interval = 1000;
        task_.ping.duration = 1;
        task_.ping.size = 105;
    }

    // Runs the task in the agent namespace (dropping CAP_NET_RAW for the datagram path).
    int Run(bool datagram, const std::atomic<bool>* stop = nullptr) {
        int result = -99;
        lab_.InNamespace(line_.agent, [&] {
            if (datagram) QVTest::DropRawSocketCapability();
            result = DoPingTestSendResults(&task_, stop);
        });
        return result;
    }

    static std::vector<std::string> Split(const std::string& list) {
        std::vector<std::string> items;
        size_t start = 0, comma;
        while ((comma = list.find(',', start)) != std::string::npos) {
            items.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
        EXPECT_EQ(start, list.size()) << "every element ends with ','";
        return items;
    }

    // 60 probes, every 4th dropped on the way: loss 25.0, "-" and "100" in exactly those places.
    void CheckQuarterLost() {
        ASSERT_TRUE(lab_.DropEveryNth(line_.routers[0], "FORWARD", 4, {"-p", "icmp", "--icmp-type", "echo-request"}))
            << lab_.Error();
        bool datagram = GetParamDatagram();
        EXPECT_GE(Run(datagram), 200);
        auto reports = Reports("ping");
        ASSERT_EQ(reports.size(), 1u);
        auto& r = reports[0];
        EXPECT_TRUE(r.lengthMatches);
        EXPECT_EQ(Key(r, "testto"), line_.targetAddress);
        EXPECT_EQ(Key(r, "testspecid"), "31");
        EXPECT_EQ(Key(r, "ping.loss"), "25.0");
        auto latency = Split(Key(r, "detail.avglatency"));
        auto loss = Split(Key(r, "detail.loss"));
        ASSERT_EQ(latency.size(), 60u);
        ASSERT_EQ(loss.size(), 60u);
        for (size_t i = 0; i < 60; ++i) {
            bool dropped = i % 4 == 3;
            EXPECT_EQ(loss[i], dropped ? "100" : "0") << i;
            if (dropped) EXPECT_EQ(latency[i], "-") << i;
            else EXPECT_GE(std::stoi(latency[i]), 0) << i;
        }
        EXPECT_NE(Key(r, "detail.console").find("Ping #0059: "), std::string::npos);
        EXPECT_TRUE(Reports("error").empty());
    }
    bool datagram_ = false;
    bool GetParamDatagram() const { return datagram_; }

};

TEST_F(PingTest, RawSocketQuarterLost) { CheckQuarterLost(); }

TEST_F(PingTest, DatagramSocketQuarterLost) {
    ASSERT_TRUE(lab_.AllowPingGroup(line_.agent));
    datagram_ = true;
    CheckQuarterLost();
}

// 4 of 60 probes lost (every 13th): 6.67 %, reported rounded to the nearest tenth.
TEST_F(PingTest, LossIsRoundedToTheNearestTenth) {
    ASSERT_TRUE(lab_.DropEveryNth(line_.routers[0], "FORWARD", 13, {"-p", "icmp", "--icmp-type", "echo-request"}))
        << lab_.Error();
    EXPECT_GE(Run(false), 200);
    auto reports = Reports("ping");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "ping.loss"), "6.7");
}

// An unreachable route answers every probe with an error: each "-" and "100", loss "100.0".
TEST_F(PingTest, UnreachableTarget) {
    ASSERT_TRUE(lab_.AddRoute(line_.routers[0], {"unreachable", "198.18.200.0/24"}));
    ASSERT_TRUE(lab_.AddRoute(line_.agent, {"198.18.200.0/24", "via", line_.hops[0]}));
    task_.ping.host = "198.18.200.1";
    task_.ping.duration = 1;
    task_.ping.interval = 10000;
    Run(false);
    auto reports = Reports("ping");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "ping.loss"), "100.0");
    EXPECT_EQ(Key(reports[0], "detail.avglatency"), "-,-,-,-,-,-,");
    EXPECT_EQ(Key(reports[0], "detail.loss"), "100,100,100,100,100,100,");
}

// No target (an empty host and no test server) or no socket: "&ping.loss=100.0" with empty
// details, then the error event with the code.
TEST_F(PingTest, FailuresReportThenErrorEvent) {
    struct Case {
        const char* what;
        std::string host;
        bool noSocket;
        uint32_t code;
    } cases[] = {
        {"unresolvable", "", false, 4096u * 65536 + 1},
        {"no socket", line_.targetAddress, true, 4096u * 65536 + 2},
    };
    int seen = 0;
    for (auto& c : cases) {
        task_.ping.host = c.host;
        Run(c.noSocket);  // the datagram path without ping_group_range: no socket at all
        auto reports = Reports("ping");
        auto errors = Reports("error");
        ASSERT_EQ(reports.size(), static_cast<size_t>(seen + 1)) << c.what;
        ASSERT_EQ(errors.size(), static_cast<size_t>(seen + 1)) << c.what;
        EXPECT_EQ(Key(reports[seen], "ping.loss"), "100.0") << c.what;
        EXPECT_EQ(Key(reports[seen], "ping.avglatency"), "<none>") << c.what;
        EXPECT_EQ(Key(reports[seen], "detail.loss"), "") << c.what;
        EXPECT_EQ(Key(errors[seen], "error.code"), std::to_string(c.code)) << c.what;
        EXPECT_EQ(Key(errors[seen], "error.id"), "ping") << c.what;
        ++seen;
    }
}

// "CLIENT" pings the task's test server, while the report names "CLIENT".
TEST_F(PingTest, ClientMeansTheTestServer) {
    task_.ping.host = "CLIENT";
    task_.ping.interval = 30000;
    task_.servers.latchedTest = NewServerWithDNSName((line_.targetAddress + ":80").c_str());
    Run(false);
    auto reports = Reports("ping");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "testto"), "CLIENT");
    EXPECT_EQ(Key(reports[0], "ping.loss"), "0.0");
    EXPECT_EQ(Key(reports[0], "detail.loss"), "0,0,");
}

// Controller values are bounded: an interval of 0 sends at the 10 ms floor (6000 probes in a
// minute, not an endless burst), and an oversized payload is cut to what fits an IPv4 echo.
// The 6000 probes' report is large (some 600 kB, the audit log with it): the agent may stop
// waiting for its answer before the controller has taken it all in, so it is waited for.
TEST_F(PingTest, BoundedControllerValues) {
    struct Case {
        const char* what;
        int interval, size, duration;
        size_t probes;
    } cases[] = {
        {"interval 0", 0, 105, 1, 6000},
        {"size past IPv4", 30000, 70000, 1, 2},
    };
    size_t seen = 0;
    for (auto& c : cases) {
        task_.ping.interval = c.interval;
        task_.ping.size = c.size;
        task_.ping.duration = c.duration;
        Run(false);
        auto reports = ReportsOnceThere("ping", seen + 1);
        ASSERT_EQ(reports.size(), seen + 1) << c.what;
        EXPECT_EQ(Split(Key(reports[seen], "detail.loss")).size(), c.probes) << c.what;
        EXPECT_EQ(Key(reports[seen], "ping.loss"), "0.0") << c.what;
        ++seen;
    }
}

// A stop during the run ends it without a report.
TEST_F(PingTest, StopSendsNoReport) {
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    EXPECT_EQ(Run(false, &stop), 0);
    stopper.join();
    EXPECT_TRUE(Reports("ping").empty());
    EXPECT_TRUE(Reports("error").empty());
}

// Another program's pings to the same target (iputils-ping, flooding at the same time) and a
// second run of our own credit nothing to this run: still exactly every 4th lost.
TEST_F(PingTest, ConcurrentPingsChangeNothing) {
    ASSERT_TRUE(lab_.DropEveryNth(line_.routers[0], "FORWARD", 4,
                                  {"-p", "icmp", "--icmp-type", "echo-request", "-m", "length", "--length", "137"}))
        << lab_.Error();
    // The rule counts only this run's requests (20 + 12 + 105 bytes); iputils-ping's are 84.
    pid_t other = lab_.Spawn(line_.agent, {"ping", "-n", "-q", "-i", "0.01", "-w", "8", line_.targetAddress});
    ASSERT_GT(other, 0);
    Run(false);
    lab_.Stop(other);
    auto reports = Reports("ping");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "ping.loss"), "25.0");
}

}  // namespace

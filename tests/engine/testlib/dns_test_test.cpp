// test-label: threads
// test-serial: DnsTest.HostAndAliasAnsweredInARoundTrip
// The DNS test against dnsmasq in the peer namespace, across a delay line of 20 ms each way;
// reports read back from the fake controller on the agent namespace's loopback. The schedule
// clock runs 100 times fast: a one-minute run of 15 s intervals sends 4 queries in 0.6 s,
// while answer times stay real. Tests that need no stop part-way skip the schedule's pauses
// instead (RealTimeOuts), so no time-out of theirs is cut to a hundredth.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "decoded_reports.h"
#include "library_fixture.h"
#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/dns_api.h"
#include "testlib/dns_query.h"
#include "testlib/dns_test.h"

namespace {

using namespace Trevanta;

constexpr const char* kAgentAddress = "198.18.100.1";
constexpr const char* kServerAddress = "198.18.100.2";
constexpr const char* kHostAddress = "198.18.50.7";

class DnsTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        agent_ = lab_.AddNamespace();
        peer_ = lab_.AddNamespace();
        ASSERT_GE(peer_, 0) << lab_.Error();
        line_ = lab_.StartDelayLine(DELAY_LINE_PROGRAM, agent_, kAgentAddress, peer_, kServerAddress,
                                    {"--delay-ms", "20"});
        ASSERT_GT(line_, 0) << lab_.Error();
        ASSERT_TRUE(lab_.InNamespace(agent_, [&] { started_ = controller_.Start(); })) << lab_.Error();
        ASSERT_TRUE(started_);
        task_.groupCount = 1;
        task_.groups[0] = 1u << kTypeDns;
        task_.testSpecId = 41;
        task_.dns.name = "host.lab.test";
        task_.dns.host = ntohl(inet_addr(kServerAddress));
        task_.dns.interval = 15000;
        task_.dns.duration = 1;
        task_.dns.timeout = 20000;
        task_.servers.latchedReport = NewServerWithDNSName(controller_.HostAndPort().c_str());
    }

    void TearDown() override {
        if (dnsmasq_ > 0) lab_.Stop(dnsmasq_);
        if (line_ > 0) lab_.Stop(line_);
    }

    // dnsmasq with a host and an alias record in the local zone "lab.test" (other names in it
    // answer NXDOMAIN), no upstream; ready once it answers.
    void StartDnsmasq() {
        dnsmasq_ = lab_.Spawn(peer_, {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                                      "--no-hosts", "--pid-file=", "--user=root", "--bind-interfaces",
                                      std::string("--listen-address=") + kServerAddress, "--local=/lab.test/",
                                      std::string("--host-record=host.lab.test,") + kHostAddress,
                                      "--cname=alias.lab.test,host.lab.test", "--log-facility=/dev/null"});
        ASSERT_GT(dnsmasq_, 0) << lab_.Error();
        bool ready = false;
        for (int i = 0; i < 100 && !ready; ++i) {
            lab_.InNamespace(agent_, [&] {
                ready = DnsQuery("host.lab.test", inet_addr(kServerAddress), 53, 20000, {}).result >= 0;
            });
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(ready) << "dnsmasq did not answer";
    }

    int Run(const std::atomic<bool>* stop = nullptr, DnsTestRecord* out = nullptr) {
        int result = -99;
        lab_.InNamespace(agent_, [&] { result = DoDNSTestSendResults(&task_, stop, out); });
        return result;
    }

    std::vector<QVTest::DecodedReport> Reports(const std::string& plugin) {
        return TestlibTest::ReportsOf(controller_, plugin);
    }
    static std::string Key(const QVTest::DecodedReport& r, const std::string& key) {
        return TestlibTest::ReportKey(r, key);
    }
    static std::vector<std::string> Split(const std::string& list) { return TestlibTest::SplitDetailList(list); }

    // For the rest of a test that neither stops a run part-way nor waits out a long time-out:
    // the schedule's pauses pass at once, while the answers' and the report's time-outs run in
    // real time. At 100 times the speed an answer's 20 s are 0.2 s and the report's 60 s for a
    // reply 0.6 s; on a busy machine answers came late (counted as failures) and the
    // controller's reply too (the report arrived, the run returned 0).
    struct RealTimeOuts {
        QVTest::SkippingClock clock;
        QVTest::ScopedClock scoped{clock};
    };

    QVTest::ScaledClock clock_{100};
    QVTest::ScopedClock scoped_{clock_};
    QVTest::NetLab lab_;
    int agent_ = -1, peer_ = -1;
    pid_t line_ = -1, dnsmasq_ = -1;
    QVTest::FakeTestController controller_;
    bool started_ = false;
    TestDefinition task_;
};

// A host record and an alias to it are both answered in about one round trip over the line;
// the report names the server, the name and each query's time.
TEST_F(DnsTest, HostAndAliasAnsweredInARoundTrip) {
    ASSERT_NO_FATAL_FAILURE(StartDnsmasq());
    RealTimeOuts realTimeOuts;
    for (const char* name : {"host.lab.test", "alias.lab.test", "host.lab.test."}) {
        task_.dns.name = name;
        DnsTestRecord record;
        EXPECT_GE(Run(nullptr, &record), 200) << name;
        EXPECT_EQ(record.status, kStatusComplete) << name;
        EXPECT_EQ(record.answers, 4u) << name;
    }
    auto reports = Reports("dnsns");
    ASSERT_EQ(reports.size(), 3u);
    for (size_t n = 0; n < reports.size(); ++n) {
        auto& r = reports[n];
        EXPECT_TRUE(r.lengthMatches);
        EXPECT_EQ(Key(r, "testto"), kServerAddress);
        EXPECT_EQ(Key(r, "testspecid"), "41");
        EXPECT_EQ(Key(r, "dnsns.failure"), "0.0");
        EXPECT_EQ(Key(r, "detail.failure"), "0,0,0,0,");
        // 20 ms each way. A busy machine (builds and tests in parallel) adds scheduling time to
        // some answers, so the line's round trip is held by the fastest of the four; a loaded
        // one delays them all (the test runs alone: test-serial).
        int mean = std::stoi(Key(r, "dnsns.latency"));
        EXPECT_GE(mean, 39) << n;
        EXPECT_LT(mean, 150) << n;
        auto latency = Split(Key(r, "detail.latency"));
        ASSERT_EQ(latency.size(), 4u);
        int fastest = 1000;
        for (auto& ms : latency) {
            EXPECT_GE(std::stoi(ms), 39) << n;
            fastest = std::min(fastest, std::stoi(ms));
        }
        EXPECT_LT(fastest, 60) << n;
    }
    EXPECT_EQ(Key(reports[1], "dnsns.qname"), "alias.lab.test");
    EXPECT_EQ(Key(reports[1], "detail.qname"), "alias.lab.test");
    EXPECT_NE(Key(reports[1], "detail.console").find("DnsTest: Ip=198.18.50.7"), std::string::npos);
    EXPECT_TRUE(Reports("error").empty());
}

// A name the zone does not hold is answered NXDOMAIN: every query fails, and the name, free
// text with "&" and "=", is URL-encoded so it adds no keys.
TEST_F(DnsTest, UnknownNameFailsAndIsEncoded) {
    ASSERT_NO_FATAL_FAILURE(StartDnsmasq());
    RealTimeOuts realTimeOuts;
    task_.dns.name = "a&dnsns.failure=0.lab.test";
    DnsTestRecord record;
    EXPECT_GE(Run(nullptr, &record), 200);
    EXPECT_EQ(record.failures, 4u);
    auto reports = Reports("dnsns");
    ASSERT_EQ(reports.size(), 1u);
    auto& r = reports[0];
    EXPECT_EQ(Key(r, "dnsns.failure"), "100.0");
    EXPECT_EQ(Key(r, "dnsns.latency"), "0");
    EXPECT_EQ(Key(r, "dnsns.qname"), "a&dnsns.failure=0.lab.test");
    EXPECT_EQ(Key(r, "detail.failure"), "100,100,100,100,");
    EXPECT_EQ(Key(r, "detail.latency"), "-1,-1,-1,-1,");
}

// 4 queries, the 4th dropped on its way out: "25.0", one "100," in the last place. The dropped
// query waits out its time-out, 1.5 s of real time.
TEST_F(DnsTest, OneOfFourDropped) {
    ASSERT_NO_FATAL_FAILURE(StartDnsmasq());
    RealTimeOuts realTimeOuts;
    task_.dns.timeout = 1500;
    ASSERT_TRUE(lab_.DropEveryNth(agent_, "OUTPUT", 4, {"-p", "udp", "--dport", "53"})) << lab_.Error();
    EXPECT_GE(Run(), 200);
    auto reports = Reports("dnsns");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "dnsns.failure"), "25.0");
    EXPECT_EQ(Key(reports[0], "detail.failure"), "0,0,0,100,");
    auto latency = Split(Key(reports[0], "detail.latency"));
    ASSERT_EQ(latency.size(), 4u);
    EXPECT_EQ(latency[3], "-1");
}

// A stop during the run: status 9 and nothing posted.
TEST_F(DnsTest, StopPostsNothing) {
    StartDnsmasq();
    task_.dns.duration = 10;  // 40 queries, 6 s at this clock speed
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop = true;
    });
    DnsTestRecord record;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(&stop, &record), 0);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(record.status, kStatusTerminated);
    EXPECT_TRUE(controller_.Reports().empty());
}

// Runs that cannot measure post nothing and give the error: no name server (the address 0 would
// reach this machine) gives -15 before any query; the reachability check with nothing on TCP 53
// gives -5.
TEST_F(DnsTest, FailedRunsPostNothing) {
    struct Case {
        const char* what;
        uint32_t host;
        bool check;
        int result;
    } cases[] = {
        {"no name server", 0, false, kBadParameter},
        {"check, nothing listening", ntohl(inet_addr(kServerAddress)), true, kServerUnreachable},
    };
    for (auto& c : cases) {
        task_.dns.host = c.host;
        task_.dns.check = c.check;
        DnsTestRecord record;
        EXPECT_EQ(Run(nullptr, &record), c.result) << c.what;
        EXPECT_EQ(record.status, kStatusFailed) << c.what;
        EXPECT_TRUE(record.latencies.empty()) << c.what;
    }
    EXPECT_TRUE(controller_.Reports().empty());
}

// A stop asked before the run, or the test switched off: nothing at all.
TEST_F(DnsTest, OffOrStoppedBeforeHand) {
    std::atomic<bool> stop{true};
    EXPECT_EQ(Run(&stop), 0);
    task_.groups[0] = 1u << kTypePing;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(controller_.Reports().empty());
}

}  // namespace

namespace {

using namespace Trevanta;

// The per-test API on its own thread: progress from -1 through the run to 100, never past it,
// then the run's results by getter and its report posted with the session id given.
TEST_F(DnsTest, ApiRunsOnItsThreadWithResults) {
    ASSERT_NO_FATAL_FAILURE(StartDnsmasq());
    RealTimeOuts realTimeOuts;
    TestHandle handle = nullptr;
    ASSERT_EQ(DnsTestInit(&handle, "sid-7", kServerAddress, "alias.lab.test", controller_.HostAndPort().c_str(),
                          true, 1, 15000, 20000, -1),
              0);
    int percent = 0;
    EXPECT_EQ(DnsTestGetProgress(handle, &percent), 0);
    EXPECT_EQ(percent, -1);
    EXPECT_EQ(DnsTestGetState(handle), -1);
    // The test thread is made inside the agent namespace (a joined start on a thread there).
    std::thread runner([&] { lab_.InNamespace(agent_, [&] { EXPECT_EQ(DnsTestStart(handle, true), 0); }); });
    int status = 0, last = -1;
    for (int i = 0; i < 500 && (DnsTestGetStatus(handle, &status), status != kStatusComplete); ++i) {
        EXPECT_EQ(DnsTestGetProgress(handle, &percent), 0);
        EXPECT_LE(percent, 100);
        if (status == kStatusTesting) {
            EXPECT_GE(percent, last);
            last = percent;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    runner.join();
    ASSERT_EQ(status, kStatusComplete);
    EXPECT_EQ(DnsTestGetProgress(handle, &percent), 0);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(DnsTestGetState(handle), 0);
    int count = 0, latency = 0, failure = -1, mean = 0, minimum = 0, maximum = 0, failed = -1;
    EXPECT_EQ(DnsTestGetNumTests(handle, &count), 0);
    EXPECT_EQ(count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(DnsTestGetLatency(handle, i, &latency), 0);
        EXPECT_GE(latency, 39);
        EXPECT_EQ(DnsTestGetFailure(handle, i, &failure), 0);
        EXPECT_EQ(failure, 0);
    }
    EXPECT_EQ(DnsTestGetLatency(handle, 4, &latency), kNoData);
    EXPECT_EQ(DnsTestGetLatency(handle, -1, &latency), kNoData);
    EXPECT_EQ(DnsTestGetSummaryLatency(handle, &mean, &minimum, &maximum), 0);
    EXPECT_LE(minimum, mean);
    EXPECT_LE(mean, maximum);
    EXPECT_GE(minimum, 39);
    EXPECT_EQ(DnsTestGetSummaryFailure(handle, &failed), 0);
    EXPECT_EQ(failed, 0);
    auto reports = Reports("dnsns");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(Key(reports[0], "sid"), "sid-7");
    EXPECT_EQ(Key(reports[0], "dnsns.qname"), "alias.lab.test");
    EXPECT_EQ(DnsTestDelete(handle), 0);
    EXPECT_EQ(DnsTestGetStatus(handle, &status), kInvalidHandle);
}

// A stopped API run: status 9, no results, no report; a server text that is not an address
// (or 0.0.0.0) is refused at Init.
TEST_F(DnsTest, ApiStopAndBadServer) {
    TestHandle handle = nullptr;
    for (const char* bad : {"", "0.0.0.0", "dns.example"})
        EXPECT_EQ(DnsTestInit(&handle, nullptr, bad, "host.lab.test", nullptr, false, 1, 15000, 20000, -1),
                  kBadParameter)
            << bad;
    StartDnsmasq();
    ASSERT_EQ(DnsTestInit(&handle, nullptr, kServerAddress, "host.lab.test", controller_.HostAndPort().c_str(),
                          false, 10, 15000, 20000, -1),
              0);
    std::thread runner([&] { lab_.InNamespace(agent_, [&] { EXPECT_EQ(DnsTestStart(handle, true), 0); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(DnsTestStop(handle), 0);
    runner.join();
    int status = 0;
    EXPECT_EQ(DnsTestGetStatus(handle, &status), 0);
    EXPECT_EQ(status, kStatusTerminated);
    EXPECT_EQ(DnsTestGetState(handle), kNoData);
    EXPECT_TRUE(controller_.Reports().empty());
    EXPECT_EQ(DnsTestDelete(handle), 0);
}

}  // namespace

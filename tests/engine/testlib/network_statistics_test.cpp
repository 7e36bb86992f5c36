// test-label: threads
// The agent's network statistics: which status counts as up or down time and in which answer
// class, the reachability probe against the scripted name server, the halving of long counts,
// the figures and the "Net Stats" posts to the fake controller, which go out only while granted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "decoded_reports.h"
#include "fakedns/fake_dns_server.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/network_statistics.h"
#include "testlib/task_fetch.h"
#include "support/private_netns.h"

using namespace Trevanta;
using TestlibTest::ReportKey;

namespace {

using Answer = QVTest::FakeDnsScript::Answer;

bool Decode(const std::string& reply) { return HBRADecodeAuthorisation(reply.data(), static_cast<int>(reply.size())); }

class NetworkStatisticsTest : public TestlibTest::AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        AgentConfigRecord r = HBRAGetConfig();
        HBRASetGroupNameInConfig(&r, "");
        HBRAUpdateCfg(r);
        ASSERT_TRUE(HBRASetLKSServer(fake_.HostAndPort().c_str(), "pw"));
        SetNetworkProbe("", "");
        ResetNetworkStatistics();
    }
    void TearDown() override {
        SetNetworkProbe("", "");
        AgentFixture::TearDown();
    }
    // One status after `stepMs` of the engine clock, the call on a thread of its own. Once the
    // step is taken (a post pauses on the clock between its sections; a probe reached `silent`)
    // the clock moves on until the call returns: that time belongs to the next step.
    void Step(int stepMs, int status, const QVTest::FakeDnsServer* silent = nullptr) {
        clock_.Advance(stepMs);
        const int before = silent ? silent->Queries() : 0;
        std::atomic<bool> done{false};
        std::thread call([&] {
            UpdateNetworkStatistics(status);
            done = true;
        });
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            bool probing = silent && silent->Queries() > before;
            if (!done.load() && (probing || clock_.Sleepers() > 0)) clock_.Advance(1000);
        }
        call.join();
    }
    int NetStatsPosts() const {
        int n = 0;
        for (const auto& r : fake_.Reports()) n += ReportKey(r, "act.netdownsec") != "<none>";
        return n;
    }
    void Grant(const std::string& extra) {
        ASSERT_TRUE(Decode("status=authgranted\nrtaname=wo-17\n" + extra));
        ASSERT_TRUE(GetAuthorisation().granted);
    }
};

// The library fixture alone: a private data folder for the configuration the repair reads, and
// no reset of the record.
class NetworkStatisticsRecord : public TestlibTest::LibraryFixture {};

// Kept first: the record is valid only after its first reset, and each test runs in its own
// process under ctest.
TEST_F(NetworkStatisticsRecord, InvalidUntilResetThenNeverDividesByZero) {
    NetStatsFigures before = GetNetStats();
    if (GetNetStatsCounters().valid) GTEST_SKIP() << "an earlier test in this process reset the record";
    EXPECT_EQ(before.downSec, -1);
    EXPECT_EQ(before.downPcX10, -1);
    EXPECT_EQ(before.httpOtherSec, -1);
    LatchNetStats();
    EXPECT_NE(FormatActNetStats("act.").find("&act.netdownpc=-1&"), std::string::npos) << FormatActNetStats("act.");
    OpenAuditLog(1 << 16);
    UpdateNetworkStatistics(200);  // repairs the record: cleared, valid, a first step of 0
    EXPECT_NE(AuditLogContent().find("Bad NetStatValidCode"), std::string::npos);
    NetStatsCounters c = GetNetStatsCounters();
    EXPECT_TRUE(c.valid);
    EXPECT_EQ(c.totalMs, 0u);
    NetStatsFigures f = GetNetStats();
    EXPECT_EQ(f.downPcX10, 0);  // a total of 0 is 0 %, not a division by zero
    EXPECT_EQ(f.downSec, 0);
    EXPECT_EQ(f.upSec, 0);
}

// A controller name that does not resolve counts as network down when the task list is asked
// for; a numeric one is a setting, not the network. Where no lookup can leave the machine.
TEST_F(NetworkStatisticsTest, UnresolvableControllerIsNetworkDown) {
    struct Case {
        const char* controller;
        uint32_t downMs;
    } const cases[] = {{"controller.invalid:80", 7000}, {"999.1.1.1:80", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        std::string why;
        NetStatsCounters after;
        bool const ran = QVTest::RunInPrivateNetns(
            [&] {
                ASSERT_TRUE(HBRASetLKSServer(c.controller, "pw"));
                ResetNetworkStatistics();
                clock_.Advance(7000);
                EXPECT_EQ(HBRAGetTestTasks("field team"), 0);
                after = GetNetStatsCounters();
            },
            why);
        if (!ran) GTEST_SKIP() << why;
        EXPECT_EQ(after.downMs, c.downMs);
        EXPECT_EQ(after.upMs, 0u);
    }
}

// Each status adds its step to up or down time and to its answer class; a status with no HTTP
// answer asks the probe, whose outcome decides between up ("other" class) and down (no class).
TEST_F(NetworkStatisticsTest, StatusTable) {
    QVTest::FakeDnsServer answering(QVTest::FakeDnsScript{});
    QVTest::FakeDnsServer silent(QVTest::FakeDnsScript{Answer::Silence});
    ASSERT_TRUE(answering.Start("127.0.0.1"));
    ASSERT_TRUE(silent.Start("127.0.0.1"));
    const std::string answeringAt = "127.0.0.1:" + std::to_string(answering.Port());
    const std::string silentAt = "127.0.0.1:" + std::to_string(silent.Port());
    QVTest::FakeDnsServer closed(QVTest::FakeDnsScript{});
    ASSERT_TRUE(closed.Start("127.0.0.1"));
    const std::string closedAt = "127.0.0.1:" + std::to_string(closed.Port());
    closed.Stop();  // nothing listens there now: refused at once
    enum Class { kNone, k3xx, k4xx, k5xx, kOther };
    struct Case {
        const char* what;
        int status;
        std::string resolver;
        bool up;
        Class answer;
        int probes;  // queries the answering server gets
    } cases[] = {
        {"2xx", 204, answeringAt, true, kNone, 0},
        {"3xx", 302, answeringAt, true, k3xx, 0},
        {"4xx", 404, answeringAt, true, k4xx, 0},
        {"5xx", 503, answeringAt, true, k5xx, 0},
        {"1xx counts as other", 101, answeringAt, true, kOther, 0},
        {"-1, probe answered", -1, answeringAt, true, kOther, 1},
        {"no answer, probe answered", 0, answeringAt, true, kOther, 1},
        {"-99, probe answered", -99, answeringAt, true, kOther, 1},
        {"no answer, probe unanswered", 0, silentAt, false, kNone, 0},
        {"no answer, probe refused", 0, closedAt, false, kNone, 0},
        {"no answer, probe unset", 0, "", false, kNone, 0},
        {"-1, probe unset", -1, "", false, kNone, 0},
        {"-100: the network's failure, no probe", -100, answeringAt, false, kOther, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetNetworkProbe(c.resolver.c_str(), "probe.example.test");
        ResetNetworkStatistics();
        int queriesBefore = answering.Queries();
        Step(10000, c.status, c.resolver == silentAt ? &silent : nullptr);
        NetStatsCounters n = GetNetStatsCounters();
        EXPECT_EQ(n.totalMs, 10000u);
        EXPECT_EQ(n.upMs, c.up ? 10000u : 0u);
        EXPECT_EQ(n.downMs, c.up ? 0u : 10000u);
        EXPECT_EQ(n.http3xxMs, c.answer == k3xx ? 10000u : 0u);
        EXPECT_EQ(n.http4xxMs, c.answer == k4xx ? 10000u : 0u);
        EXPECT_EQ(n.http5xxMs, c.answer == k5xx ? 10000u : 0u);
        EXPECT_EQ(n.httpOtherMs, c.answer == kOther ? 10000u : 0u);
        EXPECT_EQ(answering.Queries() - queriesBefore, c.probes);
    }
    // The silent probe waited its 5 s time-out; that time belongs to the next step.
    SetNetworkProbe(silentAt.c_str(), "probe.example.test");
    ResetNetworkStatistics();
    Step(1000, 0, &silent);
    EXPECT_EQ(GetNetStatsCounters().downMs, 1000u);
    Step(0, 200);
    EXPECT_GE(GetNetStatsCounters().upMs, static_cast<uint32_t>(kNetStatsProbeTimeoutMs));
    EXPECT_GE(silent.Queries(), 1);
}

// A resolver that is not a dotted address (a name is never looked up) or a bad port turns the
// probe off: no-answer statuses are down time.
TEST_F(NetworkStatisticsTest, ProbeSettingsThatAreNotAnAddressTurnItOff) {
    QVTest::FakeDnsServer answering(QVTest::FakeDnsScript{});
    ASSERT_TRUE(answering.Start("127.0.0.1"));
    const std::string port = std::to_string(answering.Port());
    const std::vector<std::string> resolvers = {"localhost:" + port, "127.0.0.1:0", "127.0.0.1:99999",
                                                "127.0.0.1:" + port + "x"};
    for (const std::string& resolver : resolvers) {
        SCOPED_TRACE(resolver);
        SetNetworkProbe(resolver.c_str(), "probe.example.test");
        ResetNetworkStatistics();
        Step(2000, 0);
        EXPECT_EQ(GetNetStatsCounters().downMs, 2000u);
    }
    SetNetworkProbe(("127.0.0.1:" + port).c_str(), nullptr);  // no name: no probe either
    Step(2000, 0);
    EXPECT_EQ(GetNetStatsCounters().downMs, 4000u);
    EXPECT_EQ(answering.Queries(), 0);
}

// Past 20 days every counter is halved, and up + down still make the total: the next call
// keeps counting instead of clearing everything as inconsistent.
TEST_F(NetworkStatisticsTest, HalvingKeepsTheRecordConsistent) {
    Step(1000000001, 302);   // up, 3xx (not 2xx: no day-end post and clear)
    Step(728000001, -100);   // down, other: total 1728000002, past the halving mark
    Step(2, -100);
    NetStatsCounters n = GetNetStatsCounters();
    EXPECT_EQ(n.upMs, 500000000u);
    EXPECT_EQ(n.downMs, 364000000u + 2u);
    EXPECT_EQ(n.totalMs, n.upMs + n.downMs);
    EXPECT_EQ(n.http3xxMs, 500000000u);
    EXPECT_EQ(n.httpOtherMs, 364000000u + 2u);
    OpenAuditLog(1 << 16);
    Step(10, 404);
    n = GetNetStatsCounters();
    EXPECT_EQ(n.upMs, 500000010u);
    EXPECT_EQ(AuditLogContent().find("Bad NetStatTotalMs"), std::string::npos);
}

// Seconds round up; the down share is in tenths of a percent; the report takes the latched
// figures, not the live ones.
TEST_F(NetworkStatisticsTest, FiguresAndLatchedKeys) {
    Step(1, 503);
    Step(2999, -100);
    NetStatsFigures f = GetNetStats();
    EXPECT_EQ(f.upSec, 1);  // 1 ms
    EXPECT_EQ(f.downSec, 3);
    EXPECT_EQ(f.downPcX10, 999);
    EXPECT_EQ(f.http5xxSec, 1);
    EXPECT_EQ(f.httpOtherSec, 3);
    LatchNetStats();
    Step(60000, 200);
    EXPECT_EQ(FormatActNetStats("act."),
              "&act.netdownsec=3&act.netupsec=1&act.netdownpc=99.9&act.http3xxsec=0&act.http4xxsec=0"
              "&act.http5xxsec=1&act.httpqxxsec=3");
}

// Posts go out only while granted with the monitor on; an hour apart; at a day the figures are
// posted and start afresh. Not granted, or with "netdownmon=no", nothing is posted.
TEST_F(NetworkStatisticsTest, PostsWhileGrantedOnly) {
    Step(360000, -100);
    Step(3240000, 200);  // an hour, not granted
    EXPECT_EQ(NetStatsPosts(), 0);

    Grant("netdownmon=yes\n");
    ResetNetworkStatistics();
    Step(360000, -100);
    Step(3240000, 200);
    ASSERT_EQ(NetStatsPosts(), 1);
    QVTest::DecodedReport report;
    for (const auto& r : fake_.Reports()) {
        if (ReportKey(r, "act.netdownsec") != "<none>") report = r;
    }
    EXPECT_EQ(report.plugin, "act");
    EXPECT_EQ(ReportKey(report, "testto"), "");
    EXPECT_EQ(ReportKey(report, "act.netdownsec"), "360");
    EXPECT_EQ(ReportKey(report, "act.netupsec"), "3240");
    EXPECT_EQ(ReportKey(report, "act.netdownpc"), "10.0");
    EXPECT_EQ(ReportKey(report, "act.httpqxxsec"), "360");
    EXPECT_EQ(ReportKey(report, "act.freeq"), "0");
    EXPECT_NE(ReportKey(report, "act.version").find("Built: "), std::string::npos);
    EXPECT_TRUE(report.lengthMatches);

    Step(60000, 200);  // within the hour: no second post
    Step(60000, 503);  // not 2xx: never posts
    EXPECT_EQ(NetStatsPosts(), 1);
    Step(3600000, 200);
    EXPECT_EQ(NetStatsPosts(), 2);

    // A day counted: posted, then cleared.
    OpenAuditLog(1 << 16);
    Step(static_cast<int>(kNetStatsPeriodMs), 200);
    EXPECT_EQ(NetStatsPosts(), 3);
    EXPECT_EQ(GetNetStatsCounters().totalMs, 0u);
    EXPECT_NE(AuditLogContent().find("NetStatAccPeriod expired"), std::string::npos);

    // The monitor turned off: nothing counted, nothing posted.
    Grant("netdownmon=no\n");
    Step(3600000, 200);
    EXPECT_EQ(GetNetStatsCounters().totalMs, 0u);
    EXPECT_EQ(NetStatsPosts(), 3);
    EXPECT_EQ(POSTNetworkStats(), 0);
}

// The authorisation request feeds the statistics: its HTTP status, -1 for a reply that is not
// the controller's, no answer when the controller is gone.
TEST_F(NetworkStatisticsTest, AuthorisationRequestsCount) {
    fake_.SetCorvaneConfig("status=authwait\n");
    clock_.Advance(5000);
    EXPECT_TRUE(RequestAuthorisation());
    QVTest::ScriptedResponse busy;
    busy.status = 503;
    busy.body = "busy";
    fake_.AddFault("/velora/rta/corvaneconfig", 1, busy);
    clock_.Advance(7000);
    EXPECT_FALSE(RequestAuthorisation());
    fake_.SetCorvaneConfig("rtaid=5\n");  // 200 without a status line: not the controller
    clock_.Advance(11000);
    EXPECT_FALSE(RequestAuthorisation());
    fake_.Stop();
    clock_.Advance(13000);
    EXPECT_FALSE(RequestAuthorisation());
    NetStatsCounters n = GetNetStatsCounters();
    EXPECT_EQ(n.upMs, 5000u + 7000u);
    EXPECT_EQ(n.http5xxMs, 7000u);
    EXPECT_EQ(n.downMs, 11000u + 13000u);  // no probe configured
    EXPECT_EQ(n.totalMs, n.upMs + n.downMs);
}

}  // namespace

// test-label: threads
// Authorisation with the controller against the fake: the request's query, the reply lines,
// the hold-offs after failures, de-authorisation and an authorising agent fetching its tasks
// once granted.
#include <gtest/gtest.h>

#include "agent_fixture.h"

#include <functional>
#include <string>

#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/device_identity.h"
#include "testlib/library_threads.h"
#include "testlib/server_record.h"
#include "testlib/task_schedule.h"
#include "testlib/test_agent.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

bool Decode(const std::string& reply) { return HBRADecodeAuthorisation(reply.data(), static_cast<int>(reply.size())); }

class AuthorisationTest : public TestlibTest::AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        DeleteAllTests();
        HBRAInitTestTasks();
        TakeTaskListDue();
        AgentConfigRecord r = HBRAGetConfig();
        HBRASetGroupNameInConfig(&r, "");
        HBRASetUniqueNameInConfig(&r, "desk7&x=1");
        HBRAUpdateCfg(r);
        ASSERT_TRUE(HBRASetLKSServer(fake_.HostAndPort().c_str(), "pw"));
        ServerRecord controller = GetTargetServer();
        controller.versionMajor = 8;  // task entries in the V8 form
        UpdateTargetServer(controller);
    }
    void TearDown() override {
        DeleteAllTests();
        AgentFixture::TearDown();
    }
    std::vector<QVTest::ControllerRequest> Corvane() const {
        std::vector<QVTest::ControllerRequest> out;
        for (const auto& r : fake_.Requests()) {
            if (r.path == "/velora/rta/corvaneconfig") out.push_back(r);
        }
        return out;
    }
};

}  // namespace

// The query carries the identity once, encoded; the permissions go out once; the internal-agent
// capability turns "trv" into "trv1".
TEST_F(AuthorisationTest, RequestQuery) {
    // The capability is the process's and stays on once set: a repeated run starts with it.
    bool const internalBefore = IsInternalAgent();
    fake_.SetCorvaneConfig("status=authwait\n");
    ASSERT_EQ(RequestTestTaskManagerPermissions(nullptr, 1, 1, 1), 0);
    ASSERT_TRUE(RequestAuthorisation());
    ASSERT_TRUE(RequestAuthorisation());
    TRVSetCapabilities("cap_set_internal_agent");
    ASSERT_TRUE(RequestAuthorisation());
    auto rs = Corvane();
    ASSERT_EQ(rs.size(), 3u);
    EXPECT_EQ(Value(rs[0], "boarduid"), HBRAGetBoardUniqueID());
    EXPECT_EQ(Value(rs[0], "localid"), "desk7&x=1");
    EXPECT_EQ(Value(rs[0], "firmwarever"), "0300001D");
    EXPECT_EQ(Value(rs[0], "macaddress").size(), 12u);
    EXPECT_EQ(Value(rs[0], "agents"), "no");
    EXPECT_EQ(Value(rs[0], "server"), "ao");
    EXPECT_EQ(Value(rs[0], "autopermit"), "yes");
    EXPECT_EQ(Value(rs[0], "type"), internalBefore ? "trv1" : "trv");
    EXPECT_EQ(Value(rs[1], "agents"), "<absent>");  // one-shot
    EXPECT_EQ(Value(rs[2], "type"), "trv1");
    const std::string raw = fake_.Requests().front().path;
    EXPECT_EQ(GetAuthorisation().status, "authwait");
    EXPECT_FALSE(GetAuthorisation().granted);
    for (auto [noAgents, mode, permit, expected] :
         {std::tuple{0, 2, 0, "&agents=yes&server=no&autopermit=no"}, {0, 0, 1, "&agents=yes&server=full&autopermit=yes"}}) {
        RequestTestTaskManagerPermissions(nullptr, noAgents, mode, permit);
        EXPECT_EQ(GetAuthorisation().permissions, expected);
    }
}

// The reply lines: LF or CR LF, trimmed values, bad numbers keep the old value, large ones
// saturate or clamp, "-" clears the server's unique name.
TEST_F(AuthorisationTest, ReplyLines) {
    ASSERT_TRUE(Decode("status=authgranted\r\nrtaid=17\r\nrtaname= field team \r\nwaitfor=30\nuniquename=srv-name\n"
                       "runserver=ao\ntcpmtu=70000\ntcprxwindow=abc\ntcpmtuneg=yes\nnetdownmon=no\nminfirmware=0300001a\n"
                       "vlsver=8\ntestdelay=5\nactplc=no\ninstanceid=inst-9\nnoise line\n"));
    AuthorisationView a = GetAuthorisation();
    EXPECT_TRUE(a.granted);
    EXPECT_TRUE(a.statusKnown);
    EXPECT_EQ(a.retries, 4);  // failures in a row before the grant goes
    EXPECT_EQ(a.agentId, "17");
    EXPECT_EQ(a.agentName, "field team");
    EXPECT_EQ(a.intervalMs, 30000u);
    EXPECT_EQ(a.uniqueName, "srv-name");
    EXPECT_EQ(a.serverMode, 1);
    EXPECT_EQ(a.mtu, 65535);
    EXPECT_EQ(a.rxWindow, HBRAGetTcpRxWindow());
    EXPECT_FALSE(a.mtuNegotiationOff);
    EXPECT_TRUE(a.netMonitorOff);
    EXPECT_EQ(a.minFirmware, 0x0300001Au);
    EXPECT_EQ(a.vlsVersion, 0x80000008u);
    EXPECT_EQ(a.testDelay, 5);
    EXPECT_TRUE(a.perAgentFlag);
    EXPECT_EQ(CopyTaskTable().instanceId, "inst-9");

    struct Case {
        const char* reply;
        uint32_t interval;
        const char* unique;
    } cases[] = {
        {"waitfor=abc\n", 30000, "srv-name"},
        {"waitfor=0\n", 30000, "srv-name"},
        {"waitfor=99999999999999999999\n", (UINT32_MAX / 1000) * 1000, "srv-name"},
        {"uniquename=-\n", (UINT32_MAX / 1000) * 1000, ""},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Decode(c.reply)) << c.reply;  // no "status=" line
        EXPECT_EQ(GetAuthorisation().intervalMs, c.interval) << c.reply;
        EXPECT_EQ(GetAuthorisation().uniqueName, c.unique) << c.reply;
    }
    EXPECT_TRUE(GetAuthorisation().granted);

    // Any other status de-authorises: the grant's id, the instance id and the tasks go.
    const std::string list = "a,1,y,x|10|A1|2|-|cA==|60000|3|-|n|-|1|speed|y|,4,120";
    ASSERT_EQ(HBRADecodeTestSchedule(list.data(), static_cast<int>(list.size())), 1);
    ASSERT_NE(GetTaskSlot(0), nullptr);
    ASSERT_TRUE(Decode("status=authdenied\n"));
    a = GetAuthorisation();
    EXPECT_FALSE(a.granted);
    EXPECT_EQ(a.agentId, "");
    EXPECT_EQ(a.status, "authdenied");
    EXPECT_EQ(CopyTaskTable().instanceId, "");
    EXPECT_TRUE(TakeDeleteAll());
    EXPECT_EQ(GetTaskSlot(0), nullptr);
}

// A changed task hash makes the list due again (the same hash does not); "rstwo=" gives every
// task its runs back and makes it due.
TEST_F(AuthorisationTest, TaskHashAndRestart) {
    ASSERT_TRUE(Decode("status=authgranted\ntaskhash=h1\n"));
    EXPECT_TRUE(TakeTaskListDue());
    SetAuthorisationTasksFetched();
    ASSERT_TRUE(Decode("status=authgranted\ntaskhash=h1\n"));
    EXPECT_FALSE(TakeTaskListDue());
    EXPECT_TRUE(GetAuthorisation().tasksFetched);
    ASSERT_TRUE(Decode("status=authgranted\ntaskhash=h2\n"));
    EXPECT_TRUE(TakeTaskListDue());
    EXPECT_FALSE(GetAuthorisation().tasksFetched);

    const std::string list = "a,1,y,x|10|B2|2|-|cA==|60000|3|-|n|-|1|speed|y|,4,120";
    ASSERT_EQ(HBRADecodeTestSchedule(list.data(), static_cast<int>(list.size())), 1);
    auto before = GetTaskSlot(0);
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(SetTaskRunState(0, "B2", 0, 1234, 0));
    ASSERT_FALSE(Decode("rstwo=1\n"));
    auto after = GetTaskSlot(0);
    EXPECT_EQ(after->runsLeft, 3);
    EXPECT_EQ(after->startTime, 0u);
    EXPECT_TRUE(after->flags & def::kDueNow);
    EXPECT_EQ(before->runsLeft, 3);  // a holder's copy is not changed under it
}

// Failures start hold-offs of 60, 120 and then 180 s (never more); a 200 without "status=" is a
// failure; success clears the hold-off and then the request interval rules.
TEST_F(AuthorisationTest, HoldOffs) {
    fake_.SetCorvaneConfig("hello from a gateway\n");
    auto advanceAndCheck = [&](int ms) {
        clock_.Advance(ms);
        CheckAuthorisation();
        return Corvane().size();
    };
    CheckAuthorisation();
    ASSERT_EQ(Corvane().size(), 1u);
    EXPECT_NE(AuditLogContent().find("Invalid authorisation response - possibly from the gateway\n"), std::string::npos);
    EXPECT_EQ(GetAuthorisation().holdoffMs, 60000u);
    EXPECT_EQ(advanceAndCheck(59999), 1u);
    EXPECT_EQ(advanceAndCheck(1), 2u);
    EXPECT_EQ(GetAuthorisation().holdoffMs, 120000u);
    EXPECT_EQ(advanceAndCheck(119999), 2u);
    EXPECT_EQ(advanceAndCheck(1), 3u);
    EXPECT_EQ(GetAuthorisation().holdoffMs, 180000u);
    QVTest::ScriptedResponse busy;
    busy.status = 503;
    busy.body = "busy";
    fake_.AddFault("/velora/rta/corvaneconfig", 1, busy);
    EXPECT_EQ(advanceAndCheck(179999), 3u);
    EXPECT_EQ(advanceAndCheck(1), 4u);
    EXPECT_EQ(GetAuthorisation().holdoffMs, 180000u);
    fake_.SetCorvaneConfig("status=authgranted\nwaitfor=20\n");
    EXPECT_EQ(advanceAndCheck(180000), 5u);
    EXPECT_EQ(GetAuthorisation().holdoffMs, 0u);
    EXPECT_TRUE(GetAuthorisation().granted);
    EXPECT_TRUE(TakeTaskListDue());
    EXPECT_EQ(advanceAndCheck(19999), 5u);
    EXPECT_EQ(advanceAndCheck(1), 6u);
    ReAuthorise();
    EXPECT_FALSE(GetAuthorisation().granted);
    EXPECT_EQ(advanceAndCheck(0), 7u);  // a forced re-authorisation asks at once
}

// An authorising agent asks the controller, fetches its tasks only once granted, and a stop
// de-authorises.
TEST_F(AuthorisationTest, AuthorisingAgent) {
    fake_.QueueCorvaneConfig("status=authwait\n");
    fake_.QueueCorvaneConfig("status=authgranted\nrtaname=team a\ninstanceid=77\n");
    fake_.SetCorvaneConfig("status=authgranted\nrtaname=team a\n");
    fake_.SetTasks("agent,1,y,x|10|7A|1|-|cA==|60000|0|-|n|-|5|speed|y|,4,120");
    TestHandle h = nullptr;
    ASSERT_EQ(StartTestTaskManager(&h, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
    auto advanceUntil = [&](const std::function<bool()>& done) {
        AdvanceUntil(done, 300);
        return done();
    };
    ASSERT_TRUE(advanceUntil([&] { return Corvane().size() >= 1; }));
    EXPECT_EQ(fake_.Count("/velora/rta/tasks"), 0u);  // not before the grant
    ASSERT_TRUE(advanceUntil([&] { return fake_.Count("/velora/rta/tasks") >= 1; }));
    ASSERT_TRUE(advanceUntil([&] { return GetTaskSlot(0) != nullptr; }));
    EXPECT_EQ(GetTaskSlot(0)->taskId, "7A");
    // The agent marks the fetch once the whole list is read, just after the slot appears.
    EXPECT_TRUE(advanceUntil([&] { return GetAuthorisation().tasksFetched; }));
    const auto requests = fake_.Requests();
    for (const auto& r : requests) {
        if (r.path == "/velora/rta/tasks") EXPECT_EQ(Value(r, "instanceid"), "77");
    }
    ASSERT_GE(Corvane().size(), 2u);
    EXPECT_GE(Corvane()[1].query.size(), 6u);
    DoneFlag done;
    ASSERT_EQ(StopTestTaskManager(h, &done), 0);
    ASSERT_TRUE(advanceUntil([&] { return done->load() == 1; }));
    EXPECT_FALSE(GetAuthorisation().granted);
}

// The dormant authorisation thread: one at a time, asks once the interval has passed since it
// started, and a stop waits for it in 100 ms steps.
TEST_F(AuthorisationTest, DormantThread) {
    fake_.SetCorvaneConfig("status=authwait\n");
    ASSERT_TRUE(StartAuthorisationThread());
    EXPECT_FALSE(StartAuthorisationThread());
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    clock_.Advance(59000);
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_EQ(Corvane().size(), 0u);
    AdvanceUntil([&] { return Corvane().size() >= 1; }, 30);
    ASSERT_EQ(Corvane().size(), 1u);
    EXPECT_TRUE(StopAuthorisationWhileAdvancing(false));
    EXPECT_TRUE(StartAuthorisationThread());  // a new one may start once the old one ended
    EXPECT_TRUE(StopAuthorisationWhileAdvancing(false));
}

// A satellite keeps its grant, and with it its serving mode, through three failed authorisations
// in a row; the fourth de-authorises it and ends the mode. A success between failures starts the
// count again.
TEST_F(AuthorisationTest, FourFailuresInARowEndTheServingMode) {
    std::string const grant = "status=authgranted\nrunserver=yes\n";
    std::string const gateway = "a gateway's login page\n";
    struct Step {
        const std::string& reply;
        bool granted;  // after the request
    };
    const Step steps[] = {
        {grant, true},   {gateway, true}, {gateway, true}, {gateway, true},  // three in a row
        {grant, true},   {gateway, true}, {gateway, true}, {gateway, true},  // counted afresh
        {gateway, false},                                                   // the fourth
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "request " << ++n);
        fake_.SetCorvaneConfig(step.reply);
        EXPECT_EQ(RequestAuthorisation(), &step.reply == &grant);
        AuthorisationView const a = GetAuthorisation();
        EXPECT_EQ(a.granted, step.granted);
        EXPECT_EQ(a.serverMode, step.granted ? 2 : 0);
    }
}

// test-label: threads
// The agent's status texts, web server port, identity texts, a satellite started under a name,
// disconnect-and-shutdown and the work-order controls, against the fake controller on a manual
// clock.
#include <gtest/gtest.h>

#include "agent_fixture.h"

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/agent_hooks.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/device_identity.h"
#include "testlib/library_threads.h"
#include "testlib/server_record.h"
#include "testlib/task_schedule.h"
#include "testlib/test_agent.h"

using namespace Trevanta;

namespace {

bool Decode(const std::string& reply) { return HBRADecodeAuthorisation(reply.data(), static_cast<int>(reply.size())); }

void SetNames(const char* group, const char* unique) {
    AgentConfigRecord r = HBRAGetConfig();
    HBRASetGroupNameInConfig(&r, group);
    HBRASetUniqueNameInConfig(&r, unique);
    HBRAUpdateCfg(r);
}

class InterfacesTest : public TestlibTest::AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        fake_.SetTasks("agent,1,y,x|10|7A|1|-|cA==|60000|0|-|n|-|5|speed|y|,4,120");
        DeleteAllTests();
        SetNames("field team", "");
    }
    void TearDown() override {
        TestHandle h = GetTestTaskManager();
        if (h) {
            DoneFlag done;
            StopTestTaskManager(h, &done);
            AdvanceUntil([&] { return done && done->load() == 1; });
        }
        SetAgentHooks(AgentHooks{});
        AgentFixture::TearDown();
    }
    bool Reached(const std::function<bool()>& done) {
        AdvanceUntil(done);
        return done();
    }
    TestHandle Start() {
        TestHandle h = nullptr;
        EXPECT_EQ(StartTestTaskManager(&h, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
        return h;
    }
};

}  // namespace

TEST_F(InterfacesTest, StatusTextsAndWebServerPort) {
    std::string text;
    EXPECT_EQ(GetTestTaskManagerStatus(nullptr, &text), -3);
    EXPECT_EQ(GetTestTaskManagerWebserverStatus(nullptr, &text), -3);
    SetNames("", "");
    TestHandle h = Start();  // no tick yet: the clock stands still
    ASSERT_EQ(GetTestTaskManagerStatus(h, &text), 0);
    EXPECT_EQ(text, "authorising...");
    struct Case {
        const char* reply;
        const char* status;
        const char* server;
    } cases[] = {
        {"status=authwait\nrunserver=yes\n", "authwait", "Enabled"},
        {"status=authgranted\nrunserver=ao\n", "authgranted", "AgentsOnly"},
        {"status=authgranted\nrunserver=off\n", "authgranted", "Disabled"},
    };
    for (const Case& c : cases) {
        Decode(c.reply);
        EXPECT_EQ(GetTestTaskManagerStatus(h, &text), 0);
        EXPECT_EQ(text, c.status) << c.reply;
        EXPECT_EQ(GetTestServerStatus(h, &text), 0);
        EXPECT_EQ(text, c.server) << c.reply;
    }
    SetNames("field team", "");
    EXPECT_EQ(GetTestTaskManagerStatus(h, &text), 0);
    EXPECT_EQ(text, "Stand-alone. Running: field team");

    std::string name;
    int port = 0;
    GetParentServerName(&name, &port);
    EXPECT_EQ(name, "127.0.0.1");
    EXPECT_EQ(port, fake_.Port());

    EXPECT_EQ(GetTestTaskManagerWebserverStatus(h, &text), 0);
    EXPECT_EQ(text, "No webserver");
    EXPECT_EQ(SetTestTaskManagerWebserverPort(h, 8088, "0.0.0.0"), 0);
    EXPECT_EQ(GetTestTaskManagerWebserverPort(h, &port), 0);
    EXPECT_EQ(port, 8088);
    EXPECT_EQ(SetTestTaskManagerWebserverPort(h, 70000, "0.0.0.0"), -15);
    EXPECT_EQ(GetTestTaskManagerWebserverPort(h, &port), 0);
    EXPECT_EQ(port, 8088);
    EXPECT_EQ(SetTestTaskManagerWebserverPort(h, 0, "0.0.0.0"), 0);

    DoneFlag done;
    ASSERT_EQ(StopTestTaskManager(h, &done), 0);
    EXPECT_EQ(GetTestTaskManagerStatus(h, &text), -3);  // stopping: no longer running
    EXPECT_EQ(GetTestTaskManagerWebserverPort(h, &port), -3);
    AdvanceUntil([&] { return done->load() == 1; });
}

// The session id and group name: a session's own id, then group/unique with the server's
// names while granted, then "rta." and the instance id.
TEST_F(InterfacesTest, IdentityTexts) {
    SetUniqueId("abc");  // the SHA-1 of "abc"; the namespace the tests run in has no hardware address
    EXPECT_EQ(GetUniqueID(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    SetNames("", "");
    SetTaskInstanceId("inst-5");
    EXPECT_EQ(GetSessionId(), "rta.inst-5");
    EXPECT_EQ(GetGroupName(), "");
    SetNames("grp", "desk");
    EXPECT_EQ(GetSessionId(), "grp/desk");
    EXPECT_EQ(GetGroupName(), "grp");
    SetNames("", "");
    Decode("status=authgranted\nrtaname=Team A\nuniquename=srv-7\n");
    EXPECT_EQ(GetGroupName(), "Team A");
    EXPECT_EQ(GetUniqueName(), "srv-7");
    EXPECT_EQ(GetSessionId(), "Team A/srv-7");
    Decode("uniquename=-\n");
    EXPECT_EQ(GetSessionId(), "Team A/" + HBRAGetBoardUniqueID());
    SetNames("", "mine");
    EXPECT_EQ(GetUniqueName(), "mine");
    AgentHooks hooks;
    hooks.agentSessionId = [] { return std::string("sess-1"); };
    SetAgentHooks(hooks);
    EXPECT_EQ(GetSessionId(), "sess-1");
    DeAuthorise();
    EXPECT_EQ(GetGroupName(), "");
}

// Disconnect tells the controller with the encoded instance id and stops the agent.
TEST_F(InterfacesTest, DisconnectAndShutdown) {
    EXPECT_EQ(DisconnectAndShutdown(), -3);
    TestHandle h = Start();
    fake_.SetInstanceId("id 1&x");
    SetTaskInstanceId("id 1&x");
    ASSERT_EQ(DisconnectAndShutdown(), 0);
    ASSERT_EQ(fake_.Count("/velora/rta/logout"), 1u);
    EXPECT_EQ(fake_.LoggedOut(), 1);  // the controller knew the instance
    for (const auto& r : fake_.Requests()) {
        if (r.path == "/velora/rta/logout") EXPECT_EQ(r.query, (QVTest::KeyList{{"instanceid", "id 1&x"}}));
    }
    EXPECT_FALSE(IsRunningAgent(h));
    EXPECT_TRUE(Reached([] { return GetTestTaskManagerState() == 0; }));
}

// A satellite started under a name: its board id while it runs, the group name cleared and the
// permissions asked once; an empty name is refused.
TEST_F(InterfacesTest, NamedSatellite) {
    TestHandle h = nullptr;
    EXPECT_EQ(StartNamedSatelliteServer(&h, "", 0, "0.0.0.0", fake_.HostAndPort().c_str(), "pw"), -15);
    ASSERT_EQ(StartNamedSatelliteServer(&h, "sat-1", 0, "0.0.0.0", fake_.HostAndPort().c_str(), "pw"), 0);
    EXPECT_EQ(HBRAGetBoardUniqueID(), "sat-1");
    EXPECT_EQ(HBRAGetGroupName(), "");
    fake_.SetCorvaneConfig("status=authwait\n");
    ASSERT_TRUE(Reached([&] { return fake_.Count("/velora/rta/corvaneconfig") >= 1; }));
    const auto requests = fake_.Requests();
    for (const auto& r : requests) {
        if (r.path != "/velora/rta/corvaneconfig") continue;
        EXPECT_EQ(r.query[0], (std::pair<std::string, std::string>{"boarduid", "sat-1"}));
        std::string keys;
        for (const auto& [k, v] : r.query) keys += k + "=" + v + "&";
        EXPECT_NE(keys.find("agents=no&server=ao&autopermit=yes&"), std::string::npos) << keys;
        break;
    }
    DoneFlag done;
    ASSERT_EQ(StopTestTaskManager(h, &done), 0);
    ASSERT_TRUE(Reached([&] { return done->load() == 1; }));
    EXPECT_NE(HBRAGetBoardUniqueID(), "sat-1");
}

// RestartWorkorder, VOIPGetJobs (an out-of-turn fetch by the running agent) and ShowWorkOrder.
TEST_F(InterfacesTest, WorkOrderControls) {
    ServerRecord controller = GetTargetServer();
    fake_.SetTasks("agent,1,y,x|10|7A|1|-|cA==|60000|0|-|n|-|5|speed|y|;x|10|8B|2|-|cA==|60000|3|-|n|-|5|speed|y|,4,600");
    TestHandle h = Start();
    ASSERT_TRUE(Reached([&] { return GetTaskSlot(1) != nullptr; }));
    ASSERT_EQ(fake_.Count("/velora/rta/tasks"), 1u);
    ASSERT_TRUE(SetTaskRunState(1, "8B", 0, 1234, 1));
    RestartWorkorder();
    auto d = GetTaskSlot(1);
    EXPECT_EQ(d->runsLeft, 3);
    EXPECT_TRUE(d->flags & def::kDueNow);

    EXPECT_EQ(VOIPGetJobs(), 0);
    ASSERT_TRUE(Reached([&] { return fake_.Count("/velora/rta/tasks") >= 2; }));  // well before 600 s
    EXPECT_EQ(fake_.Count("/velora/rta/tasks"), 2u);

    ASSERT_TRUE(SetTaskRunState(1, "8B", 0, 1234, 2));
    ShowWorkOrder();
    const std::string log = AuditLogContent();
    // The tick's walk may have started a session for a task due now: the count is whatever runs.
    EXPECT_TRUE(std::regex_search(log, std::regex("\nCurrent work order is 'field team'\\. [0-9]+ test\\(s\\) in progress\n")))
        << log;
    EXPECT_NE(log.find("7A: continuous\n"), std::string::npos) << log;
    EXPECT_NE(log.find("8B: finite 2 of 3 remaining\n"), std::string::npos) << log;
    (void)h;
    (void)controller;
}

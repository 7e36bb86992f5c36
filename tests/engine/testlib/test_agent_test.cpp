// test-label: threads
// The agent's life cycle on a manual clock against the fake controller: start, a second start,
// the stand-alone fetch, stop and its done flag, a stop while the agent is held in a stalled
// request, and no new agent while the old one is still ending.
#include <gtest/gtest.h>

#include "agent_fixture.h"

#include <chrono>
#include <functional>
#include <thread>

#include "support/private_netns.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/task_schedule.h"
#include "testlib/test_agent.h"
#include "testserver/test_proxy.h"

using namespace Trevanta;

namespace {

class AgentTest : public TestlibTest::AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        fake_.SetTasks("agent,1,y,x|10|7A|1|-|cA==|60000|0|-|n|-|5|speed|y|,4,120");
        SetTestTaskManagerAgentName(nullptr, "field team");
    }
};

}  // namespace

TEST_F(AgentTest, StartFetchStopRestart) {
    TestHandle h = nullptr;
    ASSERT_EQ(StartTestTaskManager(&h, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
    TestHandle again = nullptr;
    EXPECT_EQ(StartTestTaskManager(&again, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
    EXPECT_EQ(again, h);
    EXPECT_EQ(GetTestTaskManager(), h);
    AdvanceUntil([&] { return fake_.Count("/velora/rta/tasks") >= 1; });
    ASSERT_EQ(fake_.Count("/velora/rta/tasks"), 1u);
    EXPECT_EQ(fake_.Count("/velora/rta/corvaneconfig"), 0u);  // a stand-alone agent never authorises
    for (int i = 0; i < 200 && !GetTaskSlot(0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int complete = -1;
    EXPECT_EQ(TestTaskManagerIsWorkOrderComplete(h, &complete), 0);
    EXPECT_EQ(complete, 0);  // a continuous task always has work

    DoneFlag done;
    ASSERT_EQ(StopTestTaskManager(h, &done), 0);
    ASSERT_NE(done, nullptr);
    EXPECT_LE(AdvanceUntil([&] { return done->load() == 1; }), 61);
    EXPECT_EQ(done->load(), 1);
    EXPECT_EQ(StopTestTaskManager(h, &done), -3);
    EXPECT_EQ(TestTaskManagerIsWorkOrderComplete(h, &complete), -3);
    EXPECT_EQ(GetTaskSlot(0), nullptr);
    EXPECT_EQ(GetTestTaskManagerState(), 0);

    TestHandle next = nullptr;
    ASSERT_EQ(StartTestTaskManager(&next, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
    EXPECT_NE(next, h);
    ASSERT_EQ(StopTestTaskManager(next, &done), 0);
    AdvanceUntil([&] { return done->load() == 1; });
    EXPECT_EQ(done->load(), 1);
}

// The controller's name switches the agent's work off when blank or beginning "NONE".
TEST_F(AgentTest, TargetServerValidity) {
    struct Case {
        const char* controller;
        bool valid;
    } const cases[] = {
        {"NONE", false}, {"none:8080", false}, {"NoNeSuch.example", false}, {"ctl.example", true},
        {"10.1.2.3:81", true}, {"anon.example", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(HBRASetLKSServer(c.controller, "pw")) << c.controller;
        EXPECT_EQ(IsTargetServerValid(), c.valid) << c.controller;
    }
    SetTargetServer(0, 80, nullptr, " ");
    EXPECT_FALSE(IsTargetServerValid());
    ClearTargetServer();
}

// With a controller named "NONE" the ticks do nothing: no name is looked up, no task list asked
// for. Run where no lookup can leave the machine, in case one is tried.
TEST_F(AgentTest, NoneControllerStopsTheTick) {
    std::string why;
    std::string log;
    bool const ran = QVTest::RunInPrivateNetns(
        [&] {
            TestHandle h = nullptr;
            ASSERT_EQ(StartTestTaskManager(&h, 0, "0.0.0.0", 0, "NONE", "pw"), 0);
            AdvanceUntil([] { return false; }, 15);
            log = AuditLogContent();
            DoneFlag done;
            ASSERT_EQ(StopTestTaskManager(h, &done), 0);
            AdvanceUntil([&] { return done->load() == 1; });
            EXPECT_EQ(done->load(), 1);
        },
        why);
    if (!ran) GTEST_SKIP() << why;
    EXPECT_EQ(log.find("Getting test tasks"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to resolve"), std::string::npos) << log;
}

// Held in a stalled request: done still comes, a start meanwhile is refused, a later one works;
// a caller that dropped its done flag at once harms nothing.
TEST_F(AgentTest, StopWhileHeldInAStalledRequest) {
    QVTest::ScriptedResponse stall;
    stall.stallBeforeReply = true;
    fake_.AddFault("/velora/rta/tasks", 1, stall);
    TestHandle h = nullptr;
    ASSERT_EQ(StartTestTaskManager(&h, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
    AdvanceUntil([&] { return fake_.Count("/velora/rta/tasks") >= 1; });
    ASSERT_EQ(fake_.Count("/velora/rta/tasks"), 1u);
    {
        DoneFlag dropped;
        ASSERT_EQ(StopTestTaskManager(h, &dropped), 0);
    }
    TestHandle refused = nullptr;
    EXPECT_EQ(StartTestTaskManager(&refused, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), -1);
    int steps = AdvanceUntil([&] { return GetTestTaskManagerState() == 0; });
    EXPECT_LE(steps, 61);
    EXPECT_EQ(GetTestTaskManagerState(), 0);
    fake_.Release();
    TestHandle later = nullptr;
    int result = -1;
    for (int i = 0; i < 400 && result != 0; ++i) {
        result = StartTestTaskManager(&later, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw");
        if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(result, 0);
    DoneFlag done;
    ASSERT_EQ(StopTestTaskManager(later, &done), 0);
    AdvanceUntil([&] { return done->load() == 1; });
    EXPECT_EQ(done->load(), 1);
}

// test-label: threads
// The agent's tick on a manual clock against the fake test controller: the walk of the task
// table (one session at a time unless simultaneous testing is on), finite tasks and their
// "testcompleted", groups on one or several threads, the stop byte, the password and ticket
// checks, auto-shutdown, and task-list changes while sessions run. The test types' runners are
// stand-ins that record when they ran on the engine clock and read their task while they run.
#include <gtest/gtest.h>

#include "agent_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testlib/agent_config.h"
#include "testlib/agent_hooks.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/session_summary.h"
#include "testlib/sha_digest.h"
#include "testlib/task_schedule.h"
#include "testlib/task_servers.h"
#include "testlib/task_sessions.h"
#include "testlib/test_agent.h"
#include "testlib/test_report.h"

using namespace Trevanta;

namespace {

struct TaskRun {
    std::string taskId;
    int type;
    uint32_t start;
    uint32_t end;
};

// Records each stand-in run: its task, type and engine-clock span, and the most that ran at once.
class RunLog {
public:
    // Holds for `ms` of the engine clock (a negative `ms`: until Release lets it go) or until the
    // stop byte, reading the task throughout.
    TaskTestRunner Runner(int type, int ms) {
        return [this, type, ms](TestDefinition* task, const std::atomic<bool>* stop) {
            int now = ++active_;
            int seen = most_.load();
            while (now > seen && !most_.compare_exchange_weak(seen, now)) {
            }
            uint32_t start = GetMsTicks();
            std::string id;
            while (!stop->load() && (ms < 0 ? !TakeRelease() : TicksSince(start) < static_cast<uint32_t>(ms))) {
                id = task->taskId + task->ping.host;  // a freed definition shows under ASan
                Suspend(100);
            }
            if (stop->load()) stopSeen_.store(static_cast<int64_t>(GetMsTicks()));
            --active_;
            std::lock_guard<std::mutex> lock(mu_);
            runs_.push_back({task->taskId, type, start, GetMsTicks()});
        };
    }
    void Release(int runs = 1) { releases_ += runs; }
    std::vector<TaskRun> Runs() const {
        std::lock_guard<std::mutex> lock(mu_);
        return runs_;
    }
    size_t Count() const { return Runs().size(); }
    int Most() const { return most_.load(); }
    int Active() const { return active_.load(); }
    int64_t StopSeen() const { return stopSeen_.load(); }

private:
    bool TakeRelease() {
        int n = releases_.load();
        while (n > 0 && !releases_.compare_exchange_weak(n, n - 1)) {
        }
        return n > 0;
    }
    std::atomic<int> releases_{0};
    mutable std::mutex mu_;
    std::vector<TaskRun> runs_;
    std::atomic<int> active_{0};
    std::atomic<int> most_{0};
    std::atomic<int64_t> stopSeen_{-1};
};

// "<id>" task entry for a V8 controller: kind, test server ("-": the controller), interval,
// run count and its tests ("plugin|y|spec" each).
std::string Task(const std::string& id, int kind, const std::string& server, int intervalMs, int runs,
                 const std::string& tests) {
    return "x|10|" + id + "|" + std::to_string(kind) + "|" + server + "|cA==|" + std::to_string(intervalMs) + "|" +
           std::to_string(runs) + "|-|n|-|5|" + tests;
}

std::string WorkOrder(const std::vector<std::string>& tasks, int pollingS = 120) {
    std::string list;
    for (const auto& t : tasks) list += (list.empty() ? "" : ";") + t;
    return "agent,1,y," + list + ",4," + std::to_string(pollingS);
}

class AgentTickTest : public TestlibTest::AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        SetTestTaskManagerAgentName(nullptr, "field team");
        for (int type = 0; type < 10; ++type) SetTaskTestRunner(type, log_.Runner(type, 3000));
    }
    void TearDown() override {
        if (handle_ && IsRunningAgent(handle_)) {
            DoneFlag done;
            if (StopTestTaskManager(handle_, &done) == 0) AdvanceUntil([&] { return done->load() == 1; }, 130);
        }
        AdvanceUntil([&] { return GetTestTaskManagerState() == 0; }, 130);
        for (int type = 0; type < 10; ++type) SetTaskTestRunner(type, nullptr);
        SetSimultaneous(false);
        AgentFixture::TearDown();
    }
    // Moves the clock on in 1000 ms steps until `done` holds; the steps taken. Each step waits until
    // every library thread sleeps on the clock: the agent's ticks make requests to the fake in real
    // time, and however slow a busy machine makes them, the clock must not run ahead of them.
    int Steps(const std::function<bool()>& done, int maxSteps) {
        if (!allThreadsSleepOnTheClock_) return AdvanceUntil(done, maxSteps, 20);
        int steps = 0;
        while (!done() && steps < maxSteps) {
            WaitUntilLibraryThreadsSleep();
            if (done()) break;
            clock_.Advance(1000);
            ++steps;
        }
        return steps;
    }
    // A thread that starts another counts it before it sleeps, so no thread escapes the count.
    void WaitUntilLibraryThreadsSleep() {
        if (!clock_.WaitForBlockedSleepers(LiveLibraryThreads, kQuietTimeoutMs))
            ADD_FAILURE() << LiveLibraryThreads() << " library threads, " << clock_.Sleepers() << " asleep";
    }
    // Real time: a bound for a request to the fake on a heavily loaded machine, never reached by a
    // thread that works as it should.
    static constexpr int64_t kQuietTimeoutMs = 10000;
    // Off where a group's tests run on threads of their own: the session then waits for them, not
    // on the clock, and steps fall back to a pace of real time (20 ms a step, room for a request).
    bool allThreadsSleepOnTheClock_ = true;
    void Start() {
        ASSERT_EQ(StartTestTaskManager(&handle_, 0, "0.0.0.0", 0, fake_.HostAndPort().c_str(), "pw"), 0);
    }
    static void SetSimultaneous(bool on) {
        AgentConfigRecord r = HBRAGetConfig();
        uint16_t flags = r.U16(cfg::kFlags);
        r.SetU16(cfg::kFlags, on ? flags | cfg::kFlagSimTests : flags & ~cfg::kFlagSimTests);
        HBRAUpdateCfg(r);
    }
    // Ends the agent and waits for its done flag; the engine-clock ms it took.
    uint32_t StopAgent() {
        DoneFlag done;
        uint32_t start = GetMsTicks();
        EXPECT_EQ(StopTestTaskManager(handle_, &done), 0);
        if (!done) return 0;
        Steps([&] { return done->load() == 1; }, 130);
        EXPECT_EQ(done->load(), 1);
        return TicksSince(start);
    }
    RunLog log_;
    TestHandle handle_ = nullptr;
};

}  // namespace

// Two continuous tasks: one session at a time, the second on a later tick; with simultaneous
// testing configured they overlap.
TEST_F(AgentTickTest, ContinuousTasksRunOneAtATimeUnlessSimultaneous) {
    for (bool simultaneous : {false, true}) {
        SCOPED_TRACE(simultaneous ? "simultaneous" : "one at a time");
        SetSimultaneous(simultaneous);
        RunLog log;
        SetTaskTestRunner(kTypePing, log.Runner(kTypePing, -1));
        fake_.SetTasks(WorkOrder({Task("7A", 1, "-", 600000, 0, "ping|y|"), Task("7B", 1, "-", 600000, 0, "ping|y|")}));
        Start();
        if (simultaneous) {
            Steps([&] { return log.Active() == 2; }, 90);
            EXPECT_EQ(log.Active(), 2);
            log.Release(2);
        } else {
            Steps([&] { return log.Active() == 1; }, 90);
            Steps([] { return false; }, 5);  // ticks pass: the second task waits
            EXPECT_EQ(log.Active(), 1);
            log.Release();
            Steps([&] { return log.Count() == 1 && log.Active() == 1; }, 90);
            log.Release();
        }
        Steps([&] { return log.Count() >= 2; }, 90);
        std::vector<TaskRun> runs = log.Runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_NE(runs[0].taskId, runs[1].taskId);
        EXPECT_EQ(log.Most(), simultaneous ? 2 : 1);
        StopAgent();
        Steps([&] { return GetTestTaskManagerState() == 0; }, 390);
    }
}

// A finite task of three runs 60 s apart from the end of each, then reported finished.
TEST_F(AgentTickTest, FiniteTaskRunsThreeTimesThenCompletes) {
    fake_.SetTasks(WorkOrder({Task("7A", 2, "-", 60000, 3, "ping|y|")}, 600));
    Start();
    int complete = -1;
    ASSERT_EQ(TestTaskManagerIsWorkOrderComplete(handle_, &complete), 0);
    EXPECT_EQ(complete, 0);  // nothing fetched yet: the work order has not even been seen
    Steps([&] { return log_.Count() >= 3; }, 750);
    std::vector<TaskRun> runs = log_.Runs();
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 1; i < runs.size(); ++i) {
        uint32_t gap = runs[i].start - runs[i - 1].end;
        EXPECT_GE(gap, 60000u) << "run " << i;
        // Counted from the end, not the start (that would leave 57 s). The test moves its clock on
        // every few real milliseconds, so a slow request to the fake may add some seconds.
        EXPECT_LE(gap, 75000u) << "run " << i;
    }
    Steps([&] {
        return TestTaskManagerIsWorkOrderComplete(handle_, &complete) == 0 && complete == 1;
    }, 30);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(fake_.Count("/velora/rta/testcompleted"), 0u);
    VOIPGetJobs();  // the next fetch reports the finished task
    Steps([&] { return fake_.Count("/velora/rta/testcompleted") >= 1; }, 30);
    ASSERT_EQ(fake_.Count("/velora/rta/testcompleted"), 1u);
    for (const auto& r : fake_.Requests()) {
        if (r.path == "/velora/rta/testcompleted") EXPECT_EQ(Value(r, "testid"), "7A");
    }
    EXPECT_EQ(log_.Count(), 3u);
}

// The last run of a finite task held: a task-list fetch meanwhile neither reports the task
// finished nor drops it, and the work order is not complete; once the run ended the next fetch
// reports it.
TEST_F(AgentTickTest, FiniteTaskIsFinishedOnlyAfterItsLastRunEnded) {
    SetTaskTestRunner(kTypePing, log_.Runner(kTypePing, -1));
    fake_.SetTasks(WorkOrder({Task("7A", 2, "-", 60000, 1, "ping|y|")}, 600));
    Start();
    Steps([&] { return log_.Active() == 1; }, 60);
    ASSERT_EQ(log_.Active(), 1);
    const size_t fetched = fake_.Count("/velora/rta/tasks");
    VOIPGetJobs();
    Steps([&] { return fake_.Count("/velora/rta/tasks") > fetched; }, 30);
    ASSERT_GT(fake_.Count("/velora/rta/tasks"), fetched);
    EXPECT_EQ(fake_.Count("/velora/rta/testcompleted"), 0u);
    EXPECT_NE(GetTaskSlot(0), nullptr);
    int complete = -1;
    ASSERT_EQ(TestTaskManagerIsWorkOrderComplete(handle_, &complete), 0);
    EXPECT_EQ(complete, 0);
    EXPECT_EQ(log_.Active(), 1);
    log_.Release();
    Steps([&] { return log_.Count() == 1 && HBRATestIsIdle(); }, 30);
    VOIPGetJobs();
    Steps([&] { return fake_.Count("/velora/rta/testcompleted") >= 1; }, 30);
    EXPECT_EQ(fake_.Count("/velora/rta/testcompleted"), 1u);
    EXPECT_EQ(log_.Count(), 1u);
}

// A granted agent whose controller changes the task hash: the sessions of the old list stop and
// the list is fetched again, the stopped task's next run a whole interval after the change. The
// same hash again stops nothing.
TEST_F(AgentTickTest, ChangedTaskHashStopsTheRunningSessions) {
    SetTestTaskManagerAgentName(nullptr, "");
    SetTaskTestRunner(kTypePing, log_.Runner(kTypePing, -1));
    const std::string grant = "status=authgranted\nrtaname=wo-1\ninstanceid=i1\ntaskhash=";
    fake_.SetCorvaneConfig(grant + "h1\n");
    fake_.SetTasks(WorkOrder({Task("7A", 1, "-", 600000, 0, "ping|y|")}));
    Start();
    Steps([&] { return log_.Active() == 1; }, 60);
    ASSERT_EQ(log_.Active(), 1);
    const size_t asked = fake_.Count("/velora/rta/corvaneconfig");
    Steps([&] { return fake_.Count("/velora/rta/corvaneconfig") > asked; }, 90);
    ASSERT_GT(fake_.Count("/velora/rta/corvaneconfig"), asked);
    Steps([] { return false; }, 2);
    EXPECT_EQ(log_.Active(), 1);
    EXPECT_LT(log_.StopSeen(), 0);

    fake_.SetCorvaneConfig(grant + "h2\n");
    const uint32_t changed = GetMsTicks();
    const size_t tasks = fake_.Count("/velora/rta/tasks");
    Steps([&] { return log_.StopSeen() >= 0; }, 90);
    ASSERT_GE(log_.StopSeen(), static_cast<int64_t>(changed));
    Steps([&] { return fake_.Count("/velora/rta/tasks") > tasks && HBRATestIsIdle(); }, 30);
    EXPECT_GT(fake_.Count("/velora/rta/tasks"), tasks);
    std::shared_ptr<const TestDefinition> slot = GetTaskSlot(0);
    ASSERT_NE(slot, nullptr);
    EXPECT_GE(slot->startTime, changed);
    EXPECT_EQ(log_.Count(), 1u);
    StopAgent();
}

// Tests of one group ("threaded=y" joins the test before) run at once; separate groups in turn.
TEST_F(AgentTickTest, ThreadedTestsShareAGroup) {
    allThreadsSleepOnTheClock_ = false;
    struct Case {
        const char* pingSpec;
        int most;
    } cases[] = {{"threaded=y", 2}, {"", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pingSpec);
        RunLog log;
        SetTaskTestRunner(kTypeTcpSpeed, log.Runner(kTypeTcpSpeed, -1));
        SetTaskTestRunner(kTypePing, log.Runner(kTypePing, -1));
        fake_.SetTasks(WorkOrder({Task("7A", 2, "-", 60000, 1, std::string("speed|y||ping|y|") + c.pingSpec)}));
        Start();
        Steps([&] { return log.Active() == c.most; }, 90);
        Steps([] { return false; }, 5);
        EXPECT_EQ(log.Active(), c.most);
        log.Release(c.most);
        if (c.most == 1) {
            Steps([&] { return log.Count() == 1 && log.Active() == 1; }, 90);
            log.Release();
        }
        Steps([&] { return log.Count() >= 2; }, 90);
        std::vector<TaskRun> runs = log.Runs();
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(log.Most(), c.most);
        if (c.most == 1) EXPECT_EQ(runs[0].type, kTypeTcpSpeed);  // speed first, in type order
        StopAgent();
        Steps([&] { return GetTestTaskManagerState() == 0; }, 390);
    }
}

// A stop while a test runs reaches it at once (the runner polls at most a second apart), and the
// teardown waits for the session before the done flag.
TEST_F(AgentTickTest, StopDuringATestEndsIt) {
    SetTaskTestRunner(kTypeTcpSpeed, log_.Runner(kTypeTcpSpeed, 600000));
    fake_.SetTasks(WorkOrder({Task("7A", 1, "-", 600000, 0, "speed|y|")}));
    Start();
    Steps([&] { return log_.Active() == 1; }, 90);
    ASSERT_EQ(log_.Active(), 1);
    uint32_t stopAt = GetMsTicks();
    DoneFlag done;
    ASSERT_EQ(StopTestTaskManager(handle_, &done), 0);
    clock_.Advance(1000);  // one second of the engine clock, then only real time
    for (int i = 0; i < 500 && log_.StopSeen() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(log_.StopSeen(), 0);
    EXPECT_LE(static_cast<uint32_t>(log_.StopSeen()) - stopAt, 1000u);
    Steps([&] { return done->load() == 1; }, 130);
    EXPECT_EQ(done->load(), 1);
    EXPECT_EQ(log_.Count(), 1u);
    EXPECT_TRUE(HBRATestIsIdle());
}

// A task naming its own test server runs only when that server's agent password digest is the
// task's password; otherwise an error event (type 256, subcode 9) is posted and nothing runs.
TEST_F(AgentTickTest, AgentPasswordIsCheckedOnTheTaskServer) {
    char matching[41] = {};
    ComputeTypedSha(matching, "p");  // the task password "cA==" decoded
    struct Case {
        std::string digest;
        size_t runs;
        size_t errors;
    } cases[] = {{matching, 1, 0}, {"0000000000000000000000000000000000000001", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        RunLog log;
        SetTaskTestRunner(kTypePing, log.Runner(kTypePing, 1000));
        fake_.SetRtaPass(c.digest + "\n");
        size_t errorsBefore = 0;
        for (const auto& r : fake_.Reports()) errorsBefore += r.plugin == "error";
        fake_.SetTasks(WorkOrder({Task("7A", 2, fake_.HostAndPort(), 60000, 1, "ping|y|")}));
        Start();
        auto errorCount = [&] {
            size_t n = 0;
            for (const auto& r : fake_.Reports()) n += r.plugin == "error";
            return n;
        };
        Steps([&] { return log.Count() > 0 || errorCount() > errorsBefore; }, 90);
        Steps([&] { return HBRATestIsIdle(); }, 30);
        EXPECT_EQ(log.Count(), c.runs);
        std::vector<QVTest::DecodedReport> errors;
        for (const auto& r : fake_.Reports()) {
            if (r.plugin == "error") errors.push_back(r);
        }
        ASSERT_EQ(errors.size() - errorsBefore, c.errors);
        if (c.errors) {
            std::string code, desc;
            for (const auto& [k, v] : errors.back().keys) {
                if (k == "error.code") code = v;
                if (k == "error.desc") desc = v;
            }
            EXPECT_EQ(code, std::to_string(256 * 65536 + 9));
            EXPECT_EQ(desc, "The password was rejected by the server");
        }
        StopAgent();
        Steps([&] { return GetTestTaskManagerState() == 0; }, 390);
        ClearServerCache();
    }
}

// A test server refusing the start ticket: the session runs nothing.
TEST_F(AgentTickTest, RefusedTicketRunsNothing) {
    fake_.SetTicket("max");
    fake_.SetTasks(WorkOrder({Task("7A", 2, "-", 60000, 1, "ping|y|")}));
    Start();
    Steps([&] { return fake_.Count("/velora/VeloraServer/ticket/ra") >= 1; }, 90);
    ASSERT_GE(fake_.Count("/velora/VeloraServer/ticket/ra"), 1u);
    Steps([&] { return HBRATestIsIdle(); }, 30);
    Steps([] { return false; }, 5);
    EXPECT_EQ(log_.Count(), 0u);
}

// A work order with a disconnect entry and a group name: once its finite task is done the agent
// logs out of the controller and stops itself; its handle is gone.
TEST_F(AgentTickTest, DisconnectEntryLogsOutWhenTheWorkOrderIsDone) {
    fake_.SetTasks(WorkOrder({Task("7A", 2, "-", 60000, 1, "ping|y|"), Task("7B", 3, "-", 0, 0, "ping|y|")}));
    Start();
    Steps([&] { return !IsRunningAgent(handle_) && GetTestTaskManagerState() == 0; }, 300);
    EXPECT_EQ(log_.Count(), 1u);
    EXPECT_EQ(fake_.LoggedOut(), 1);
    EXPECT_FALSE(IsRunningAgent(handle_));
    EXPECT_EQ(GetTestTaskManager(), nullptr);
    int complete = -1;
    EXPECT_EQ(TestTaskManagerIsWorkOrderComplete(handle_, &complete), -3);
}

// New task lists, "delete all" and "uninstall" while sessions run: the sessions keep reading the
// definition they started with (ASan sees any freed one), the deletions stop them, and the agent
// ends cleanly.
TEST_F(AgentTickTest, ListChangesWhileSessionsRun) {
    SetSimultaneous(true);
    SetTaskTestRunner(kTypePing, log_.Runner(kTypePing, 600000));
    fake_.SetTasks(WorkOrder({Task("7A", 1, "-", 600000, 0, "ping|y|host=a.example"),
                              Task("7B", 1, "-", 600000, 0, "ping|y|host=b.example")}));
    Start();
    Steps([&] { return log_.Active() == 2; }, 90);
    ASSERT_EQ(log_.Active(), 2);
    // The same tasks changed, one dropped: fresh definitions replace them under the sessions.
    fake_.SetTasks(WorkOrder({Task("7A", 1, "-", 600000, 0, "ping|y|host=c.example")}));
    VOIPGetJobs();
    Steps([&] { return fake_.Count("/velora/rta/tasks") >= 2; }, 30);
    EXPECT_EQ(log_.Active(), 2);  // a list update alone stops nothing
    fake_.SetTasks("uninstall");
    VOIPGetJobs();
    Steps([&] { return log_.Active() == 0; }, 30);
    EXPECT_EQ(log_.Active(), 0);
    EXPECT_EQ(GetTaskSlot(0), nullptr);
    Steps([&] { return HBRATestIsIdle(); }, 30);
    EXPECT_TRUE(HBRATestIsIdle());
    StopAgent();
}

// Once the agent runs, the status reply's hook shows the sessions' count and last summary; the
// hooks other parts set before stay as they were.
TEST_F(AgentTickTest, StatusReplyShowsTheLastResults) {
    AgentHooks others;
    others.agentSessionId = [] { return std::string("session-kept"); };
    SetAgentHooks(others);
    SetTaskTestRunner(kTypeTcpSpeed, [](TestDefinition*, const std::atomic<bool>*) {
        SummaryResults r;
        r.rttMin = 12;
        r.down.speed = 4000000;
        r.down.lineSpeed = 4100;
        r.up.speed = 900000;
        HBRAUpdateSummaryResults(r);
    });
    fake_.SetTasks(WorkOrder({Task("7A", 2, "-", 60000, 1, "speed|y|")}, 600));
    const int before = TestsCompleted();
    Start();
    Steps([&] { return TestsCompleted() > before && HBRATestIsIdle(); }, 60);
    AgentHooks hooks = GetAgentHooks();
    SetAgentHooks(AgentHooks{});
    ASSERT_TRUE(hooks.agentSessionId);
    EXPECT_EQ(hooks.agentSessionId(), "session-kept");
    ASSERT_TRUE(hooks.lastResults);
    StatusResults status = hooks.lastResults();
    EXPECT_EQ(status.testsCompleted, static_cast<uint32_t>(before + 1));
    EXPECT_EQ(status.lastRtt, 12u);
    EXPECT_EQ(status.lastDownloadSpeed, 4000000u);
    EXPECT_EQ(status.lastDownloadLineSpeed, 4100u);
    EXPECT_EQ(status.lastUploadSpeed, 900000u);
    // The teardown closes the audit log and forgets the results and the count.
    StopAgent();
    EXPECT_EQ(TestsCompleted(), 0);
    EXPECT_EQ(GetLastSummaryResults().down.speed, 0);
    EXPECT_EQ(GetLastSummaryResults().rttMin, -1);
    EXPECT_EQ(AuditLogSize(), 0);
    EXPECT_EQ(AuditLog("after the agent\n"), 0);
}

// Two tests of one group run at once, each on its own thread with its own audit chain: the
// report each posts carries only the lines it logged, never its neighbour's. The stand-ins log,
// wait until the other has logged too (so their lines interleave in the library's log), log
// again and post an error event, a report with the audit section.
TEST_F(AgentTickTest, ConcurrentTestsReportOnlyTheirOwnAuditLines) {
    allThreadsSleepOnTheClock_ = false;
    std::atomic<int> logged{0};
    auto runner = [&logged](const char* name) {
        return [&logged, name](TestDefinition* task, const std::atomic<bool>* stop) {
            AuditLog("%s test begins\n", name);
            ++logged;
            for (int i = 0; i < 5000 && logged.load() < 2 && !stop->load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            AuditLog("%s test ends\n", name);
            PostGeneralError(GetLatchedReportServer(&task->servers), 256, 1, "-", "-", name);
        };
    };
    SetTaskTestRunner(kTypeTcpSpeed, runner("speedy"));
    SetTaskTestRunner(kTypePing, runner("pinger"));
    fake_.SetTasks(WorkOrder({Task("7A", 2, "-", 60000, 1, "speed|y||ping|y|threaded=y")}, 600));
    auto errorReports = [&] {
        std::vector<QVTest::DecodedReport> out;
        for (const auto& r : fake_.Reports()) {
            if (r.plugin == "error") out.push_back(r);
        }
        return out;
    };
    Start();
    Steps([&] { return errorReports().size() >= 2 && HBRATestIsIdle(); }, 90);
    std::vector<QVTest::DecodedReport> reports = errorReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(logged.load(), 2);
    for (const auto& r : reports) {
        std::string name, console;
        for (const auto& [k, v] : r.keys) {
            if (k == "error.desc") name = v;
            if (k == "detail.console") console = v;
        }
        SCOPED_TRACE(name);
        const std::string other = name == "speedy" ? "pinger" : "speedy";
        EXPECT_NE(console.find(name + " test begins\n"), std::string::npos) << console;
        EXPECT_NE(console.find(name + " test ends\n"), std::string::npos) << console;
        EXPECT_EQ(console.find(other), std::string::npos) << console;
    }
    // The library's log still holds both.
    const std::string log = AuditLogContent();
    EXPECT_NE(log.find("speedy test ends"), std::string::npos);
    EXPECT_NE(log.find("pinger test ends"), std::string::npos);
}

#include "testlib/test_agent.h"

#include <mutex>

#include "testlib/agent_config.h"
#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/device_identity.h"
#include "testlib/library_threads.h"
#include "testlib/network_statistics.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_cache.h"
#include "testlib/satellite_check.h"
#include "testlib/session_summary.h"
#include "testlib/sockets.h"
#include "testlib/task_fetch.h"
#include "testlib/task_schedule.h"
#include "testlib/task_sessions.h"
#include "testlib/test_errors.h"
#include "testlib/test_library.h"  // its declarations are checked against these here

namespace Trevanta {

namespace {

struct Agent {
    TestHandle handle = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> running{false};
    DoneFlag done = std::make_shared<std::atomic<int>>(0);
    uint32_t lastFetch = 0;  // agent thread only
    bool fetched = false;    // agent thread only
    // A task list arrived since the start: until then the work order is not complete, whatever
    // the (empty) table says.
    std::atomic<bool> listFetched{false};
};

std::mutex agentMutex;
std::shared_ptr<Agent> current;   // guarded by agentMutex: the running agent
std::shared_ptr<Agent> previous;  // guarded by agentMutex: the last one stopped
std::atomic<int> agentState{0};

void FetchWhenDue(Agent& agent) {
    std::string group = HBRAGetGroupName();
    if (group.empty()) {
        AuthorisationView auth = GetAuthorisation();
        if (!auth.granted || !TakeTaskListDue()) return;
        if (HBRAGetTestTasks(auth.agentName.c_str())) {
            agent.listFetched.store(true);
            SetAuthorisationTasksFetched();
        }
        return;
    }
    uint32_t polling = CopyTaskTable().pollingMs;
    bool due = TakeTaskListDue();  // asked for out of turn (VOIPGetJobs)
    if (agent.fetched && !due && TicksSince(agent.lastFetch) < polling) return;
    agent.fetched = true;
    agent.lastFetch = GetMsTicks();
    if (HBRAGetTestTasks(group.c_str())) agent.listFetched.store(true);
}

void Tick(Agent& agent) {
    // A controller named "NONE" (or not named) switches the agent's work off.
    if (!IsTargetServerValid()) return;
    if (TakeDeleteAll()) AuditLog("All tasks deleted\n");
    CheckAuthorisation();
    // Every tick, whatever the mode: in mode 0 they close what is open and fetch nothing. Not
    // once a stop is asked: the teardown closes the satellite and nothing may reopen it.
    if (agent.stop.load()) return;
    CheckSatelliteServer();
    if (agent.stop.load()) return;
    CheckVeloraCache();
    FetchWhenDue(agent);
    if (agent.stop.load()) return;
    HBRACheckTestTasks();
}

void RunAgent(void* argument) {
    std::unique_ptr<std::shared_ptr<Agent>> holder(static_cast<std::shared_ptr<Agent>*>(argument));
    Agent& agent = **holder;
    agentState.store(1);
    uint32_t start = GetMsTicks();
    while (!agent.stop.load()) {
        if (TicksSince(start) >= static_cast<uint32_t>(kAgentFirstTickMs)) Tick(agent);
        if (agent.stop.load()) break;
        Suspend(kAgentTickMs);
    }
    agent.ended.store(true);
}

void Teardown(void* argument) {
    std::unique_ptr<std::shared_ptr<Agent>> holder(static_cast<std::shared_ptr<Agent>*>(argument));
    Agent& agent = **holder;
    StopHBRATestSession();
    DeAuthorise();
    AuditLog("Stopping task manager\n");
    const uint32_t began = GetMsTicks();
    agent.stop.store(true);
    if (!agent.ended.load()) {
        uint32_t start = GetMsTicks();
        while (!agent.ended.load() && TicksSince(start) < static_cast<uint32_t>(kAgentTeardownMs)) Suspend(kAgentTickMs);
    }
    // Sessions end on the stop byte; the wait shares the teardown's bound. A session still
    // running after it keeps its own copy of its task, so the deletions below free nothing it reads.
    // Raised again: a tick running when the stop came may have cleared it.
    StopHBRATestSession();
    uint32_t spent = TicksSince(began);
    if (spent < static_cast<uint32_t>(kAgentTeardownMs)) WaitTestSessionsEnded(kAgentTeardownMs - spent);
    // No tick runs now: the satellite's listeners (and their client threads) close, relays and
    // a cache load end, each wait bounded.
    StopSatelliteServer();
    DeleteVeloraCache(kCacheFetchTimeoutMs);
    RemoveHandle(agent.handle, kAgentMagic);
    {
        std::lock_guard<std::mutex> lock(agentMutex);
        if (current.get() == &agent) current.reset();
    }
    AuditLog("Task manager deleted\n");
    CloseAuditLog();
    ResetTestsCompleted();
    ClearSummaryResults();
    DeleteAllTests();
    SetSatelliteName("");
    SetTaskInstanceId("");
    agentState.store(0);
    agent.done->store(1);
}

std::shared_ptr<Agent> RunningAgent(TestHandle handle) {
    auto agent = FindHandleOf<Agent>(handle, kAgentMagic);
    return agent && agent->running.load() ? agent : nullptr;
}

}  // namespace

int StartTestTaskManager(TestHandle* handle, int webServerPort, const char* localAddress, int,
                         const char* controller, const char* password) {
    if (!handle) return kBadParameter;
    std::lock_guard<std::mutex> lock(agentMutex);
    if (current && current->running.load()) {
        *handle = current->handle;
        return 0;
    }
    if (current || agentState.load() == 2 || (previous && !previous->ended.load())) return kTestBusy;
    auto agent = std::make_shared<Agent>();
    StartRunTime();
    ResetAuthorisation();
    ResetNetworkStatistics();
    // Quality reports carry the statistics as they were when the report was made; the status
    // reply shows the sessions' last results. Other hooks stay as their owners set them.
    UpdateAgentHooks([](AgentHooks& hooks) {
        hooks.networkStatistics = [] {
            LatchNetStats();
            return FormatActNetStats("act.");
        };
        hooks.lastResults = [] { return SummaryStatusResults(static_cast<uint32_t>(TestsCompleted())); };
    });
    HBRAGetConfig();
    agent->running.store(true);
    SetLocalEndpoint(localAddress);
    HBRASetWebServerPort(nullptr, webServerPort, localAddress);
    HBRASetLKSServer(controller, password);
    HBRAUpdateCurrentCfg();
    HBRAInitTestTasks();
    agent->handle = RegisterHandleOf(kAgentMagic, agent);
    auto* argument = new std::shared_ptr<Agent>(agent);
    if (!StartThread(RunAgent, argument, false, nullptr, "trv-agent")) {
        delete argument;
        RemoveHandle(agent->handle, kAgentMagic);
        return kThreadFailed;
    }
    current = agent;
    previous = agent;
    *handle = agent->handle;
    return 0;
}

int StopTestTaskManager(TestHandle handle, DoneFlag* done) {
    std::shared_ptr<Agent> agent = RunningAgent(handle);
    if (!agent) return kInvalidHandle;
    if (done) *done = agent->done;
    agent->running.store(false);
    agent->stop.store(true);
    StopHBRATestSession();
    agentState.store(2);
    auto* argument = new std::shared_ptr<Agent>(agent);
    if (!StartThread(Teardown, argument, false, nullptr, "trv-teardown")) {
        delete argument;
        agent->running.store(true);
        agent->stop.store(false);
        agentState.store(1);
        return kThreadFailed;
    }
    return 0;
}

int TestTaskManagerIsWorkOrderComplete(TestHandle handle, int* complete) {
    std::shared_ptr<Agent> agent = RunningAgent(handle);
    if (!agent) return kInvalidHandle;
    if (!agent->listFetched.load()) {
        if (complete) *complete = 0;
        return 0;
    }
    if (complete) *complete = IsWorkOrderComplete() ? 1 : 0;
    return 0;
}

bool IsRunningAgent(TestHandle handle) { return RunningAgent(handle) != nullptr; }

TestHandle GetTestTaskManager() {
    std::lock_guard<std::mutex> lock(agentMutex);
    return current ? current->handle : nullptr;
}

int GetTestTaskManagerState() { return agentState.load(); }

int SetTestTaskManagerUniqueName(TestHandle, const char* name) {
    AgentConfigRecord r = HBRAGetConfig();
    HBRASetUniqueNameInConfig(&r, name);
    HBRAUpdateCfg(r);
    return 0;
}

int SetTestTaskManagerAgentName(TestHandle, const char* name) {
    AgentConfigRecord r = HBRAGetConfig();
    HBRASetGroupNameInConfig(&r, name);
    HBRAUpdateCfg(r);
    return 0;
}

int GetTestTaskManagerUniqueName(TestHandle, std::string* text) {
    if (text) *text = HBRAGetUniqueName();
    return 0;
}

int GetTestTaskManagerAgentName(TestHandle, std::string* text) {
    if (text) *text = HBRAGetGroupName();
    return 0;
}

}  // namespace Trevanta

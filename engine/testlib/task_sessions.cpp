#include "testlib/task_sessions.h"

#include <strings.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "testlib/agent_config.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/dns_test.h"
#include "testlib/ftp_test.h"
#include "testlib/http_page_test.h"
#include "testlib/library_threads.h"
#include "testlib/ping_test.h"
#include "testlib/plc_test.h"
#include "testlib/route_test.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/server_ticket.h"
#include "testlib/session_summary.h"
#include "testlib/sha_digest.h"
#include "testlib/task_schedule.h"
#include "testlib/test_report.h"
#include "testlib/tcp_speed_task.h"
#include "testlib/text_coding.h"
#include "testlib/udp_capacity_task.h"
#include "testlib/video_test.h"
#include "testlib/voip_test.h"

namespace Trevanta {

namespace task_sessions {

constexpr int kTypeCount = 10;
const char* const kTestNames[kTypeCount] = {"Speed", "Capacity", "VoIP", "Route", "Video",
                                            "HTTP",  "FTP",      "DNS",  "PING",  "PLC"};

// The stop byte in the two forms the runners poll; both are raised and cleared together.
std::atomic<bool> stopFlag{false};
std::atomic<int> stopWord{0};
std::atomic<int> runningSessions{0};
std::atomic<uint32_t> runningSlots{0};  // bit per slot with a session
std::atomic<int> testsCompleted{0};
std::atomic<int> cursor{0};  // the walk's next slot (agent thread)

std::mutex runnerMutex;
TaskTestRunner overrides[kTypeCount];  // guarded by runnerMutex

void SetStop(bool on) {
    stopFlag.store(on);
    stopWord.store(on ? 1 : 0);
}

void RunType(int type, TestDefinition* task, const std::atomic<bool>* stop) {
    TaskTestRunner runner;
    {
        std::lock_guard<std::mutex> lock(runnerMutex);
        runner = overrides[type];
    }
    if (runner) {
        runner(task, stop);
        return;
    }
    switch (type) {
        case kTypeTcpSpeed: DoTcpSpeedTest(task, stop); break;
        case kTypeUdpCapacity: DoUdpCapacityTest(task, stop); break;
        case kTypeVoip: DoVoIPTest(task, &stopWord); break;
        case kTypeRoute: DoRouteTest(task, stop); break;
        case kTypeVideo: DoVideoTestSendResults(task, stop); break;
        case kTypeHttpPage: DoHTTPTestSendResults(task, stop); break;
        case kTypeFtp: DoFTPTestSendResults(task, stop); break;
        case kTypeDns: DoDNSTestSendResults(task, stop); break;
        case kTypePing: DoPingTestSendResults(task, stop); break;
        case kTypePlc: DoPLCTest(task, stop); break;
        default: break;
    }
}

// The tests of one group still running; shared by the group's threads and its waiter.
struct GroupRun {
    std::mutex mutex;
    std::condition_variable ended;
    uint16_t mask = 0;  // guarded by mutex
};

struct GroupTest {
    std::shared_ptr<TestDefinition> task;
    std::shared_ptr<GroupRun> group;
    int type;
};

// A group test's thread.
void RunTestTask(void* argument) {
    std::unique_ptr<GroupTest> test(static_cast<GroupTest*>(argument));
    // Its own audit chain (shared with the test's own threads): its report carries only what
    // this test logged, not the lines of the tests running beside it.
    NewThreadAudit();
    RunType(test->type, test->task.get(), &stopFlag);
    CloseThreadAudit();
    std::lock_guard<std::mutex> lock(test->group->mutex);
    test->group->mask = static_cast<uint16_t>(test->group->mask & ~(1u << test->type));
    test->group->ended.notify_all();
}

// Hands test `type` of the group to a thread of its own; its type travels with the thread's
// own argument (no shared mailbox). False when no thread could be had.
bool StartConcurrentTestTask(const std::shared_ptr<TestDefinition>& task, const std::shared_ptr<GroupRun>& group,
                             int type) {
    auto* argument = new GroupTest{task, group, type};
    if (StartThread(RunTestTask, argument, false, nullptr, "trv-test")) return true;
    delete argument;
    return false;
}

// Runs one group: alone on this thread, or each test on a thread of its own, waiting for all.
void RunTestTasks(const std::shared_ptr<TestDefinition>& task, uint16_t mask) {
    SetAuditLogSectionHeader("Test Results");
    AuditLog("Starting test(s):%s\n\n", TestMaskNames(mask).c_str());
    auto group = std::make_shared<GroupRun>();
    group->mask = mask;
    int tests = 0;
    for (int type = 0; type < kTypeCount; ++type) tests += (mask >> type) & 1;
    for (int type = 0; type < kTypeCount; ++type) {
        if (!((mask >> type) & 1)) continue;
        if (stopFlag.load()) {
            std::lock_guard<std::mutex> lock(group->mutex);
            group->mask = static_cast<uint16_t>(group->mask & ((1u << type) - 1));  // not started
            break;
        }
        if (tests == 1) {
            RunType(type, task.get(), &stopFlag);
            std::lock_guard<std::mutex> lock(group->mutex);
            group->mask = 0;
            break;
        }
        if (!StartConcurrentTestTask(task, group, type)) {
            std::lock_guard<std::mutex> lock(group->mutex);
            group->mask = static_cast<uint16_t>(group->mask & ~(1u << type));
        }
    }
    // Each test's runner ends on the stop byte, so this wait ends too.
    std::unique_lock<std::mutex> lock(group->mutex);
    group->ended.wait(lock, [&] { return group->mask == 0; });
}

// The agent password check: only a task naming its own test server asks that server for its
// digest and compares it with the task's password. False (error event posted) on a mismatch or
// when the server cannot be asked.
bool CheckRtaPassword(TestDefinition* task) {
    if (task->servers.testServer.kind != ServerKind::Named) return true;
    ServerRecord server = GetLatchedTestServer(&task->servers);
    const char* description = nullptr;
    if (GetServerPassword(&server) != 200) {
        description = "Cannot connect to server for testing";
    } else {
        std::string clear(task->password.size() + 4, '\0');
        int n = DecodeBase64(task->password.c_str(), reinterpret_cast<uint8_t*>(clear.data()),
                             static_cast<int>(clear.size()));
        clear.resize(n > 0 ? static_cast<size_t>(n) : 0);
        char digest[41] = {};
        ComputeTypedSha(digest, clear.c_str());
        if (clear.empty()) digest[0] = '\0';
        if (strcasecmp(server.agentPassword.c_str(), digest) != 0) {
            description = "The password was rejected by the server";
        }
    }
    if (!description) return true;
    PostGeneralError(GetLatchedReportServer(&task->servers), 256, 9, "-", "-", description);
    AuditLog("Test cancelled - RTA password mismatch\n");
    return false;
}

// The test server's start ticket, the wait ended early by the stop byte; false (logged) when
// refused or stopped.
bool WaitServerTicket(TestDefinition* task) {
    int delay = 0;
    uint32_t waited = 0;
    if (WaitTestStart(GetLatchedTestServer(&task->servers), &delay, &waited, &stopWord)) return true;
    AuditLog("Test cancelled - Failed to get ticket from server\n");
    return false;
}

struct SessionStart {
    int slot;
    std::shared_ptr<TestDefinition> task;
};

void EndSession(int slot) {
    runningSlots.fetch_and(~(1u << slot));
    runningSessions.fetch_sub(1);
}

void RunHBRATestSession(void* argument) {
    std::unique_ptr<SessionStart> start(static_cast<SessionStart*>(argument));
    const std::shared_ptr<TestDefinition>& task = start->task;
    HBRAResetTestResults();
    LatchReportServer(&task->servers);
    LatchTestServer(&task->servers);
    const bool run = CheckRtaPassword(task.get()) && WaitServerTicket(task.get());
    if (run) {
        ServerRecord server = GetLatchedTestServer(&task->servers);
        GetServerConfig(&server);
        for (int g = 0; g < task->groupCount && g < kMaxTestGroups && task->groups[g] != 0; ++g) {
            if (stopFlag.load()) break;
            RunTestTasks(task, task->groups[g]);
        }
        testsCompleted.fetch_add(1);
    }
    DeleteLatchedTestServer(&task->servers);
    DeleteLatchedReportServer(&task->servers);
    const bool finite = (task->flags & def::kKindMask) == 2;
    uint32_t now = GetMsTicks();
    EndTaskRun(start->slot, task->taskId, finite ? &now : nullptr);
    EndSession(start->slot);
    if ((CopyTaskTable().flags & tasks::kAutoShutdown) && IsWorkOrderComplete() && !HBRAGetGroupName().empty()) {
        AuditLog("Work order complete: shutting down\n");
        DisconnectAndShutdown();
    }
}

// The next start of a task that ran before: moved on by whole intervals until it lies ahead.
uint32_t NextStart(uint32_t start, uint32_t interval, uint32_t now) {
    if (interval == 0) return now;
    uint32_t behind = now - start;
    return start + (behind / interval) * interval;
}

bool SimultaneousMode(const TaskTableView& table) {
    if (!HBRAGetSimTesting()) return false;
    for (const auto& slot : table.slots) {
        uint32_t kind = slot ? (slot->flags & def::kKindMask) : 0;
        if (kind == 1 || kind == 5) return true;
    }
    return false;
}

}  // namespace task_sessions


std::string TestMaskNames(uint16_t mask) {
    std::string names;
    for (int type = 0; type < task_sessions::kTypeCount; ++type) {
        if ((mask >> type) & 1) names += std::string(task_sessions::kTestNames[type]) + ", ";
    }
    return names;
}

void HBRACheckTestTasks() {
    if (TakeTaskTableStop()) task_sessions::SetStop(true);
    if (task_sessions::runningSessions.load() == 0) task_sessions::SetStop(false);
    if (task_sessions::stopFlag.load()) return;
    TaskTableView table = CopyTaskTable();
    const bool simultaneous = task_sessions::SimultaneousMode(table);
    bool started = false;
    for (int looked = 0; looked < kTaskSlots; ++looked) {
        if (task_sessions::stopFlag.load()) break;
        if (!simultaneous && (started || task_sessions::runningSessions.load() > 0)) break;
        int i = task_sessions::cursor.load();
        task_sessions::cursor.store((i + 1) % kTaskSlots);
        std::shared_ptr<const TestDefinition> d = GetTaskSlot(i);
        if (!d || (task_sessions::runningSlots.load() & (1u << i))) continue;
        const uint32_t kind = d->flags & def::kKindMask;
        const uint32_t now = GetMsTicks();
        const bool dueNow = kind == 5 || d->intervalMs == 0 || (d->flags & def::kDueNow);
        if (!dueNow && now - d->startTime < d->intervalMs) continue;
        if (!(kind == 1 || kind == 5 || (kind == 2 && d->runsLeft > 0))) continue;
        uint32_t startTime =
            dueNow || d->startTime == 0 ? now : task_sessions::NextStart(d->startTime, d->intervalMs, now);
        uint16_t runsLeft = kind == 2 ? static_cast<uint16_t>(d->runsLeft - 1) : d->runsLeft;
        // Counted as running before its last run is claimed: the work order never looks complete
        // while the session is being started.
        task_sessions::runningSessions.fetch_add(1);
        task_sessions::runningSlots.fetch_or(1u << i);
        std::shared_ptr<const TestDefinition> claimed = ClaimTaskRun(i, d->taskId, startTime, runsLeft);
        if (!claimed) {
            task_sessions::EndSession(i);
            continue;
        }
        InitAuditLog();
        ServerRecord server = GetTestServer(&claimed->servers);
        if (!GetServerConfig(&server)) {
            EndTaskRun(i, claimed->taskId, nullptr);
            task_sessions::EndSession(i);
            continue;
        }
        AuditLog("\nRunning task %s at Ms%u. Type=%d, remaining=%d.\n", claimed->taskId.c_str(), now,
                 static_cast<int>(kind), static_cast<int>(runsLeft));
        AuditLog("\nStart Test at Runtime %s\n", GetRunTimeString().c_str());
        // The session's own copy: what it reads stays alive and unchanged whatever the table does.
        auto* argument = new task_sessions::SessionStart{i, std::make_shared<TestDefinition>(*claimed)};
        if (!StartThread(task_sessions::RunHBRATestSession, argument, false, nullptr, "trv-session")) {
            delete argument;
            EndTaskRun(i, claimed->taskId, nullptr);
            task_sessions::EndSession(i);
            continue;
        }
        started = true;
    }
}

void StopHBRATestSession() { task_sessions::SetStop(true); }

void KillAllTests() {
    ClearAuthorisationTasksFetched();
    if (task_sessions::runningSessions.load() == 0) return;
    task_sessions::SetStop(true);
    const uint32_t running = task_sessions::runningSlots.load();
    const uint32_t now = GetMsTicks();
    for (int i = 0; i < kTaskSlots; ++i) {
        if (!(running & (1u << i))) continue;
        if (std::shared_ptr<const TestDefinition> d = GetTaskSlot(i))
            SetTaskRunState(i, d->taskId, d->sessionState, now, d->runsLeft);
    }
}

bool TaskSlotSessionRunning(int index) {
    return index >= 0 && index < kTaskSlots && (task_sessions::runningSlots.load() & (1u << index));
}

bool TestSessionStopAsked() { return task_sessions::stopFlag.load(); }

bool HBRATestIsIdle() { return task_sessions::runningSessions.load() == 0; }

int RunningTestSessions() { return task_sessions::runningSessions.load(); }

bool WaitTestSessionsEnded(uint32_t limitMs) {
    uint32_t start = GetMsTicks();
    while (task_sessions::runningSessions.load() > 0 && TicksSince(start) < limitMs) Suspend(100);
    return task_sessions::runningSessions.load() == 0;
}

bool IsWorkOrderComplete() {
    // The table first, the running count after: the tick counts a session as running before it
    // claims the task's last run, so a table that shows the claim comes with a count that shows
    // the session. Read the other way round, a session ending as the tick started the last task
    // saw no session running and then the last run claimed, took the work order for complete and
    // shut the agent down under that task.
    TaskTableView table = CopyTaskTable();
    for (const auto& slot : table.slots) {
        if (!slot) continue;
        uint32_t kind = slot->flags & def::kKindMask;
        if (kind == 1 || kind == 5 || (kind == 2 && slot->runsLeft > 0)) return false;
    }
    return task_sessions::runningSessions.load() == 0;
}

int TestsCompleted() { return task_sessions::testsCompleted.load(); }

void ResetTestsCompleted() { task_sessions::testsCompleted.store(0); }

void SetTaskTestRunner(int type, TaskTestRunner runner) {
    if (type < 0 || type >= task_sessions::kTypeCount) return;
    std::lock_guard<std::mutex> lock(task_sessions::runnerMutex);
    task_sessions::overrides[type] = std::move(runner);
}

}  // namespace Trevanta

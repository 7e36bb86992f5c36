#pragma once
// The agent's task sessions: the walk of the task table on each tick, one session thread per
// task run (server password and start ticket checked first), and the task's test groups: a group
// of one test runs on the session thread, a group of several runs each test on its own thread
// and waits for all of them. After its groups a finite task's interval counts from the end of
// the run, and a work order that asked for it ends the agent once complete.
//
// Threads and ownership: the walk runs on the agent thread; sessions ("trv-session") and group
// tests ("trv-test") are library threads. A session runs on its own copy of the task's
// definition, shared with its group tests (read-only there), so a task-list update, "delete all"
// or the agent's teardown never frees what a session reads. The stop byte, the running-session
// count and slot mask, the tests-completed count and the walk's cursor are atomics; a group's
// running mask sits under its own mutex with a condition variable;  The runners' table sits under the runner mutex and is copied out per test.
// Safe from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "testlib/test_definition.h"

namespace Trevanta {

// One tick's walk (agent thread): with no session running the stop byte is cleared; tasks due
// start as sessions (one at a time unless simultaneous testing is configured and a continuous
// or infinite task is listed).
void HBRACheckTestTasks();

// Raises the stop byte: polling runners end, no task starts, interrupted runs send no report.
void StopHBRATestSession();
// The task list changed under the running sessions: the tasks of this grant are to be fetched
// again and, when sessions run, they are stopped (stop byte) and each running task's start time
// becomes now, so its next run waits a whole interval.
void KillAllTests();
// True while a session runs the task of slot `index` (from before its run is claimed until
// after the run ended and reported).
bool TaskSlotSessionRunning(int index);
bool TestSessionStopAsked();
// True when no session runs.
bool HBRATestIsIdle();
int RunningTestSessions();
// Waits until no session runs, in 100 ms steps of the engine clock, at most `limitMs`; true
// when none runs.
bool WaitTestSessionsEnded(uint32_t limitMs);
// No session runs, no slot has a continuous or infinite task and every finite task has no run
// left.
bool IsWorkOrderComplete();
int TestsCompleted();
void ResetTestsCompleted();

// The names of the mask's tests, each followed by ", " (the "Starting test(s):" line).
std::string TestMaskNames(uint16_t mask);

// A test type's runner: runs the test of `task` and sends its report; ends early on `*stop`.
using TaskTestRunner = std::function<void(TestDefinition* task, const std::atomic<bool>* stop)>;
// Puts `runner` in place of the type's own (an empty one restores it). For tests of the walk.
void SetTaskTestRunner(int type, TaskTestRunner runner);

}  // namespace Trevanta

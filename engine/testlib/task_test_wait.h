#pragma once
// What a task's runners share around a per-test API record: the stop byte as they poll it, the
// latched test server as "host:port", a pause the stop byte cuts short, and the wait for a
// started test to end (its status polled once a second, the stop byte every 100 ms). All on the
// library clock.

#include <atomic>
#include <functional>
#include <string>

#include "testlib/handle_registry.h"
#include "testlib/server_record.h"

namespace Trevanta {

bool TaskStopAsked(const std::atomic<bool>* stop);

// "host:port" of `server`, the target a runner's test and report name.
std::string TaskServerHostAndPort(const ServerRecord& server);

// Waits `ms` of the library clock, ending early on the stop byte; false when it was stopped.
bool TaskPause(int ms, const std::atomic<bool>* stop);

// Waits while `running` says the test is still initialising, testing or reporting (asked once a
// second); false when the stop byte ended the wait (the test still runs: the caller stops it).
bool WaitTaskTestEnded(const std::function<bool()>& running, const std::atomic<bool>* stop);

// A started test's status through its API's status getter: still initialising, testing or
// reporting (false when the status cannot be read), or complete with results.
using TaskTestStatusGetter = int (*)(TestHandle h, int* status);
bool TaskTestRunning(TaskTestStatusGetter getStatus, TestHandle h);
bool TaskTestComplete(TaskTestStatusGetter getStatus, TestHandle h);

}  // namespace Trevanta

#pragma once
// The agent's fetch of its work from the controller: the instance id that names this agent
// (asked for again after an hour), the report of finished tasks, and the task list decoded into
// the task table. Runs on the agent's thread; the table and the controller record keep their
// own locks.

namespace Trevanta {

constexpr unsigned kInstanceIdRefreshMs = 3600000;

// 1 when a task list was fetched and decoded, 0 otherwise (logged).
int HBRAGetTestTasks(const char* agentName);

}  // namespace Trevanta

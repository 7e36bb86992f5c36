#pragma once
// Which servers a task measures against and reports to, and their freezing for a session. A
// task owns one TaskServers (inside its definition); it is used under the owner's lock.

#include <optional>

#include "testlib/server_record.h"

namespace Trevanta {

struct TaskServers {
    ServerRecord testServer;      // the task's own test server (kind 1), or none
    ServerRecord reportServer;    // kind 1: its own; kind 2: the test server; else the controller
    ServerRecord controllerCopy;  // the controller when the task was made
    std::optional<ServerRecord> latchedTest;
    std::optional<ServerRecord> latchedReport;
};

// The live choice: the task's test server when named, else its controller copy when named,
// else the controller. No task: the controller.
ServerRecord GetTestServer(const TaskServers* task);
ServerRecord GetReportServer(const TaskServers* task);
// Freezes the live choice for a session.
void LatchTestServer(TaskServers* task);
void LatchReportServer(TaskServers* task);
// The frozen server, or the live choice when nothing is frozen.
ServerRecord GetLatchedTestServer(const TaskServers* task);
ServerRecord GetLatchedReportServer(const TaskServers* task);
void DeleteLatchedTestServer(TaskServers* task);
void DeleteLatchedReportServer(TaskServers* task);

}  // namespace Trevanta

/*
 * Picks the servers for a task, falling back step by step to the current controller, and can hold
 * a choice fixed. The latch calls store the live choice, the latched getters prefer the stored
 * one, and the delete calls return them to the live choice.
 */
#include "testlib/task_servers.h"

#include "testlib/controller_record.h"

namespace Trevanta {

ServerRecord GetTestServer(const TaskServers* task) {
    if (!task) return GetTargetServer();
    if (task->testServer.kind == ServerKind::Named) return task->testServer;
    if (task->controllerCopy.kind == ServerKind::Named) return task->controllerCopy;
    return GetTargetServer();
}

ServerRecord GetReportServer(const TaskServers* task) {
    if (!task) return GetTargetServer();
    // Follows the test server's own fallbacks, so this may end at the controller copy or the
    // current controller.
    if (task->reportServer.kind == ServerKind::TaskTestServer) return GetTestServer(task);
    if (task->reportServer.kind == ServerKind::Named) return task->reportServer;
    return GetTargetServer();
}

// Latching again takes a new live choice, because GetTestServer does not look at the latched one.
void LatchTestServer(TaskServers* task) {
    if (task) task->latchedTest = GetTestServer(task);
}

void LatchReportServer(TaskServers* task) {
    if (task) task->latchedReport = GetReportServer(task);
}

ServerRecord GetLatchedTestServer(const TaskServers* task) {
    if (task && task->latchedTest) return *task->latchedTest;
    return GetTestServer(task);
}

ServerRecord GetLatchedReportServer(const TaskServers* task) {
    if (task && task->latchedReport) return *task->latchedReport;
    return GetReportServer(task);
}

void DeleteLatchedTestServer(TaskServers* task) {
    if (task) task->latchedTest.reset();
}

void DeleteLatchedReportServer(TaskServers* task) {
    if (task) task->latchedReport.reset();
}

}  // namespace Trevanta

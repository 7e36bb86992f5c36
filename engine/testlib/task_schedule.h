#pragma once
// The agent's task table: the controller's task list decoded into at most 25 slots. Each slot
// holds a shared, read-only definition; a later list decodes every entry into a fresh
// definition that is swapped into its slot (keeping its start time, remaining runs and session
// state), so a session holding the old definition keeps reading it unchanged.
//
// Threads and locks: the task-table lock guards the slots, the flags, the instance id and the
// polling interval; decoding runs under it and calls only the audit log and the controller
// record (neither waits for this lock). Safe from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "testlib/test_definition.h"

namespace Trevanta {

constexpr int kTaskSlots = 25;
constexpr uint32_t kDefaultPollingMs = 180000;
constexpr size_t kMaxTaskIdLength = 19;

namespace tasks {
constexpr uint16_t kServerYes = 1, kListDue = 2, kInitialised = 4, kRequestBusy = 16, kDeleteAll = 64,
                   kAutoShutdown = 2048;
}  // namespace tasks

// The table's state; CopyTaskTable hands out a copy (definitions shared, read-only).
struct TaskTableView {
    std::string instanceId;
    uint16_t flags = 0;
    uint32_t pollingMs = kDefaultPollingMs;
    bool stop = false;
    std::shared_ptr<const TestDefinition> slots[kTaskSlots];
};

// A copy of the table (the definitions shared, read-only).
TaskTableView CopyTaskTable();
std::shared_ptr<const TestDefinition> GetTaskSlot(int index);
void SetTaskInstanceId(const std::string& id);

// The leading digits and upper-case hex letters of an entry (after the second "|" on a V8
// controller), at most 19.
std::string HBRAGetTestId(const std::string& entry, bool v8);
// The task-list reply: header fields, then the list when field 2 or 5 was present. 1 when a
// list was decoded.
int HBRADecodeTestSchedule(const char* text, int length);
void HBRADecodeTests(const std::string& list);

// Records a session's run state in the slot's definition (a fresh copy swapped in); false when
// the slot no longer holds that task.
bool SetTaskRunState(int index, const std::string& taskId, int sessionState, uint32_t startTime, uint16_t runsLeft);

// A session starting on the slot's task: a fresh definition with session state 1, the start
// time and remaining runs given and the due-at-once flag cleared is swapped in and handed out;
// null when the slot no longer holds that task.
std::shared_ptr<const TestDefinition> ClaimTaskRun(int index, const std::string& taskId, uint32_t startTime,
                                                   uint16_t runsLeft);
// The session on the slot's task ended: state 0 and, when `startTime` is not null, that start
// time (a finite task's interval counts from the end of its run). False when the task is gone.
bool EndTaskRun(int index, const std::string& taskId, const uint32_t* startTime);
// Answers and clears the table's stop (set by "delete all" and an uninstall).
bool TakeTaskTableStop();

// Marks the task list due for the next fetch; TakeTaskListDue answers and clears that mark.
void MarkTaskListDue();
bool TakeTaskListDue();
// Every slot's remaining runs back to its run count and due at once (fresh definitions).
void RestartAllTasks();
// All tasks go at the next tick (the table's stop is set now); TakeDeleteAll answers and clears.
void MarkAllTasksForDeletion();
bool TakeDeleteAll();
// Logs the work order `name` and each task with its kind.
void ShowWorkOrder(const std::string& name);

void DeleteTestAtIndex(int index);
void DeleteAllTests();
void HBRAInitTestTasks();

}  // namespace Trevanta

#pragma once
// The remote test agent's life cycle: one agent per process, started and stopped by the
// application's QoS client. The agent thread ticks once 3000 ms of the engine clock have passed
// and then every 1000 ms; a stand-alone agent (a group name is configured) fetches its task list
// whenever the polling interval has passed. Each tick also runs the satellite's checks (its
// listeners and its file cache; in mode 0 they open and fetch nothing); the teardown, once the
// agent thread ended, closes the listeners (their client threads end), waits for the relays
// and a cache load, each bounded, before the done flag. The tick's last step walks the task
// table and starts task sessions (testlib/task_sessions.h); a stop raises the sessions' stop
// byte at once and the teardown waits for them within its bound.
//
// Ownership: the agent record is shared by its handle (in the handle registry), the agent
// thread and the teardown thread, so nothing a running thread uses is freed under it. The done
// flag belongs to the library and is handed to the caller as a shared atomic. A new agent
// starts only once the previous agent thread has ended (-1, "Test Busy", before). Stop, running,
// ended and the state are atomics; the agent record's slot sits under the agent mutex.

#include <atomic>
#include <memory>
#include <string>

#include "testlib/handle_registry.h"

namespace Trevanta {

constexpr uint32_t kAgentMagic = 0x7A6E7441;
constexpr int kAgentFirstTickMs = 3000;
constexpr int kAgentTickMs = 1000;
constexpr int kAgentTeardownMs = 60000;

using DoneFlag = std::shared_ptr<std::atomic<int>>;

// 0 and the handle (the running agent's when one runs); -1 while a previous agent is still
// ending; -4, -18 on failure (a start failing part-way undoes itself).
int StartTestTaskManager(TestHandle* handle, int webServerPort, const char* localAddress, int reserved,
                         const char* controller, const char* password);
// -3 unless `handle` is the running agent's; otherwise starts the teardown and hands out the
// done flag, which becomes 1 at most about 60 s (engine clock) later, plus the satellite's
// bounded waits when relays or a cache load were running.
int StopTestTaskManager(TestHandle handle, DoneFlag* done);
// complete = 1 once a task list was fetched since the start, no session runs and no task slot
// still has work.
int TestTaskManagerIsWorkOrderComplete(TestHandle handle, int* complete);
TestHandle GetTestTaskManager();
// True when `handle` is the running agent's (not yet stopped).
bool IsRunningAgent(TestHandle handle);
// 0 none, 1 running, 2 being deleted.
int GetTestTaskManagerState();
int SetTestTaskManagerUniqueName(TestHandle handle, const char* name);
int SetTestTaskManagerAgentName(TestHandle handle, const char* name);
int GetTestTaskManagerUniqueName(TestHandle handle, std::string* text);
int GetTestTaskManagerAgentName(TestHandle handle, std::string* text);

}  // namespace Trevanta

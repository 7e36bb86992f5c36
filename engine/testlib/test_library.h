#pragma once
// The test library as the layers above it see it: the data folder, the audit log, the remote
// test agent's life cycle and names, and the texts of result codes. This is the only header of
// the library that code outside engine/testlib includes; each declaration here is the one of
// the concept header named beside it (test_agent.cpp sees both, so a mismatch fails to build).
//
// Results: 0 on success or one of the library's negative codes (GetTestErrorString names it).
// Threads: every function here is safe from any thread.

#include <atomic>
#include <memory>
#include <string>

namespace Trevanta {

using TestHandle = void*;                             // handle_registry.h
// The results the callers above tell apart (test_errors.h has them all).
constexpr int kTestBusyCode = -1;
constexpr int kInvalidHandleCode = -3;
constexpr int kTestStoppedCode = -10;
using DoneFlag = std::shared_ptr<std::atomic<int>>;  // test_agent.h

// agent_config.h: the agent's configuration file becomes dir + "/trevanta.cfg"; null ignored.
void SetDataDirectory(const char* dir);

// audit_log.h: the one in-memory audit log (0 bytes means 32768); 0 or -4.
int OpenAuditLog(int size);
// audit_log.h: empties the log and writes the banner and `title`; -4 without a log.
int StartAuditLog(int verbose, const char* title);
// audit_log.h: the same, echoed to the file at `path` (mode 0600); -16 when it cannot be opened.
int StartAuditLogToFile(int verbose, const char* title, const char* path);

// test_agent.h: the one remote test agent. Start gives 0 and the handle (the running agent's
// when one runs), -1 while a previous agent is still ending, -4 or -18 on failure.
int StartTestTaskManager(TestHandle* handle, int webServerPort, const char* localAddress, int reserved,
                         const char* controller, const char* password);
// -3 unless `handle` is the running agent's; else starts its teardown and hands out the shared
// done flag, which becomes 1 once the agent has ended (at most about 60 s of the engine clock).
int StopTestTaskManager(TestHandle handle, DoneFlag* done);
// -3 unless `handle` is the running agent's; else `complete` is 1 once the task list was fetched
// at least once since the start and no task has work left, 0 otherwise.
int TestTaskManagerIsWorkOrderComplete(TestHandle handle, int* complete);
int SetTestTaskManagerUniqueName(TestHandle handle, const char* name);
int SetTestTaskManagerAgentName(TestHandle handle, const char* name);
int GetTestTaskManagerUniqueName(TestHandle handle, std::string* text);
int GetTestTaskManagerAgentName(TestHandle handle, std::string* text);
// test_agent.h: 0 none, 1 running, 2 being deleted.
int GetTestTaskManagerState();

// network_statistics.h: the agent's reachability probe, a resolver ("a.b.c.d[:port]") and the
// name it is asked for; either empty: none (a controller request with no answer is down time).
void SetNetworkProbe(const char* resolver, const char* name);

// test_errors.h: the fixed text of a result code ("Unknown Error" for an unknown one).
const char* GetTestErrorString(int code);

}  // namespace Trevanta

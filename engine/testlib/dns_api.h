#pragma once
// The DNS test's per-test API: a record behind a handle (magic 0x49AF27E6; -3 for a wrong or
// deleted one), run on a test thread of its own, read by getters from any thread. Nothing in
// this system calls it; the task runner uses DoDNSTestSendResults. A finished run (status 7)
// counts as having results.

#include "testlib/handle_registry.h"

namespace Trevanta {

constexpr uint32_t kDnsMagic = 0x49AF27E6;

// -15 when `serverAddress` is not a dotted address (or is 0.0.0.0); a verbosity of 0 or more
// sets the audit log's; the report server, when named, gets the report of each run.
int DnsTestInit(TestHandle* handle, const char* sessionId, const char* serverAddress, const char* name,
                const char* reportServerName, bool checkFirst, int durationMinutes, int intervalMs, int timeoutMs,
                int verbosity);
// Runs the test on a new thread (waiting for it with `join`); -18 and status 8 when the thread
// cannot start, -1 while one runs.
int DnsTestStart(TestHandle handle, bool join);
// Asks a running test to stop and waits (1000 ms steps) until it has.
int DnsTestStop(TestHandle handle);
// Stops a running test, then forgets the handle.
int DnsTestDelete(TestHandle handle);
int DnsTestGetStatus(TestHandle handle, int* status);
// -1 while status 1..6, the last error once failed, 0 with results, -7 without.
int DnsTestGetState(TestHandle handle);
// The last error once failed, 100 once done, the share of the expected length elapsed from
// status 4 on, -1 before.
int DnsTestGetProgress(TestHandle handle, int* percent);
int DnsTestGetServerReportId(TestHandle handle, int* id);
int DnsTestGetNumTests(TestHandle handle, int* count);
// Query `index` of those done: its time (-1 failed) or its failure (100 or 0); -7 past them.
int DnsTestGetLatency(TestHandle handle, int index, int* latency);
int DnsTestGetFailure(TestHandle handle, int index, int* failure);
int DnsTestGetSummaryLatency(TestHandle handle, int* mean, int* minimum, int* maximum);
// Whole percent.
int DnsTestGetSummaryFailure(TestHandle handle, int* percent);
int DnsTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e);
// A new session id when `text` is null.
int SetDnsTestSessionId(TestHandle handle, const char* text);

}  // namespace Trevanta

#pragma once
// The page test's per-test API: a record behind a handle (magic 0x7CB610A5; -3 for a wrong or
// deleted one), run on a test thread of its own, read by getters from any thread. Nothing in
// this system calls it; the task runner uses DoHTTPTestSendResults. A finished run (status 7)
// counts as having results.

#include "testlib/handle_registry.h"

namespace Trevanta {

constexpr uint32_t kHttpPageMagic = 0x7CB610A5;

// `host` may end in ":port" (else port 80); -15 without a host. A null session id means the
// agent's; a verbosity of 0 or more sets the audit log's; the report server, when named, gets
// the report of each run. `text1` and `text2` are kept and unused.
int HttpTestInit(TestHandle* handle, const char* sessionId, const char* host, const char* urlPath,
                 const char* reportServerName, const char* text1, const char* text2, int durationMinutes,
                 int intervalMs, int timeoutMs, int verbosity);
// Runs the test on a new thread (waiting for it with `join`); -18 and status 8 when the thread
// cannot start, -1 while one runs.
int HttpTestStart(TestHandle handle, bool join);
int HttpTestStop(TestHandle handle);
int HttpTestDelete(TestHandle handle);
int HttpTestGetStatus(TestHandle handle, int* status);
// -1 while status 1..6, the last error once failed, 0 with results, -7 without.
int HttpTestGetState(TestHandle handle);
// 100 once done, -1 before status 4, else the share of the run's expected length elapsed.
int HttpTestGetProgress(TestHandle handle, int* percent);
int HttpTestGetServerReportId(TestHandle handle, int* id);
int HttpTestGetNumTests(TestHandle handle, int* count);
// Fetch `index` of those planned; -7 at or past the number of fetches (or before a result).
int HttpTestGetLatency(TestHandle handle, int index, int* total, int* connect, int* find, int* read);
int HttpTestGetFailure(TestHandle handle, int index, int* failure);
// Bytes and the rate in tenths of kB/s.
int HttpTestGetReadRateX10(TestHandle handle, int index, int* bytes, int* rate);
int HttpTestGetSummaryLatency(TestHandle handle, int* total, int* connect, int* find, int* read);
int HttpTestGetSummaryFailure(TestHandle handle, int* failure);
int HttpTestGetSummaryReadRateX10(TestHandle handle, int* bytes, int* rate);
int HttpTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e);
// A new session id when `text` is null.
int SetHttpTestSessionId(TestHandle handle, const char* text);

}  // namespace Trevanta

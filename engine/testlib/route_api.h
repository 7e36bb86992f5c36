#pragma once
// The route test's per-test API: a record behind a handle (magic 0x9361FA72; -3 for a wrong or
// deleted one), traced on a test thread of its own, read by getters from any thread. Nothing in
// this system calls it; the task runner uses DoRouteTest.

#include <string>

#include "testlib/handle_registry.h"

namespace Trevanta {

// Pings per hop below 1 become 4, a node time-out of 0 or less 2000, a null-hop limit below 1
// 4; the ping time-out is taken as given. A verbosity of 0 or more sets the audit log's.
int RouteTestInit(TestHandle* handle, const char* sessionId, const char* targetName, const char* reportServerName,
                  int pingsPerHop, int pingTimeout, int nodeTimeout, int nullHopLimit, int verbosity);
// Starts the trace on its own thread (waits for it with `join`); -18 when no thread starts.
int RouteTestStart(TestHandle handle, bool join);
// Traces on the calling thread, posting once to the record's report server when it has one.
int RouteTestRun(TestHandle handle);
int RouteTestStop(TestHandle handle);
int RouteTestDelete(TestHandle handle);

int RouteTestGetStatus(TestHandle handle, int* status);
// The last error after a failure, else the progress (at most 100).
int RouteTestGetProgress(TestHandle handle, int* percent);
// -1 while busy, the last error after a failure, 0 with results, -7 without.
int RouteTestGetState(TestHandle handle);
// Posts the finished trace's report (to `serverName` when given, else the record's server);
// the report id comes back when the post succeeded.
int RouteTestReportResults(TestHandle handle, const char* serverName, const char* sessionId, int* reportId);
int RouteTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e);
int SetRouteTestSessionId(TestHandle handle, const char* text);

int RouteTestGetServerReportId(TestHandle handle, int* out);
int RouteTestGetRouteHops(TestHandle handle, int* out);
int RouteTestGetResponseToEnd(TestHandle handle, int* out);
int RouteTestGetMaxResponseMs(TestHandle handle, int* out);
int RouteTestGetLossToEndX10(TestHandle handle, int* out);
int RouteTestGetMaxLossX10(TestHandle handle, int* out);
int RouteTestGetDNSTime(TestHandle handle, int* out);
int RouteTestGetTraceToIP(TestHandle handle, std::string* out);
int RouteTestGetTraceFromIP(TestHandle handle, std::string* out);
int RouteTestGetEnteredName(TestHandle handle, std::string* out);

}  // namespace Trevanta

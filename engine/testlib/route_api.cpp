/*
 * The handle-based interface to the route test: it creates a record, runs the trace on a new
 * thread or the caller's, and hands out the results. Each call turns the handle into a shared
 * reference to the record first. The atomic `running` admits one run at a time and is what
 * stopping waits for, while resultsMutex guards the figures the getters read. A caller
 * initialises, starts or runs, polls the state, reads the results and deletes the handle.
 */
#include "testlib/route_api.h"

#include <algorithm>
#include <memory>

#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/route_test.h"
#include "testlib/run_clock.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"

namespace Trevanta {
namespace {

using Ref = std::shared_ptr<RouteTestRecord>;

// The shared reference keeps the record alive for the length of a call, even if another thread
// removes the handle meanwhile.
Ref Find(TestHandle handle) { return FindHandleOf<RouteTestRecord>(handle, kRouteMagic); }

// Relies on the numeric order of the status constants: whatever lies from initialising to
// reporting counts as a run in progress.
bool Busy(int status) { return status >= kStatusInitialising && status <= kStatusReporting; }

void Trace(RouteTestRecord* record) {
    TraceRoute(record, nullptr, RouteReportMode::kPostOnce);
    // Cleared only after the trace has returned; this releases a waiting RouteTestStop and lets
    // the next run begin.
    record->running = 0;
    CloseThreadAudit();
}

void TestThread(void* argument) {
    // The thread owns the heap-allocated reference, so the record outlives the run whatever
    // happens to the handle, and the reference is freed on return.
    std::unique_ptr<Ref> ref(static_cast<Ref*>(argument));
    Trace(ref->get());
}

// Runs `field` on the record with resultsMutex held, so `field` must not call anything that takes
// this mutex again.
template <class Field>
int Get(TestHandle handle, Field field) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(r->resultsMutex);
    field(*r);
    return 0;
}

}  // namespace

// Counts below 1 become 4 and a node timeout of 0 or less becomes 2000, while pingTimeout is
// stored as given. A negative verbosity leaves the log level alone, and an empty report server
// name leaves the record without a server.
int RouteTestInit(TestHandle* handle, const char* sessionId, const char* targetName, const char* reportServerName,
                  int pingsPerHop, int pingTimeout, int nodeTimeout, int nullHopLimit, int verbosity) {
    if (!handle) return kBadParameter;
    *handle = nullptr;
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    auto r = std::make_shared<RouteTestRecord>();
    r->enteredName = targetName ? targetName : "";
    r->sessionId = sessionId ? sessionId : "";
    if (reportServerName && *reportServerName) r->reportServer = NewServerWithDNSName(reportServerName);
    r->pingsPerHop = pingsPerHop < 1 ? 4 : pingsPerHop;
    r->pingTimeout = pingTimeout;
    r->nodeTimeout = nodeTimeout <= 0 ? 2000 : nodeTimeout;
    r->nullHopLimit = nullHopLimit < 1 ? 4 : nullHopLimit;
    *handle = RegisterHandleOf(kRouteMagic, r);
    return 0;
}

int RouteTestStart(TestHandle handle, bool join) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    int idle = 0;
    // Of several callers at once, one changes 0 to 1 and the others get kTestBusy.
    if (!r->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    // Done only after the run was won, so a refused start cannot cancel a stop meant for the run
    // in progress.
    r->stopRequest = false;
    auto* ref = new Ref(r);
    if (!StartThread(TestThread, ref, join, nullptr, "RouteTestRun")) {
        // No thread took over the reference, so it is freed here, and `running` is released or
        // later starts would be refused.
        delete ref;
        r->running = 0;
        r->status = kStatusFailed;
        r->lastError = kThreadFailed;
        return kThreadFailed;
    }
    return 0;
}

// Returns after the trace, with 0 whatever it found; RouteTestGetState tells the outcome.
int RouteTestRun(TestHandle handle) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    int idle = 0;
    if (!r->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    Trace(r.get());
    return 0;
}

// Blocks until the run has ended, and returns without waiting when none is active. Calling it from
// the thread that runs the trace would wait forever.
int RouteTestStop(TestHandle handle) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    AuditLog("Terminating Test\n");
    r->stopRequest = true;
    while (r->running.load()) Suspend(1000);
    AuditLog("Test Terminated\n");
    return 0;
}

int RouteTestDelete(TestHandle handle) {
    // Stopping comes first, so the handle is removed only after the run it waited for has ended.
    int stopped = RouteTestStop(handle);
    if (stopped != 0) return stopped;
    return RemoveHandleOf<RouteTestRecord>(handle, kRouteMagic) ? 0 : kInvalidHandle;
}

int RouteTestGetStatus(TestHandle handle, int* status) {
    Ref r = Find(handle);
    if (!r) {
        if (status) *status = 0;
        return kInvalidHandle;
    }
    if (status) *status = r->status.load();
    return 0;
}

// After a failed run the output holds the error code instead of a percentage, so read the status
// along with it.
int RouteTestGetProgress(TestHandle handle, int* percent) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    if (!percent) return kBadParameter;
    *percent = r->status.load() == kStatusFailed ? r->lastError.load() : std::min(r->progress.load(), 100);
    return 0;
}

int RouteTestGetState(TestHandle handle) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    int status = r->status.load();
    // A run in progress is reported before failure or missing data, so 0 means that results are
    // there and the status is not busy.
    if (Busy(status)) return kTestBusy;
    if (status == kStatusFailed) return r->lastError.load();
    std::lock_guard<std::mutex> lock(r->resultsMutex);
    return r->resultsPresent ? 0 : kNoData;
}

int RouteTestReportResults(TestHandle handle, const char* serverName, const char* sessionId, int* reportId) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    int state = RouteTestGetState(handle);
    if (state != 0) return state;
    if (sessionId) r->sessionId = sessionId;
    if (!serverName && !r->reportServer) return kServerUnreachable;
    // A name given by the caller takes precedence over the server stored at initialisation.
    ServerRecord server = serverName && *serverName ? NewServerWithDNSName(serverName) : *r->reportServer;
    int status = POSTRouteTestResults(r.get(), server);
    // reportId is written only for a 2xx status, so a caller who presets it can tell whether an id
    // arrived.
    if (status >= 200 && status < 300 && reportId) {
        std::lock_guard<std::mutex> lock(r->resultsMutex);
        *reportId = r->reportId;
    }
    return 0;
}

int RouteTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e) {
    // Writes through the same helper the getters use, so the five values and their flag change
    // under one lock.
    return Get(handle, [&](RouteTestRecord& r) {
        double values[5] = {a, b, c, d, e};
        std::copy(values, values + 5, r.location);
        r.locationSet = true;
    });
}

int SetRouteTestSessionId(TestHandle handle, const char* text) {
    Ref r = Find(handle);
    if (!r) return kInvalidHandle;
    if (r->running.load()) return kTestBusy;
    // A null text selects the library's session id, while an empty one is kept as empty.
    r->sessionId = text ? text : GetSessionId();
    return 0;
}

// The expression is evaluated with `r` as the locked record. A null `out` is allowed and just
// checks the handle.
#define ROUTE_GETTER(name, expression)                                                        \
    int name(TestHandle handle, int* out) {                                                  \
        return Get(handle, [&](const RouteTestRecord& r) {                                   \
            if (out) *out = (expression);                                                    \
        });                                                                                  \
    }
ROUTE_GETTER(RouteTestGetServerReportId, r.reportId)
ROUTE_GETTER(RouteTestGetRouteHops, r.hops)
ROUTE_GETTER(RouteTestGetResponseToEnd, r.endMs)
ROUTE_GETTER(RouteTestGetMaxResponseMs, r.maxMs)
ROUTE_GETTER(RouteTestGetLossToEndX10, r.endLossX10)
ROUTE_GETTER(RouteTestGetMaxLossX10, r.maxLossX10)
ROUTE_GETTER(RouteTestGetDNSTime, r.dnsMs)
#undef ROUTE_GETTER

int RouteTestGetTraceToIP(TestHandle handle, std::string* out) {
    // The text is copied under the lock, so the caller's string does not depend on the record
    // afterwards.
    return Get(handle, [&](const RouteTestRecord& r) {
        if (out) *out = r.targetText;
    });
}

int RouteTestGetTraceFromIP(TestHandle handle, std::string* out) {
    return Get(handle, [&](const RouteTestRecord& r) {
        if (out) *out = r.fromText;
    });
}

int RouteTestGetEnteredName(TestHandle handle, std::string* out) {
    return Get(handle, [&](const RouteTestRecord& r) {
        if (out) *out = r.enteredName;
    });
}

}  // namespace Trevanta

#include "testlib/dns_api.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/dns_figures.h"
#include "testlib/dns_test.h"
#include "testlib/ip_text.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"

namespace Trevanta {
namespace {

// The run works on a record of its own; getters read the finished copy under the lock.
struct DnsApiTest {
    std::mutex mutex;
    DnsTestRecord results;  // guarded by mutex
    double location[5] = {};
    bool locationSet = false;
    bool hasResults = false;
    bool hasReport = false;
    ServerRecord report;
    std::atomic<int> running{0};
    std::atomic<bool> stop{false};
    std::atomic<int> status{kStatusInitialising};
    std::atomic<int> lastError{0};
    std::atomic<int64_t> startMs{0};
};

using Ref = std::shared_ptr<DnsApiTest>;

Ref Find(TestHandle handle) { return FindHandleOf<DnsApiTest>(handle, kDnsMagic); }

void RunTest(DnsApiTest* t) {
    DnsTestRecord run;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->hasResults = false;
        run.spec = t->results.spec;
        run.sessionId = t->results.sessionId;
    }
    t->status = kStatusTesting;
    bool finished = DoDNSTest(&run, &t->stop);
    if (finished) {
        if (t->hasReport) {
            t->status = kStatusReporting;
            SendDnsTestResults(t->report, &run);
        }
        run.status = kStatusComplete;
    }
    std::lock_guard<std::mutex> lock(t->mutex);
    t->results = run;
    t->hasResults = finished;
    t->lastError = run.lastError;
    t->status = run.status;
}

void TestThread(void* argument) {
    std::unique_ptr<Ref> ref(static_cast<Ref*>(argument));
    RunTest(ref->get());
    (*ref)->running = 0;
    CloseThreadAudit();
}

}  // namespace

int DnsTestInit(TestHandle* handle, const char* sessionId, const char* serverAddress, const char* name,
                const char* reportServerName, bool checkFirst, int durationMinutes, int intervalMs, int timeoutMs,
                int verbosity) {
    if (!handle) return kBadParameter;
    *handle = nullptr;
    uint32_t server = serverAddress ? IpAddr(serverAddress) : 0;
    if (server == 0) return kBadParameter;
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    auto t = std::make_shared<DnsApiTest>();
    DnsTestRecord& r = t->results;
    r.spec.host = server;
    r.spec.name = name ? name : "";
    r.spec.check = checkFirst;
    r.spec.duration = durationMinutes;
    r.spec.interval = intervalMs;
    r.spec.timeout = timeoutMs;
    r.planned = DnsPlannedQueries(durationMinutes, intervalMs);
    r.sessionId = sessionId ? sessionId : GetSessionId();
    if (reportServerName && *reportServerName) {
        t->report = NewServerWithDNSName(reportServerName);
        t->hasReport = true;
    }
    *handle = RegisterHandleOf(kDnsMagic, t);
    return 0;
}

int DnsTestStart(TestHandle handle, bool join) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    int idle = 0;
    if (!t->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    t->stop = false;
    t->startMs = QV::CurrentClock().NowSteadyMs();
    auto* ref = new Ref(t);
    if (!StartThread(TestThread, ref, join, nullptr, "DnsTestRun")) {
        delete ref;
        t->running = 0;
        t->status = kStatusFailed;
        t->lastError = kThreadFailed;
        return kThreadFailed;
    }
    return 0;
}

int DnsTestStop(TestHandle handle) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    if (!t->running.load()) return 0;
    AuditLog("Terminating Test\n");
    t->stop = true;
    while (t->running.load()) Suspend(1000);
    AuditLog("Test Terminated\n");
    return 0;
}

int DnsTestDelete(TestHandle handle) {
    int stopped = DnsTestStop(handle);
    if (stopped != 0) return stopped;
    return RemoveHandleOf<DnsApiTest>(handle, kDnsMagic) ? 0 : kInvalidHandle;
}

int DnsTestGetStatus(TestHandle handle, int* status) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    if (status) *status = t->status.load();
    return 0;
}

int DnsTestGetState(TestHandle handle) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    int status = t->status.load();
    if (status >= kStatusInitialising && status <= kStatusReporting) return kTestBusy;
    if (status == kStatusFailed) return t->lastError.load();
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->hasResults ? 0 : kNoData;
}

int DnsTestGetProgress(TestHandle handle, int* percent) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    if (!percent) return kBadParameter;
    int status = t->status.load();
    if (status == kStatusFailed) return *percent = t->lastError.load();
    if (status == kStatusComplete) {
        *percent = 100;
    } else if (status < kStatusTesting) {
        *percent = -1;
    } else {
        std::lock_guard<std::mutex> lock(t->mutex);
        const DnsSpec& spec = t->results.spec;
        int64_t elapsed = QV::CurrentClock().NowSteadyMs() - t->startMs.load();
        *percent = DnsProgressPercent(elapsed, t->results.planned, spec.interval, spec.timeout);
    }
    return 0;
}

int DnsTestGetServerReportId(TestHandle handle, int* id) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (id) *id = t->results.reportId;
    return 0;
}

int DnsTestGetNumTests(TestHandle handle, int* count) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (count) *count = static_cast<int>(t->results.latencies.size());
    return 0;
}

int DnsTestGetLatency(TestHandle handle, int index, int* latency) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    const auto& all = t->results.latencies;
    if (index < 0 || static_cast<size_t>(index) >= all.size()) return kNoData;
    if (latency) *latency = all[static_cast<size_t>(index)];
    return 0;
}

int DnsTestGetFailure(TestHandle handle, int index, int* failure) {
    int latency = 0;
    int result = DnsTestGetLatency(handle, index, &latency);
    if (result == 0 && failure) *failure = latency < 0 ? 100 : 0;
    return result;
}

int DnsTestGetSummaryLatency(TestHandle handle, int* mean, int* minimum, int* maximum) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    const DnsTestRecord& r = t->results;
    if (mean) *mean = r.meanUnknown ? -1 : static_cast<int>(r.meanMs);
    if (minimum) *minimum = static_cast<int>(r.minMs);
    if (maximum) *maximum = static_cast<int>(r.maxMs);
    return 0;
}

int DnsTestGetSummaryFailure(TestHandle handle, int* percent) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (percent) *percent = t->results.failureTenths / 10;
    return 0;
}

int DnsTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    double values[5] = {a, b, c, d, e};
    for (int i = 0; i < 5; ++i) t->location[i] = values[i];
    t->locationSet = true;
    return 0;
}

int SetDnsTestSessionId(TestHandle handle, const char* text) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    t->results.sessionId = text ? text : GetSessionId();
    return 0;
}

}  // namespace Trevanta

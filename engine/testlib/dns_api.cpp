#include "testlib/dns_api.h"

#include "testlib/agent_interfaces.h"
#include "testlib/api_test_slot.h"
#include "testlib/dns_figures.h"
#include "testlib/dns_test.h"
#include "testlib/ip_text.h"

namespace Trevanta {
namespace {

using DnsSlot = ApiTestSlot<DnsTestRecord>;
using DnsRef = std::shared_ptr<DnsSlot>;

DnsRef FindDnsSlot(TestHandle handle) { return FindHandleOf<DnsSlot>(handle, kDnsMagic); }

// A run starts from the parameters alone: nothing of an earlier run's answers carries over.
bool RunDnsSlot(DnsSlot* slot, DnsTestRecord* run) {
    DnsTestRecord fresh;
    fresh.spec = run->spec;
    fresh.sessionId = run->sessionId;
    *run = fresh;
    if (!DoDNSTest(run, &slot->stop)) return false;
    if (slot->hasReport) {
        slot->status = kStatusReporting;
        SendDnsTestResults(slot->report, run);
    }
    run->status = kStatusComplete;
    return true;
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
    auto t = std::make_shared<DnsSlot>();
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
    return StartApiTest<DnsTestRecord, RunDnsSlot>(FindDnsSlot(handle), join, "DnsTestRun");
}

int DnsTestStop(TestHandle handle) { return StopApiTest(FindDnsSlot(handle)); }

int DnsTestDelete(TestHandle handle) {
    int stopped = DnsTestStop(handle);
    if (stopped != 0) return stopped;
    return RemoveHandleOf<DnsSlot>(handle, kDnsMagic) ? 0 : kInvalidHandle;
}

int DnsTestGetStatus(TestHandle handle, int* status) {
    DnsRef t = FindDnsSlot(handle);
    if (!t) return kInvalidHandle;
    if (status) *status = t->status.load();
    return 0;
}

int DnsTestGetState(TestHandle handle) { return ApiTestState(FindDnsSlot(handle)); }

int DnsTestGetProgress(TestHandle handle, int* percent) {
    DnsRef t = FindDnsSlot(handle);
    if (t && percent && t->status.load() == kStatusFailed) return *percent = t->lastError.load();
    return ApiTestProgress(t, percent, [](const DnsTestRecord& r, int64_t elapsed) {
        return DnsProgressPercent(elapsed, r.planned, r.spec.interval, r.spec.timeout);
    });
}

int DnsTestGetServerReportId(TestHandle handle, int* id) {
    DnsRef t = FindDnsSlot(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (id) *id = t->results.reportId;
    return 0;
}

int DnsTestGetNumTests(TestHandle handle, int* count) {
    DnsRef t = FindDnsSlot(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (count) *count = static_cast<int>(t->results.latencies.size());
    return 0;
}

int DnsTestGetLatency(TestHandle handle, int index, int* latency) {
    DnsRef t = FindDnsSlot(handle);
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
    DnsRef t = FindDnsSlot(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    const DnsTestRecord& r = t->results;
    if (mean) *mean = r.meanUnknown ? -1 : static_cast<int>(r.meanMs);
    if (minimum) *minimum = static_cast<int>(r.minMs);
    if (maximum) *maximum = static_cast<int>(r.maxMs);
    return 0;
}

int DnsTestGetSummaryFailure(TestHandle handle, int* percent) {
    DnsRef t = FindDnsSlot(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (percent) *percent = t->results.failureTenths / 10;
    return 0;
}

int DnsTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e) {
    return SetApiTestLocation(FindDnsSlot(handle), {a, b, c, d, e});
}

int SetDnsTestSessionId(TestHandle handle, const char* text) {
    DnsRef t = FindDnsSlot(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    t->results.sessionId = text ? text : GetSessionId();
    return 0;
}

}  // namespace Trevanta

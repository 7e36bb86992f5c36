/*
 * Puts DNS tests behind handles: a handle leads to a shared slot that holds the test's record, its
 * status and its stop flag. DnsTestInit fills the parameters and registers the slot, so it has to
 * come first. DnsTestStart hands RunDnsSlot to the shared test runner, which carries out the
 * queries and then the optional report. The other calls look the slot up afresh from the handle,
 * and the result getters read the record through WithApiRecord.
 */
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

// The returned shared pointer keeps the slot alive for the length of the call, even if another
// thread deletes the handle meanwhile.
DnsRef FindDnsSlot(TestHandle handle) { return FindHandleOf<DnsSlot>(handle, kDnsMagic); }

// A run starts from the parameters alone: nothing of an earlier run's answers carries over.
bool RunDnsSlot(DnsSlot* slot, DnsTestRecord* run) {
    DnsTestRecord fresh;
    fresh.spec = run->spec;
    fresh.sessionId = run->sessionId;
    *run = fresh;
    // A false result returns before the report step, so a run that did not succeed sends nothing
    // to the report server.
    if (!DoDNSTest(run, &slot->stop)) return false;
    if (slot->hasReport) {
        // Set before sending, so a caller polling the status can tell the report phase from the
        // queries.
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
    // A negative verbosity leaves the audit log's setting as it is.
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    auto t = std::make_shared<DnsSlot>();
    DnsTestRecord& r = t->results;
    r.spec.host = server;
    r.spec.name = name ? name : "";
    r.spec.check = checkFirst;
    r.spec.duration = durationMinutes;
    r.spec.interval = intervalMs;
    r.spec.timeout = timeoutMs;
    // The planned count is what DnsTestGetProgress later measures elapsed time against: 1 minute
    // at 1000 ms gives 60 queries.
    r.planned = DnsPlannedQueries(durationMinutes, intervalMs);
    return RegisterApiTest<DnsTestRecord>(handle, kDnsMagic, t, sessionId, reportServerName);
}

int DnsTestStart(TestHandle handle, bool join) {
    return StartApiTest<DnsTestRecord, RunDnsSlot>(FindDnsSlot(handle), join, "DnsTestRun");
}

int DnsTestStop(TestHandle handle) { return StopApiTest(FindDnsSlot(handle)); }

int DnsTestDelete(TestHandle handle) {
    return DeleteApiTest<DnsTestRecord>(handle, kDnsMagic);
}

int DnsTestGetStatus(TestHandle handle, int* status) {
    return ApiTestStatus(FindDnsSlot(handle), status);
}

int DnsTestGetState(TestHandle handle) { return ApiTestState(FindDnsSlot(handle)); }

int DnsTestGetProgress(TestHandle handle, int* percent) {
    DnsRef t = FindDnsSlot(handle);
    // A failed test gives its last error both as the return value and through `percent`, so a
    // caller looking at either one sees it. With a null `percent` the shared progress code decides
    // instead.
    if (t && percent && t->status.load() == kStatusFailed) return *percent = t->lastError.load();
    return ApiTestProgress(t, percent, [](const DnsTestRecord& r, int64_t elapsed) {
        return DnsProgressPercent(elapsed, r.planned, r.spec.interval, r.spec.timeout);
    });
}

int DnsTestGetServerReportId(TestHandle handle, int* id) {
    return WithApiRecord(FindDnsSlot(handle), [&](DnsTestRecord& r) -> int {
        // As in the getters below, a null output pointer is simply skipped and the call still
        // returns 0.
        if (id) *id = r.reportId;
        return 0;
    });
}

int DnsTestGetNumTests(TestHandle handle, int* count) {
    return WithApiRecord(FindDnsSlot(handle), [&](DnsTestRecord& r) -> int {
        if (count) *count = static_cast<int>(r.latencies.size());
        return 0;
    });
}

int DnsTestGetLatency(TestHandle handle, int index, int* latency) {
    return WithApiRecord(FindDnsSlot(handle), [&](DnsTestRecord& r) -> int {
        const auto& all = r.latencies;
        // The negative test comes first because the cast to size_t would turn -1 into a huge
        // index. With 3 results the valid indexes are 0 to 2.
        if (index < 0 || static_cast<size_t>(index) >= all.size()) return kNoData;
        if (latency) *latency = all[static_cast<size_t>(index)];
        return 0;
    });
}

int DnsTestGetFailure(TestHandle handle, int index, int* failure) {
    int latency = 0;
    int result = DnsTestGetLatency(handle, index, &latency);
    // A stored time below 0 marks a failed query, so -1 becomes 100 and 0 ms or more becomes 0.
    // When the lookup itself fails, `failure` is left untouched and the error is passed on.
    if (result == 0 && failure) *failure = latency < 0 ? 100 : 0;
    return result;
}

int DnsTestGetSummaryLatency(TestHandle handle, int* mean, int* minimum, int* maximum) {
    return WithApiRecord(FindDnsSlot(handle), [&](DnsTestRecord& r) -> int {
        // -1 keeps an unknown mean apart from a real mean of 0 ms.
        if (mean) *mean = r.meanUnknown ? -1 : static_cast<int>(r.meanMs);
        if (minimum) *minimum = static_cast<int>(r.minMs);
        if (maximum) *maximum = static_cast<int>(r.maxMs);
        return 0;
    });
}

int DnsTestGetSummaryFailure(TestHandle handle, int* percent) {
    return WithApiRecord(FindDnsSlot(handle), [&](DnsTestRecord& r) -> int {
        // The division drops the tenths: 337 tenths is given as 33 percent.
        if (percent) *percent = r.failureTenths / 10;
        return 0;
    });
}

int DnsTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e) {
    return SetApiTestLocation(FindDnsSlot(handle), {a, b, c, d, e});
}

int SetDnsTestSessionId(TestHandle handle, const char* text) {
    return WithApiRecord(FindDnsSlot(handle), [&](DnsTestRecord& r) -> int {
        r.sessionId = text ? text : GetSessionId();
        return 0;
    });
}

}  // namespace Trevanta

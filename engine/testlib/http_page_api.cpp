/*
 * Puts the page test behind a handle. HttpTestInit fills a record and registers its slot,
 * HttpTestStart runs RunPageSlot on a test thread, and the getters look the slot up again on each
 * call and read its record through WithApiRecord. Results are therefore reached by handle and
 * never by a pointer handed to the caller.
 */
#include "testlib/http_page_api.h"

#include "testlib/agent_interfaces.h"
#include "testlib/api_test_slot.h"
#include "testlib/dns_figures.h"
#include "testlib/http_page_test.h"

namespace Trevanta {
namespace {

// The slot is registered and looked up as its base type, so the two texts are within reach only in
// HttpTestInit. The shared_ptr made there still destroys the whole derived object.
struct HttpPageSlot : ApiTestSlot<HttpPageRecord> {
    std::string text1, text2;  // kept, unused
};
using PageRef = std::shared_ptr<ApiTestSlot<HttpPageRecord>>;

// The returned reference keeps the slot alive for the length of the call, even if another thread
// deletes the handle meanwhile.
PageRef FindPageSlot(TestHandle handle) { return FindHandleOf<ApiTestSlot<HttpPageRecord>>(handle, kHttpPageMagic); }

// The body of the test thread. When DoHTTPTest returns false it has already set the status and
// error in the record, and no report is sent.
bool RunPageSlot(ApiTestSlot<HttpPageRecord>* slot, HttpPageRecord* run) {
    bool finished = DoHTTPTest(run, &slot->stop);
    if (!finished) return false;
    if (slot->hasReport) {
        // The reporting status goes to the slot, while the results are posted from the run's own
        // record. The run completes whatever the posting returns.
        slot->status = kStatusReporting;
        SendHttpPageResults(slot->report, run);
    }
    // DoHTTPTest leaves a successful run at kStatusTesting, so completion is set here, after the
    // report.
    run->status = kStatusComplete;
    return true;
}

// The fetch at `index` under the slot's lock, or -7.
template <class Fn>
int WithPageFetch(TestHandle handle, int index, Fn fn) {
    return WithApiRecord(FindPageSlot(handle), [&](HttpPageRecord& r) -> int {
        const auto& all = r.fetches;
        // Counts the fetches made, not those planned: with 3 made, index 3 gives kNoData. `fn` is
        // not called then, so the caller's outputs keep their old values.
        if (index < 0 || static_cast<size_t>(index) >= all.size()) return kNoData;
        fn(all[static_cast<size_t>(index)]);
        return 0;
    });
}

template <class Fn>
int WithPageSummary(TestHandle handle, Fn fn) {
    return WithApiRecord(FindPageSlot(handle), [&](HttpPageRecord& r) -> int {
        fn(r.summary);
        return 0;
    });
}

// A null output is skipped, so callers may ask for just some of the figures. Values above the int
// range are held at 2147483647 and do not turn negative.
void PutPageInt(int* out, uint32_t value) {
    if (out) *out = static_cast<int>(value > 0x7FFFFFFFu ? 0x7FFFFFFFu : value);
}

void PageLatencies(const HttpFetchResult& f, int* total, int* connect, int* find, int* read) {
    PutPageInt(total, f.totalMs);
    PutPageInt(connect, f.connectMs);
    PutPageInt(find, f.findMs);
    PutPageInt(read, f.readMs);
}

}  // namespace

int HttpTestInit(TestHandle* handle, const char* sessionId, const char* host, const char* urlPath,
                 const char* reportServerName, const char* text1, const char* text2, int durationMinutes,
                 int intervalMs, int timeoutMs, int verbosity) {
    // The handle is cleared before the host is checked, so an Init refused for its host leaves a
    // null handle and not an old one.
    if (!handle) return kBadParameter;
    *handle = nullptr;
    if (!host || !*host) return kBadParameter;
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    auto t = std::make_shared<HttpPageSlot>();
    t->text1 = text1 ? text1 : "";
    t->text2 = text2 ? text2 : "";
    HttpPageRecord& r = t->results;
    r.spec.host = host;
    // Must follow the host assignment: it moves a ":port" tail out of the host and into the spec.
    SplitWebHost(&r.spec);
    r.spec.url = urlPath && *urlPath ? urlPath : "/";
    r.spec.duration = durationMinutes;
    r.spec.interval = intervalMs;
    r.spec.timeout = timeoutMs;
    // Planned already here so that the number of tests and the progress can be read before the
    // run. The count is passed as 0, so time decides: 10 minutes at 30000 ms give 20 fetches.
    r.planned = HttpPagePlannedFetches(0, durationMinutes, intervalMs);
    return RegisterApiTest<HttpPageRecord>(handle, kHttpPageMagic, t, sessionId, reportServerName);
}

int HttpTestStart(TestHandle handle, bool join) {
    return StartApiTest<HttpPageRecord, RunPageSlot>(FindPageSlot(handle), join, "HttpTestRun");
}

int HttpTestStop(TestHandle handle) { return StopApiTest(FindPageSlot(handle)); }

int HttpTestDelete(TestHandle handle) {
    return DeleteApiTest<HttpPageRecord>(handle, kHttpPageMagic);
}

int HttpTestGetStatus(TestHandle handle, int* status) {
    return ApiTestStatus(FindPageSlot(handle), status);
}

int HttpTestGetState(TestHandle handle) { return ApiTestState(FindPageSlot(handle)); }

int HttpTestGetProgress(TestHandle handle, int* percent) {
    // Uses the DNS test's progress formula with this test's planned count, interval and time-out.
    return ApiTestProgress(FindPageSlot(handle), percent, [](const HttpPageRecord& r, int64_t elapsed) {
        return DnsProgressPercent(elapsed, r.planned, r.spec.interval, r.spec.timeout);
    });
}

int HttpTestGetServerReportId(TestHandle handle, int* id) {
    return WithApiRecord(FindPageSlot(handle), [&](HttpPageRecord& r) -> int {
        if (id) *id = r.reportId;
        return 0;
    });
}

// Gives the planned number, so during a run or after a stop some indexes below it may still answer
// kNoData.
int HttpTestGetNumTests(TestHandle handle, int* count) {
    return WithApiRecord(FindPageSlot(handle), [&](HttpPageRecord& r) -> int {
        if (count) *count = static_cast<int>(r.planned);
        return 0;
    });
}

int HttpTestGetLatency(TestHandle handle, int index, int* total, int* connect, int* find, int* read) {
    return WithPageFetch(handle, index, [&](const HttpFetchResult& f) { PageLatencies(f, total, connect, find, read); });
}

int HttpTestGetFailure(TestHandle handle, int index, int* failure) {
    return WithPageFetch(handle, index, [&](const HttpFetchResult& f) { PutPageInt(failure, f.failure); });
}

int HttpTestGetReadRateX10(TestHandle handle, int index, int* bytes, int* rate) {
    return WithPageFetch(handle, index, [&](const HttpFetchResult& f) {
        PutPageInt(bytes, f.bytes);
        // The stored rate is in tenths of kbit/s and dividing by 8 turns bits into bytes: 8000
        // (800 kbit/s) becomes 1000, which is 100.0 kB/s.
        PutPageInt(rate, f.rateX10 / 8);
    });
}

int HttpTestGetSummaryLatency(TestHandle handle, int* total, int* connect, int* find, int* read) {
    return WithPageSummary(handle, [&](const HttpFetchResult& f) { PageLatencies(f, total, connect, find, read); });
}

int HttpTestGetSummaryFailure(TestHandle handle, int* failure) {
    return WithPageSummary(handle, [&](const HttpFetchResult& f) { PutPageInt(failure, f.failure); });
}

int HttpTestGetSummaryReadRateX10(TestHandle handle, int* bytes, int* rate) {
    return WithPageSummary(handle, [&](const HttpFetchResult& f) {
        PutPageInt(bytes, f.bytes);
        // The same conversion from bits to bytes as for a single fetch, applied to the mean rate.
        PutPageInt(rate, f.rateX10 / 8);
    });
}

int HttpTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e) {
    return SetApiTestLocation(FindPageSlot(handle), {a, b, c, d, e});
}

int SetHttpTestSessionId(TestHandle handle, const char* text) {
    return WithApiRecord(FindPageSlot(handle), [&](HttpPageRecord& r) -> int {
        r.sessionId = text ? text : GetSessionId();
        return 0;
    });
}

}  // namespace Trevanta

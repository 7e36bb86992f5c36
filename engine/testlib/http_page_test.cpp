/*
 * Runs timed GETs of one page on a fixed schedule, collects them in a record and turns that record
 * into the sections of a report. DoHTTPTest does the fetching and the summary, HttpPageReportBody
 * the text, and DoHTTPTestSendResults joins the two for a task. The record's status, error and
 * valid flag tell a finished run from a failed or stopped one.
 */
#include "testlib/http_page_test.h"

#include <algorithm>
#include <cctype>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/ip_text.h"
#include "testlib/report_fields.h"
#include "testlib/run_clock.h"
#include "testlib/task_servers.h"
#include "testlib/test_record_post.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

// The longest single sleep between fetches, which bounds how late a stop is noticed while waiting.
constexpr int64_t kPageScheduleStepMs = 10;

// A null flag means the run cannot be stopped.
bool PageStopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The URL path as reported: leading "/" characters dropped, the rest URL-encoded.
std::string ReportedPagePath(const std::string& url) {
    // The report texts write the leading "/" themselves, so "//a/b" is returned as "a/b" in
    // encoded form and a path of slashes alone as an empty string.
    size_t first = url.find_first_not_of('/');
    return first == std::string::npos ? std::string() : URLEncodeString(url.c_str() + first);
}

void LogPageFetch(const HttpFetchResult& f) {
    AuditLog("Latency: Total=%ums, Connect=%ums, Find=%ums, Read=%ums\nFailure=%u, Redirects=%u Bytes read = %d[%d.%dkbps]\n\n",
             f.totalMs, f.connectMs, f.findMs, f.readMs, f.failure, f.redirects, static_cast<int>(f.bytes),
             static_cast<int>(f.rateX10 / 10), static_cast<int>(f.rateX10 % 10));
}

HttpFetchResult RunHTTPTestSeq(const WebSpec& spec) {
    // An address of 0 gives the default result, a failure of 100 with zero times. The check stands
    // before the start stamp, so its time is not measured.
    if (StringToIp(spec.host.c_str()) == 0) return {};
    HttpSessionInfo info;
    const uint32_t start = GetMsTicks();
    // No stop function is passed, so a stop asked during a fetch takes effect only once that fetch
    // has ended.
    int status = HttpGetWithPortOptBuffer(spec.host.c_str(), spec.port, spec.url.empty() ? "/" : spec.url.c_str(),
                                          nullptr, nullptr, false, &info, spec.timeout);
    if (status != 200) AuditLog("Http test failed. GET returned %d\n", status);
    return HttpPageFetchResult(status, info, start, spec.timeout);
}

void AppendPageList(std::string* out, const char* key, const std::vector<HttpFetchResult>& fetches,
                    uint32_t (*value)(const HttpFetchResult&)) {
    *out += key;
    // Each value is followed by a comma, the last one too: 12 and 15 give "12,15,". Without
    // fetches the key stands alone.
    for (const HttpFetchResult& f : fetches) *out += std::to_string(value(f)) + ",";
}

}  // namespace

void SplitWebHost(WebSpec* spec) {
    size_t colon = spec->host.find(':');
    if (colon == std::string::npos) return;
    std::string digits = spec->host.substr(colon + 1);
    // At most five digits keeps std::stoi within range, so it cannot throw. "h:8080" sets the
    // port, while "h:99999" and "h:x" leave it as it was; the tail is cut from the host in all
    // three cases.
    if (!digits.empty() && digits.size() <= 5 &&
        std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return isdigit(c) != 0; })) {
        int port = std::stoi(digits);
        if (port >= 1 && port <= 65535) spec->port = port;
    }
    spec->host.resize(colon);
}

// Returns true only for a run that went through its whole plan, and then leaves the status at
// kStatusTesting for the caller to move on. `valid` is cleared first, so a record used again does
// not pass off old results as new.
bool DoHTTPTest(HttpPageRecord* record, const std::atomic<bool>* stop) {
    const WebSpec& spec = record->spec;
    record->status = kStatusTesting;
    record->valid = false;
    record->planned = HttpPagePlannedFetches(spec.count, spec.duration, spec.interval);
    if (spec.host.empty()) {
        AuditLog("HTTP test: no host\n");
        record->status = kStatusFailed;
        record->lastError = kBadParameter;
        return false;
    }
    AuditLog("\nStarting HTTP Test to %s\n", spec.host.c_str());
    if (!spec.url.empty()) AuditLog("URL           = %s\n", spec.url.c_str());
    AuditLog("Duration      = %dmins\n", spec.duration);
    AuditLog("Test interval = %dms\n", spec.interval);
    AuditLog("Test timeout  = %dms\n", spec.timeout);
    if (spec.count > 0) AuditLog("Max Tests\t\t= %d\n", spec.count);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    // A negative interval becomes 0, which runs the fetches back to back.
    const int64_t interval = std::max(spec.interval, 0);
    record->fetches.clear();
    record->fetches.reserve(record->planned);
    for (uint32_t k = 0; k < record->planned && !PageStopped(stop); ++k) {
        // Due times count from the start of the run and not from the previous fetch, so delays do
        // not add up. At an interval of 1000 ms, a first fetch of 2500 ms makes the second (due at
        // 1000) and, if that is quick, the third (due at 2000) start at once.
        const int64_t due = interval * k;
        int64_t elapsed = clock.NowSteadyMs() - start;
        while (elapsed < due && !PageStopped(stop)) {
            clock.SleepMs(std::min(kPageScheduleStepMs, due - elapsed));
            elapsed = clock.NowSteadyMs() - start;
        }
        // A stop during the wait must not start another fetch.
        if (PageStopped(stop)) break;
        AuditLog("\nHTTPTest: Seq %u started at %u\n", k + 1, static_cast<unsigned>(elapsed));
        HttpFetchResult fetch = RunHTTPTestSeq(spec);
        LogPageFetch(fetch);
        record->fetches.push_back(fetch);
    }
    // Also catches a stop that came during the last fetch. The fetches made stay in the record,
    // but no summary is computed and `valid` stays false.
    if (PageStopped(stop)) {
        record->status = kStatusTerminated;
        record->lastError = kTestStopped;
        return false;
    }
    record->summary = HttpPageSummary(record->fetches);
    record->valid = true;
    AuditLog("\nSummary results\n");
    LogPageFetch(record->summary);
    return true;
}

// Builds three sections in order: the summary, the lists per fetch and the audit log. All the
// lists run over the fetches in the same order, so equal positions belong to the same fetch.
ReportBody HttpPageReportBody(const HttpPageRecord& record) {
    ReportBody body;
    const HttpFetchResult& s = record.summary;
    const std::string path = ReportedPagePath(record.spec.url);
    std::string summary = FormatReportHeader("web", record.spec.host.c_str(), record.testSpecId, record.testId,
                                             record.sessionId.c_str());
    // The path is joined on after formatting, because its URL-encoded "%" characters would
    // otherwise be read as conversions.
    summary += FormatC("&web.latency=%u&web.failure=%u&web.url=/", s.totalMs, s.failure) + path;
    // The rate is held in tenths, so 1234 is written as "123.4" without floating point.
    summary += FormatC("&web.connect=%u&web.find=%u&web.read=%u&web.pagesize=%u&web.kbsec=%u.%u", s.connectMs,
                       s.findMs, s.readMs, HttpPageKilobytes(s.bytes), s.rateX10 / 10, s.rateX10 % 10);
    body.sections.push_back(summary);
    std::string details;
    AppendPageList(&details, "&detail.failure=", record.fetches, [](const HttpFetchResult& f) { return f.failure; });
    AppendPageList(&details, "&detail.latency=", record.fetches, [](const HttpFetchResult& f) { return f.totalMs; });
    // The URL is the same for each fetch and is therefore given once and not as a list.
    details += "&detail.url=/" + path;
    AppendPageList(&details, "&detail.connect=", record.fetches, [](const HttpFetchResult& f) { return f.connectMs; });
    AppendPageList(&details, "&detail.find=", record.fetches, [](const HttpFetchResult& f) { return f.findMs; });
    AppendPageList(&details, "&detail.read=", record.fetches, [](const HttpFetchResult& f) { return f.readMs; });
    AppendPageList(&details, "&detail.pagesize=", record.fetches,
                   [](const HttpFetchResult& f) { return HttpPageKilobytes(f.bytes); });
    details += "&detail.kbsec=";
    for (const HttpFetchResult& f : record.fetches) details += FormatC("%u.%u,", f.rateX10 / 10, f.rateX10 % 10);
    body.sections.push_back(details);
    body.sections.push_back(AuditHeaderSection() + AuditTextSection());
    return body;
}

int SendHttpPageResults(const ServerRecord& reportServer, HttpPageRecord* record) {
    return PostTestRecord(reportServer, "Web", record, HttpPageReportBody);
}

int DoHTTPTestSendResults(TestDefinition* task, const std::atomic<bool>* stop, HttpPageRecord* out) {
    // Returns 0 without touching `out` when the task does not include this test or a stop is
    // already set.
    if (!TaskRunsTest(*task, kTypeHttpPage) || PageStopped(stop)) return 0;
    HttpPageRecord record;
    record.spec = task->web;
    // Works on the record's copy of the spec, so the task's own host text keeps its ":port".
    SplitWebHost(&record.spec);
    record.testSpecId = task->testSpecId;
    record.testId = GetTestId();
    int result = 0;
    if (DoHTTPTest(&record, stop)) {
        // The session id is filled in only when there is a report to send, and before the body is
        // built, because the report header carries it.
        record.sessionId = GetSessionId();
        result = SendHttpPageResults(GetLatchedReportServer(&task->servers), &record);
    } else if (record.status == kStatusFailed) {
        // Only a failed run passes its error on; a stopped one returns 0.
        result = record.lastError;
    }
    // Copied after the report step and for stopped or failed runs too, so the caller can tell them
    // apart by status.
    if (out != nullptr) *out = record;
    return result;
}

}  // namespace Trevanta

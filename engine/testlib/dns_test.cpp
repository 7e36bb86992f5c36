/*
 * Sends a timed series of DNS queries to one name server and turns the outcome into a report.
 * DoDNSTestSendResults builds a record from the task, lets DoDNSTest fill it, then posts it with
 * DnsReportBody as the formatter. The record carries all state between these steps, so the session
 * id has to be in it before the post. A run that fails or is stopped makes DoDNSTest return false
 * and is not posted.
 */
#include "testlib/dns_test.h"

#include <arpa/inet.h>

#include <algorithm>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/dns_figures.h"
#include "testlib/dns_query.h"
#include "testlib/ip_text.h"
#include "testlib/report_fields.h"
#include "testlib/sockets.h"
#include "testlib/task_servers.h"
#include "testlib/test_record_post.h"
#include "testlib/test_report.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

constexpr int64_t kScheduleStepMs = 10;

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The check: a TCP connect to the name server's port 53.
bool ServerReachable(DnsTestRecord* record) {
    std::string server = IpAddrToString(record->spec.host);
    int rtt = -1;
    SOCK* sock = TcpConnectGetRtt(server.c_str(), record->port, &rtt);
    if (sock == nullptr) return false;
    CloseSocket(sock);
    record->checkRttMs = rtt;
    return true;
}

// Each counted query adds one latency entry, a failure as -1, so the list follows the query order.
// Results 20, 35 and a failure give latencies 20, 35, -1 with minMs 20, maxMs 35, sumMs 55,
// answers 2 and failures 1.
void CountQuery(DnsTestRecord* record, int result) {
    record->latencies.push_back(result >= 0 ? result : -1);
    if (result < 0) {
        record->failures++;
        return;
    }
    auto ms = static_cast<uint32_t>(result);
    // The first answer seeds both bounds, since minMs starts at 0 and no answer could go below it;
    // answers must therefore be raised after these two tests.
    if (record->answers == 0 || ms < record->minMs) record->minMs = ms;
    if (record->answers == 0 || ms > record->maxMs) record->maxMs = ms;
    record->answers++;
    record->sumMs += ms;
}

}  // namespace

bool DoDNSTest(DnsTestRecord* record, const std::atomic<bool>* stop) {
    const DnsSpec& spec = record->spec;
    record->status = kStatusTesting;
    record->planned = DnsPlannedQueries(spec.duration, spec.interval);
    if (spec.host == 0) {
        // 0.0.0.0 would reach this machine, not a name server.
        AuditLog("DNS test: no name server\n");
        record->status = kStatusFailed;
        record->lastError = kBadParameter;
        return false;
    }
    if (spec.check && !ServerReachable(record)) {
        record->failureTenths = 1000;
        record->meanUnknown = true;
        record->status = kStatusFailed;
        record->lastError = kServerUnreachable;
        AuditLog("DNS test: Server Unreachable\n");
        return false;
    }
    AuditLog("\nStarting DNS Test to %s\n", IpAddrToString(spec.host).c_str());
    AuditLog("Look-up       = %s\n", spec.name.c_str());
    AuditLog("Duration      = %dmins\n", spec.duration);
    AuditLog("Test interval = %dms\n", spec.interval);
    AuditLog("Test timeout  = %dms\n", spec.timeout);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    // A negative interval becomes 0, which makes every query due at once.
    const int64_t interval = std::max(spec.interval, 0);
    auto stopRequested = [stop] { return Stopped(stop); };
    record->latencies.reserve(record->planned);
    uint32_t i = 0;
    for (; i < record->planned && record->status == kStatusTesting && !Stopped(stop); ++i) {
        // Due times count from the start, not from the previous query, so delays do not add up.
        // With an interval of 1000, index 3 is due at 3000; if index 2 ended at 3400, index 3 goes
        // out at once.
        const int64_t due = interval * i;
        int64_t elapsed = clock.NowSteadyMs() - start;
        while (elapsed < due && !Stopped(stop)) {
            // Short sleeps let a stop be noticed within about 10 ms, and the last one is cut to
            // the time left.
            clock.SleepMs(std::min(kScheduleStepMs, due - elapsed));
            elapsed = clock.NowSteadyMs() - start;
        }
        if (Stopped(stop)) break;
        AuditLog("\nDNS Req %u sent at %u\n", i + 1, static_cast<unsigned>(elapsed));
        // spec.host is in host byte order while the query takes network order; the answer's
        // address is turned back before it is printed.
        DnsQueryOutcome outcome = DnsQuery(spec.name, htonl(spec.host), record->port, spec.timeout, stopRequested);
        // These two results end the whole run as failed; other negative results count as one
        // failed query and the run goes on.
        if (outcome.result == kDnsQueryNoSocket || outcome.result == kDnsQueryBadInput) {
            record->status = kStatusFailed;
            record->lastError = outcome.result == kDnsQueryNoSocket ? kSocketFailed : kBadParameter;
            AuditLog("DNSTest request failed\n");
            return false;
        }
        if (outcome.result >= 0) {
            AuditLog("DnsTest: Ip=%s\n", IpAddrToString(ntohl(outcome.address)).c_str());
            AuditLog("DNSTest received %s after %ums\n", spec.name.c_str(), static_cast<unsigned>(outcome.result));
        } else {
            AuditLog("DNSTest request failed\n");
        }
        // A query cut short by a stop must not be counted as a server failure.
        if (Stopped(stop)) break;
        CountQuery(record, outcome.result);
    }
    // A stop seen here ends the run as terminated even if all planned queries were made, and done
    // and the averages stay unfilled.
    if (Stopped(stop)) {
        record->status = kStatusTerminated;
        return false;
    }
    record->done = i;
    record->failureTenths = DnsFailureTenths(record->done, record->failures);
    record->meanMs = DnsMeanLatency(record->sumMs, record->answers);
    AuditLog("\n%u of %u replies received. Tmin=%u, Tmax=%u, Tav=%u\n", record->answers, record->done, record->minMs,
             record->maxMs, record->meanMs);
    return true;
}

std::string FormatDnsSummaryReport(const DnsTestRecord& record) {
    std::string mean = record.meanUnknown ? std::string("-1") : std::to_string(record.meanMs);
    // The rate is held in tenths, so 125 prints as 12.5.
    return FormatC("&dnsns.failure=%d.%d&dnsns.latency=%s&dnsns.qname=", record.failureTenths / 10,
                   record.failureTenths % 10, mean.c_str()) +
           URLEncodeString(record.spec.name.c_str());
}

ReportBody DnsReportBody(const DnsTestRecord& record) {
    ReportBody body;
    std::string server = IpAddrToString(record.spec.host);
    std::string summary = FormatReportHeader("dnsns", server.c_str(), record.testSpecId, record.testId,
                                             record.sessionId.c_str());
    summary += FormatDnsSummaryReport(record);
    body.sections.push_back(summary);
    std::string failure = "&detail.failure=";
    std::string latency = "&detail.latency=";
    // Both lists keep the query order and end in a comma: latencies 20 and -1 give failures
    // "0,100," and latencies "20,-1,".
    for (int ms : record.latencies) {
        failure += ms < 0 ? "100," : "0,";
        latency += std::to_string(ms) + ",";
    }
    body.sections.push_back(failure);
    body.sections.push_back(latency);
    body.sections.push_back("&detail.qname=" + URLEncodeString(record.spec.name.c_str()));
    body.sections.push_back(AuditHeaderSection() + AuditTextSection());
    return body;
}

int SendDnsTestResults(const ServerRecord& reportServer, DnsTestRecord* record) {
    return PostTestRecord(reportServer, "DNS", record, DnsReportBody);
}

int DoDNSTestSendResults(TestDefinition* task, const std::atomic<bool>* stop, DnsTestRecord* out) {
    if (!TaskRunsTest(*task, kTypeDns) || Stopped(stop)) return 0;
    DnsTestRecord record;
    record.spec = task->dns;
    record.testSpecId = task->testSpecId;
    record.testId = GetTestId();
    if (record.spec.name.empty() || record.spec.name.find("CLIENT") != std::string::npos) {
        std::string name = GetLatchedTestServer(&task->servers).dnsName;
        // Only the host part can be looked up, so a port is cut off: host:8080 becomes host.
        size_t colon = name.find(':');
        if (colon != std::string::npos) name.resize(colon);
        record.spec.name = name;
    }
    int result = 0;
    if (DoDNSTest(&record, stop)) {
        record.sessionId = GetSessionId();
        result = SendDnsTestResults(GetLatchedReportServer(&task->servers), &record);
    } else if (record.status == kStatusFailed) {
        result = record.lastError;
    }
    // The caller gets the record after failed and stopped runs too, but it is untouched when the
    // test was off or already stopped on entry.
    if (out != nullptr) *out = record;
    return result;
}

}  // namespace Trevanta

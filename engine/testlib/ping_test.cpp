/*
 * Runs one ping test from the task to the posted report. DoPingTestSendResults() picks the target
 * and fills a local record, DoPingTest() sends echo requests on a schedule, collects the answers
 * and works out the statistics, and the Format functions turn the finished record into report
 * sections. A probe's index in the record equals its ICMP sequence number, which is how an answer
 * finds its probe. A stop ends the run without a report, while a target that does not resolve or a
 * socket failure is still reported.
 */
#include "testlib/ping_test.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/report_fields.h"
#include "testlib/task_servers.h"
#include "testlib/test_report.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

constexpr const char* kPingPayload = "Ping test from Trevanta";

bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// Credits an event to the run's probe it answers: the run's identifier, the target, a known
// sequence, and only the first answer counts.
void CreditProbe(PingTestRecord* record, const IcmpSocket& socket, uint32_t target, const IcmpEvent& event) {
    if (!IcmpEventMatches(event, socket.identifier, target)) return;
    uint16_t sequence = event.sequence;
    // The vector holds just the probes made so far, so this drops answers to sequences not yet
    // used and guards the index below.
    if (sequence >= record->probes.size()) return;
    PingProbe& probe = record->probes[sequence];
    if (probe.type != -1) return;
    // The type is stored whatever it is: a value other than 0 (echo reply) ends the wait for this
    // probe but counts as lost later.
    probe.type = event.type;
    probe.receivedUs = event.arrivalUs;
    probe.source = event.source;
    AuditLog("Ping Seq %d recd after %ums\n", sequence,
             static_cast<unsigned>((event.arrivalUs - probe.sentUs) / 1000));
}

// True for an empty record, so a run with a duration of 0 does not sit out the time-out.
bool AllAnswered(const PingTestRecord& record) {
    return std::all_of(record.probes.begin(), record.probes.end(), [](const PingProbe& p) { return p.type != -1; });
}

}  // namespace

bool DoPingTest(const std::string& target, PingTestRecord* record, const std::atomic<bool>* stop) {
    uint32_t address = StringToIp(target.c_str());
    if (address == 0) {
        AuditLog("Ping test: Failed to resolve target '%s'\n", target.c_str());
        // Failures return true, because the run is over and its error is to be reported; false is
        // kept for a stop.
        record->error = kPingErrorNotResolved;
        return true;
    }
    const PingSpec& spec = record->spec;
    const int interval = std::max(spec.interval, kPingMinIntervalMs);
    const int size = std::clamp(spec.size, 0, kPingMaxSize);
    const int64_t durationMs = static_cast<int64_t>(std::max(spec.duration, 0)) * 60000;
    const int64_t timeoutMs = std::max(spec.timeout, 0);
    AuditLog("\nStarting Ping Test to %s [%s]\n", target.c_str(), IpAddrToString(address).c_str());
    AuditLog("Duration      = %dmins\n", spec.duration);
    AuditLog("Packet size   = %d\n", size);
    AuditLog("Ping interval = %dms\n", interval);
    AuditLog("Ping timeout  = %dms\n", spec.timeout);

    IcmpSocket socket;
    sockaddr_in to{};
    if (icmp_socket(target.c_str(), &to, &socket) < 0) {
        record->error = kPingErrorNoSocket;
        return true;
    }
    const uint32_t wireTarget = to.sin_addr.s_addr;
    auto handler = [&](const IcmpEvent& e) { CreditProbe(record, socket, wireTarget, e); };
    std::vector<uint8_t> request = fill_icmp_data(socket.identifier, kPingPayload, size);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    bool stopped = Stopped(stop);
    // Sending: each request at its time (one due before the end of the duration is sent even
    // when the loop runs late, so the count follows from the schedule); in between, replies are
    // read (and stamped) as they come.
    while (!stopped) {
        int64_t t = clock.NowSteadyMs() - start;
        // The number of probes so far fixes the next due time, so delays do not add up. With an
        // interval of 1000 ms and a duration of 1 minute, requests fall due at 0, 1000 and so on
        // to 59000; the next would be due at 60000, which ends the loop with 60 probes.
        int64_t due = interval * static_cast<int64_t>(record->probes.size());
        if (due >= durationMs || record->probes.size() >= static_cast<size_t>(kPingMaxProbes)) break;
        if (t >= due) {
            auto n = static_cast<uint32_t>(record->probes.size());
            AuditLog("Ping Seq %u sent at %u\n", n, static_cast<unsigned>(t));
            PingProbe probe;
            probe.sequence = n;
            // Stored before sending, so that send_ping() can write the time stamp straight into
            // the record and an answer finds its entry. That pointer holds only until a later
            // push_back() moves the vector.
            record->probes.push_back(probe);
            record->sent++;
            send_ping(socket, to, request, static_cast<uint16_t>(n), &record->probes.back().sentUs);
            // A wait of 0 takes in what has arrived without holding up requests that are already
            // due.
            ReadIcmpEvents(socket, 0, handler);
        } else {
            ReadIcmpEvents(socket, due - t, handler);
        }
        stopped = Stopped(stop);
    }
    // Waiting: until every probe is answered or the time-out after the last request has passed.
    const int64_t lastSent = clock.NowSteadyMs();
    while (!stopped && !AllAnswered(*record)) {
        int64_t left = timeoutMs - (clock.NowSteadyMs() - lastSent);
        if (left <= 0) break;
        // Waits in slices of at most 50 ms, so that a stop is noticed long before a long time-out
        // ends.
        ReadIcmpEvents(socket, std::min<int64_t>(left, 50), handler);
        stopped = Stopped(stop);
    }
    // Closed before the stop check, so that both ways out release the socket.
    CloseIcmpSocket(&socket);
    if (stopped) return false;

    for (const PingProbe& probe : record->probes) {
        if (probe.type != 0) {
            record->lost++;
            continue;
        }
        uint32_t ms = probe.Ms();
        // The first reply sets both bounds; without that, the initial minMs of 0 would never be
        // beaten.
        if (record->received == 0 || ms < record->minMs) record->minMs = ms;
        if (record->received == 0 || ms > record->maxMs) record->maxMs = ms;
        record->received++;
        record->sumMs += ms;
    }
    // Adding half the divisor rounds to the nearest tenth: 1 lost of 60 gives (30 + 1000) / 60 =
    // 17, shown as 1.7. With at most 65536 probes the product stays within an int.
    if (record->sent > 0) record->lossX10 = (record->sent / 2 + record->lost * 1000) / record->sent;
    if (record->received > 0)
        record->averageMs = static_cast<uint32_t>((record->received / 2 + record->sumMs) / record->received);
    AuditLog("\n%d of %d replies received. Tmin=%u, Tmax=%u, Tav=%u\n", record->received, record->sent,
             record->minMs, record->maxMs, record->averageMs);
    return true;
}

std::string FormatPingSummaryReport(const PingTestRecord& record) {
    if (record.error != 0) return "&ping.loss=100.0";
    return FormatC("&ping.avglatency=%u&ping.minlatency=%u&ping.maxlatency=%u&ping.loss=%d.%d", record.averageMs,
                   record.minMs, record.maxMs, record.lossX10 / 10, record.lossX10 % 10);
}

std::string FormatPingAvgLatencyReport(const PingTestRecord& record) {
    std::string text = "&detail.avglatency=";
    // One element per probe in sending order, each followed by a comma: three probes with the
    // second lost give 12,-,9, for example.
    for (const PingProbe& p : record.probes) text += (p.type == 0 ? std::to_string(p.Ms()) : "-") + ",";
    return text;
}

std::string FormatPingLossReport(const PingTestRecord& record) {
    std::string text = "&detail.loss=";
    for (const PingProbe& p : record.probes) text += p.type == 0 ? "0," : "100,";
    return text;
}

std::string FormatPingLogDetail(const PingTestRecord& record) {
    std::string log = "Ping Test Details\n";
    for (const PingProbe& p : record.probes) {
        log += FormatC("Ping #%04u: ", p.sequence);
        log += p.type == 0 ? FormatC("%ums", p.Ms()) : std::string("-1");
        log += "\n";
    }
    // Continues the console text of the audit section.
    return URLEncodeString(log.c_str());
}

ReportBody PingReportBody(const PingTestRecord& record) {
    ReportBody body;
    body.sections.push_back(FormatReportHeader("ping", record.spec.host.c_str(), record.testSpecId, record.testId,
                                               record.sessionId.c_str()));
    body.sections.push_back(FormatPingSummaryReport(record));
    body.sections.push_back(FormatPingAvgLatencyReport(record));
    body.sections.push_back(FormatPingLossReport(record));
    body.sections.push_back(AuditHeaderSection() + AuditTextSection() + FormatPingLogDetail(record));
    return body;
}

int SendPingTestResults(const ServerRecord& reportServer, PingTestRecord* record) {
    LatchAuditContent();
    // Has to be set before PingReportBody(), which writes it into the header.
    record->sessionId = GetSessionId();
    ReportBody body = PingReportBody(*record);
    int result = POSTTestResults(reportServer, "Ping", &body, nullptr, nullptr);
    if (record->error != 0) return PostErrorEvent(reportServer, kPingErrorArea, record->error);
    return result;
}

int DoPingTestSendResults(TestDefinition* task, const std::atomic<bool>* stop) {
    bool enabled = false;
    for (int i = 0; i < task->groupCount && i < kMaxTestGroups; ++i)
        if (task->groups[i] & (1u << kTypePing)) enabled = true;
    if (!enabled || Stopped(stop)) return 0;
    PingTestRecord record;
    record.spec = task->ping;
    record.testSpecId = task->testSpecId;
    record.testId = GetTestId();
    std::string target = task->ping.host;
    if (target.empty() || target.find("CLIENT") != std::string::npos) {
        ServerRecord server = GetLatchedTestServer(&task->servers);
        target = server.dnsName;
        size_t colon = target.find(':');
        // The server's name may carry a port, which a ping has no use for: probe1:8080 becomes
        // probe1.
        if (colon != std::string::npos) target.resize(colon);
    }
    // The stop flag is read again because it can be set after the last probe was answered, when
    // DoPingTest() has already returned true.
    if (!DoPingTest(target, &record, stop) || Stopped(stop)) return 0;
    return SendPingTestResults(GetLatchedReportServer(&task->servers), &record);
}

}  // namespace Trevanta

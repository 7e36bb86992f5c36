/*
 * Runs timed FTP rounds against one host and turns them into a report. DoFTPTestSendResults copies
 * the task's settings into a record, DoFTPTest fills it with rounds, averages and round-trip
 * times, and the record goes on to be posted only when that run succeeded. Each round makes its
 * own connection, so no login or transfer state carries over to the next. The stop flag is read
 * again between the steps, and a stopped run yields no report.
 */
#include "testlib/ftp_test.h"

#include <algorithm>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/dns_figures.h"
#include "testlib/ftp_control.h"
#include "testlib/ftp_reply.h"
#include "testlib/ip_text.h"
#include "testlib/report_fields.h"
#include "testlib/rtt_tests.h"
#include "testlib/run_clock.h"
#include "testlib/speed_analysis.h"
#include "testlib/task_servers.h"
#include "testlib/test_record_post.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

constexpr int64_t kFtpScheduleStepMs = 10;

// A null flag means that the run can't be stopped.
bool FtpStopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

uint32_t FtpClampU32(int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX)); }

// Transfer time in ms between two ticks, at least 1.
uint32_t FtpTransferMs(uint32_t from, uint32_t to) {
    // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // A difference above half the range means `to` lies before `from` and counts as 1, so the
    // result can be divided by.
    uint32_t d = to - from;
    return d == 0 || d > 0x80000000u ? 1 : d;
}

// The result starts out as failed (failure 100, latency 0) and turns into a success only at the
// end, so each early way out reports a failure.
FtpRoundResult RunFTPTestSeq(const FtpSpec& spec, const std::atomic<bool>* stop) {
    FtpRoundResult result;
    uint32_t address = StringToIp(spec.host.c_str());
    if (address == 0) {
        AuditLog("FTP Test: Failed to resolve IP address for '%s'\n", spec.host.c_str());
        AuditLog("Latency=%u, Failure=%u\n", result.latencyMs, result.failure);
        return result;
    }
    FtpConnection connection([stop] { return FtpStopped(stop); });
    const std::string putName = FtpPutName(spec);
    bool put = false, get = false;
    uint32_t writeMs = 0, readMs = 0;
    if (connection.Open(IpAddrToString(address), spec.port) && connection.Login(spec.user, spec.password) &&
        connection.SetMode(spec.mode != 0)) {
        // A transfer that isn't asked for counts as done; otherwise a download-only round could
        // never succeed.
        put = putName.empty();
        if (!put) {
            AuditLog("\nFTPTest: Storing %s\n", putName.c_str());
            // A kB is 1000 bytes here. Widening before the product keeps large sizes from
            // overflowing int: 3000000 kB is 3000000000 bytes.
            put = connection.Store(putName, int64_t{spec.putSize} * 1000, spec.timeout);
            // Taken whether or not the upload succeeded, so a transfer that broke off still shows
            // its partial figures.
            if (connection.bytesWritten() > 0) {
                writeMs = FtpTransferMs(connection.writeStart(), connection.writeEnd());
                result.bytesWritten = FtpClampU32(connection.bytesWritten());
                // Bytes times 8 per ms is kbit/s, and another factor of 10 gives tenths: 100000
                // bytes in 500 ms make 16000, logged as 1600kbps.
                result.writeRateX10 = NormalDiv(result.bytesWritten, 80, writeMs);
                AuditLog("FTPTest: %u bytes sent in %ums [%ukbps]\n", result.bytesWritten, writeMs,
                         result.writeRateX10 / 10);
            }
        }
        get = spec.getFile.empty();
        // The download gets only what is left of the timeout since the last command: of 30000 ms
        // with 4000 gone, 26000. With nothing left, or a timeout of 0 or less, it is skipped and
        // `get` stays false, which fails the round.
        const uint32_t sinceCommand = TicksSince(connection.lastCommand());
        if (!get && !FtpStopped(stop) && !connection.timedOut() &&
            sinceCommand < static_cast<uint32_t>(std::max(spec.timeout, 0))) {
            AuditLog("\nFTPTest: Retrieving %s\n", spec.getFile.c_str());
            get = connection.Retrieve(spec.getFile, spec.timeout - static_cast<int>(sinceCommand)) &&
                  connection.bytesRead() > 0;
            if (connection.bytesRead() > 0) {
                readMs = FtpTransferMs(connection.firstRead(), connection.lastRead());
                result.bytesRead = FtpClampU32(connection.bytesRead());
                result.readRateX10 = NormalDiv(result.bytesRead, 80, readMs);
                AuditLog("FTPTest: %u bytes read in %ums [%ukbps]\n", result.bytesRead, readMs,
                         result.readRateX10 / 10);
            }
        }
        connection.Quit();
    }
    connection.Close();
    // Latency is the sum of the transfer times, without connecting and login: 120 ms up and 300 ms
    // down give 420.
    if (put && get) {
        result.failure = 0;
        result.latencyMs = readMs + writeMs;
    }
    AuditLog("Latency=%u, Failure=%u\n", result.latencyMs, result.failure);
    return result;
}

// Gives "PUT a", "GET b" or "PUT a then GET b", encoded as a whole so that blanks and special
// characters in names can't break the field. The prefix lets the summary and the details share it.
std::string FtpGetPutSection(const FtpTestRecord& record, const char* prefix) {
    const std::string putName = FtpPutName(record.spec);
    std::string text;
    if (!putName.empty()) text = "PUT " + putName;
    if (!record.spec.getFile.empty()) text += (putName.empty() ? "GET " : " then GET ") + record.spec.getFile;
    return std::string("&") + prefix + ".getput=" + URLEncodeString(text.c_str());
}

std::string FtpRateText(uint32_t rateX10) { return FormatC("%u.%u", rateX10 / 10, rateX10 % 10); }

}  // namespace

std::string FtpPutName(const FtpSpec& spec) {
    if (!spec.putFile.empty()) return spec.putFile;
    return spec.putSize > 0 ? FormatC("ftpdata-%dkB", spec.putSize) : std::string();
}

FtpRoundResult FtpSummary(const std::vector<FtpRoundResult>& rounds) {
    FtpRoundResult s;
    if (rounds.empty()) return s;
    // 64-bit sums, since adding up 32-bit figures over many rounds could overflow 32 bits.
    uint64_t latency = 0, failure = 0, read = 0, written = 0, readRate = 0, writeRate = 0;
    for (const FtpRoundResult& r : rounds) {
        latency += r.latencyMs;
        failure += r.failure;
        read += r.bytesRead;
        written += r.bytesWritten;
        readRate += r.readRateX10;
        writeRate += r.writeRateX10;
    }
    const uint64_t n = rounds.size();
    // Whole-number averages with the fraction dropped, as the page test's.
    auto mean = [n](uint64_t sum) { return static_cast<uint32_t>(sum / n); };
    s.latencyMs = mean(latency);
    // Failed rounds stay in the averages: latencies of 400, 400 and 0 with one failure in three
    // give latency 266 and failure 33.
    s.failure = mean(failure);
    s.bytesRead = mean(read);
    s.bytesWritten = mean(written);
    s.readRateX10 = mean(readRate);
    s.writeRateX10 = mean(writeRate);
    return s;
}

bool DoFTPTest(FtpTestRecord* record, const std::atomic<bool>* stop) {
    const FtpSpec& spec = record->spec;
    record->status = kStatusTesting;
    record->valid = false;
    // A positive count wins over duration and interval, and is capped.
    record->planned = spec.count > 0 ? static_cast<uint32_t>(std::min<int64_t>(spec.count, kDnsMaxPlannedQueries))
                                     : DnsPlannedQueries(spec.duration, spec.interval);
    // These texts end up in command lines, so they are checked before the first connection is
    // made.
    if (spec.host.empty() || !FtpArgumentIsSafe(spec.user) || !FtpArgumentIsSafe(spec.password) ||
        !FtpArgumentIsSafe(spec.getFile) || !FtpArgumentIsSafe(spec.putFile)) {
        AuditLog("FTP Test: bad parameters\n");
        record->status = kStatusFailed;
        record->lastError = kBadParameter;
        return false;
    }
    const std::string putName = FtpPutName(spec);
    AuditLog("\nStarting FTP Test to %s on port %u\n", spec.host.c_str(), static_cast<unsigned>(spec.port));
    if (spec.count > 0) AuditLog("Max Tests     = %d\n", spec.count);
    AuditLog("Duration      = %dmins\n", spec.duration);
    AuditLog("Test interval = %dms (%u tests)\n", spec.interval, record->planned);
    AuditLog("Test timeout  = %dms\n", spec.timeout);
    AuditLog("Test mode     = %s\n", spec.mode != 0 ? "Passive" : "Active");
    AuditLog("Get file      = %s\n", spec.getFile.c_str());
    AuditLog("Put file      = %s\n", putName.c_str());
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    const int64_t interval = std::max(spec.interval, 0);
    record->rounds.clear();
    record->rounds.reserve(record->planned);
    for (uint32_t k = 0; k < record->planned && !FtpStopped(stop); ++k) {
        // Due times are counted from the start of the run, not from the previous round, so delays
        // don't add up. With an interval of 5000, round index 3 is due at 15000 ms; if the round
        // before it ran past that, it starts at once.
        const int64_t due = interval * k;
        int64_t elapsed = clock.NowSteadyMs() - start;
        while (elapsed < due && !FtpStopped(stop)) {
            // Short sleeps let a stop be noticed within about one step; the last one is cut to the
            // time remaining.
            clock.SleepMs(std::min(kFtpScheduleStepMs, due - elapsed));
            elapsed = clock.NowSteadyMs() - start;
        }
        if (FtpStopped(stop)) break;
        AuditLog("\nFTPTest: Seq %u of %u started at %u\n", k + 1, record->planned, static_cast<unsigned>(elapsed));
        FtpRoundResult round = RunFTPTestSeq(spec, stop);
        // A round during which the stop came is not kept, as its outcome may be due to the stop.
        if (FtpStopped(stop)) break;
        record->rounds.push_back(round);
    }
    if (!FtpStopped(stop) && record->rttCount > 0) {
        AuditLog("\nMeasuring Rtt\n");
        RttResult* rtt = NewRttResult(record->rttCount);
        int port = record->rttPort > 0 ? record->rttPort : spec.port;
        // When the measurement fails or has no mean, `rtt` keeps its earlier state and the test
        // itself still counts as valid.
        if (rtt && DoRttTests(spec.host.c_str(), port, 0, false, rtt, stop) == 0 && rtt->mean >= 0) {
            record->rtt = {true, rtt->minimum, rtt->mean, rtt->maximum};
            AuditLog("Rtt Min = %d\nRtt Max = %d\nRtt Avg = %d\n", rtt->minimum, rtt->maximum, rtt->mean);
        }
        DeleteRttResult(rtt);
    }
    // Catches a stop from the rounds as well as from the round-trip measurement, before any
    // averages are made.
    if (FtpStopped(stop)) {
        record->status = kStatusTerminated;
        record->lastError = kTestStopped;
        return false;
    }
    record->summary = FtpSummary(record->rounds);
    record->valid = true;
    return true;
}

ReportBody FtpReportBody(const FtpTestRecord& record) {
    ReportBody body;
    const FtpRoundResult& s = record.summary;
    std::string summary = FormatReportHeader("ftp", record.spec.host.c_str(), record.testSpecId, record.testId,
                                             record.sessionId.c_str());
    summary += FormatC("&ftp.latency=%u&ftp.failure=%u", s.latencyMs, s.failure);
    summary += FtpGetPutSection(record, "ftp");
    if (!record.spec.getFile.empty())
        summary += FormatC("&ftp.kbread=%u&ftp.kbsecread=", s.bytesRead) + FtpRateText(s.readRateX10);
    if (!FtpPutName(record.spec).empty())
        summary += FormatC("&ftp.kbwrite=%u&ftp.kbsecwrite=", s.bytesWritten) + FtpRateText(s.writeRateX10);
    if (record.rtt.valid)
        summary += FormatC("&ftp.rttmax=%d&ftp.rttmin=%d&ftp.rttavg=%d", record.rtt.maximum, record.rtt.minimum,
                           record.rtt.mean);
    body.sections.push_back(summary);
    // Both lists run in round order with a comma after each value, so a good round followed by a
    // failed one gives "0,100,".
    std::string failure = "&detail.failure=", latency = "&detail.latency=";
    for (const FtpRoundResult& r : record.rounds) {
        failure += std::to_string(r.failure) + ",";
        latency += std::to_string(r.latencyMs) + ",";
    }
    body.sections.push_back(failure + latency + FtpGetPutSection(record, "detail"));
    body.sections.push_back(AuditHeaderSection() + AuditTextSection());
    return body;
}

int SendFtpTestResults(const ServerRecord& reportServer, FtpTestRecord* record) {
    return PostTestRecord(reportServer, "FTP", record, FtpReportBody);
}

int DoFTPTestSendResults(TestDefinition* task, const std::atomic<bool>* stop, FtpTestRecord* out) {
    if (!TaskRunsTest(*task, kTypeFtp) || FtpStopped(stop)) return 0;
    FtpTestRecord record;
    record.spec = task->ftp;
    record.testSpecId = task->testSpecId;
    record.testId = GetTestId();
    int result = 0;
    if (DoFTPTest(&record, stop)) {
        // The session id is fetched only after a successful run, and before posting, because the
        // report header contains it.
        record.sessionId = GetSessionId();
        result = SendFtpTestResults(GetLatchedReportServer(&task->servers), &record);
    } else if (record.status == kStatusFailed) {
        result = record.lastError;
    }
    // Filled after failed and stopped runs too, but left untouched when the test was off or
    // already stopped on entry.
    if (out != nullptr) *out = record;
    return result;
}

}  // namespace Trevanta

/*
 * Runs the speed part of a task: a download test, then an upload test, then one report to the test
 * server and an update of the session summary. Each direction's figures are copied from its test
 * handle into a SpeedDirectionResult before the handle is deleted, and later steps work from those
 * copies. Their valid flag decides what is merged, reported and summarised. A stop request drops
 * the report and the summary, even when one direction has finished.
 */
#include "testlib/tcp_speed_task.h"

#include <algorithm>
#include <climits>
#include <string>

#include "testlib/audit_log.h"
#include "testlib/rtt_tests.h"
#include "testlib/report_fields.h"
#include "testlib/session_summary.h"
#include "testlib/task_servers.h"
#include "testlib/task_test_wait.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/test_errors.h"
#include "testlib/test_report.h"

namespace Trevanta {

namespace tcp_speed_task {

// kbit/s as bit/s, whole.
int64_t BitsPerSecond(int kbps) { return static_cast<int64_t>(kbps) * 1000; }

// The report's bit/s fields are the controller's 32-bit "%d": a faster link reports their
// maximum there, while the summary keeps the whole figure.
int ReportBitsPerSecond(int kbps) { return static_cast<int>(std::min<int64_t>(BitsPerSecond(kbps), INT_MAX)); }

// The server's counters and event lists, read through the test's one metric getter; none when
// it reported no MTU (no metrics at all).
std::optional<QualityMetrics> LatchQualityMetrics(TestHandle h) {
    QualityMetrics m;
    int mtu = 0;
    if (TcpSpeedTestGetMetric(h, &QualityMetrics::tcpMtu, &mtu) != kTestOk || mtu == 0) return std::nullopt;
    m.tcpMtu = static_cast<uint32_t>(mtu);
    // Walks a table of member pointers, so a counter added to the table is fetched here without
    // further code. One failed read discards the whole set, so a caller never sees a partly filled
    // one.
    for (uint32_t QualityMetrics::*field : kQualityCounters) {
        int value = 0;
        if (TcpSpeedTestGetMetric(h, field, &value) != kTestOk) return std::nullopt;
        m.*field = static_cast<uint32_t>(value);
    }
    int count = 0;
    TcpSpeedTestGetRetxEvents(h, &count, &m.txEvents.times, &m.txEvents.bytes);
    TcpSpeedTestGetLossEvents(h, &count, &m.rxEvents.times, &m.rxEvents.bytes);
    return m;
}

}  // namespace tcp_speed_task

// Creates, configures and starts a test; the settings have to be in place before the start call.
// The caller owns the returned handle and must delete it. Null means that nothing was left
// running.
TestHandle StartTcpSpeedTest(TestDefinition* task, int direction) {
    const SpeedSpec& s = task->speed;
    std::string server = TaskServerHostAndPort(GetLatchedTestServer(&task->servers));
    TestHandle h = nullptr;
    // Zero or a negative time selects the default, and a longer one is cut to the maximum.
    int length = s.testTime > 0 ? std::min(s.testTime, kMaxSpeedTestMs) : kDefaultSpeedTestMs;
    if (TcpSpeedTestInit(direction, &h, server.c_str(), length, 0) != kTestOk) {
        AuditLog("Speed test could not start (%d)\n", GetTestLastError());
        return nullptr;
    }
    const bool down = direction == kSpeedDownload;
    const bool http = (task->flags & (down ? def::kDownHttp : def::kUpHttp)) != 0;
    TcpSpeedTestSetHttpTest(h, http ? 2 : 1);
    if (down) {
        TcpSpeedTestSetNumRttTests(h, s.rttTestsDown, s.rttTestsDown2);
    } else {
        TcpSpeedTestSetNumRttTests(h, 0, s.rttTestsUp);
    }
    TcpSpeedTestSetTestType(h, 1, down ? s.sockets : s.uploadSockets);
    // The session holds the server's start ticket already.
    if (TcpSpeedTestStartWithTicket(h, false, true) != kTestOk) {
        // The handle already exists here, so a failed start has to delete it before returning
        // null.
        TcpSpeedTestDelete(h);
        return nullptr;
    }
    return h;
}

bool IsTcpSpeedTestRunning(TestHandle h) { return TaskTestRunning(TcpSpeedTestGetStatus, h); }

bool IsTcpSpeedTestComplete(TestHandle h) { return TaskTestComplete(TcpSpeedTestGetStatus, h); }

// Handles one direction from start to deletion. ran is set first, so a test that could not start
// still counts as run, while valid is set only when a completed test yields a result.
void RunTcpSpeedTest(TestDefinition* task, int direction, const std::atomic<bool>* stop, SpeedDirectionResult* out) {
    out->ran = true;
    TestHandle h = StartTcpSpeedTest(task, direction);
    if (!h) return;
    // A wait that gives up leaves the test running, so it is stopped and its figures are ignored.
    // A test that ended without completing is not latched either.
    if (!WaitTaskTestEnded([h] { return IsTcpSpeedTestRunning(h); }, stop)) {
        TcpSpeedTestStop(h);
    } else if (IsTcpSpeedTestComplete(h)) {
        LatchTcpSpeedTestResult(h, out);
    }
    TcpSpeedTestDelete(h);
}

void GetRoundTripTime(TestHandle h, SpeedDirectionResult* out) {
    TcpSpeedTestGetRtt(h, &out->rttCount, &out->rttMin, &out->rttMean, &out->rttMax, nullptr);
}

// Copies everything later steps need out of the handle, so it must run before TcpSpeedTestDelete.
// Only the first call decides validity; the status of the others is not checked, and a figure they
// cannot supply does not invalidate the speed.
void LatchTcpSpeedTestResult(TestHandle h, SpeedDirectionResult* out) {
    if (TcpSpeedTestGetLastResult(h, &out->kbps, &out->qosX10) != kTestOk) return;
    out->valid = true;
    TcpSpeedTestGetLineSpeed(h, &out->lineKbps, &out->maxPauseMs, &out->avPauseMs);
    int count = 0;
    TcpSpeedTestGetDataTimes(h, &count, &out->times);
    GetRoundTripTime(h, out);
    int httpUsed = 0;
    TcpSpeedTestGetTestType(h, &httpUsed);
    out->http = httpUsed != 0;
    out->quality = tcp_speed_task::LatchQualityMetrics(h);
}


// Merges both directions into one round-trip figure, weighting each mean by its sample count: 10
// samples at 20 and 30 samples at 40 give 1400 / 40 = 35, not 30. The division drops any fraction.
SpeedRttSummary ConsolidateRttResults(const SpeedDirectionResult& down, const SpeedDirectionResult& up) {
    SpeedRttSummary r;
    long long sum = 0;
    int samples = 0;
    for (const SpeedDirectionResult* d : {&down, &up}) {
        // Skips a direction without usable samples, so that its placeholder values cannot pull
        // down the minimum or the mean.
        if (!d->valid || d->rttCount <= 0 || d->rttMin < 0) continue;
        // A negative minimum means none has been taken yet, so 0 remains a real measurement.
        r.minimum = r.minimum < 0 ? d->rttMin : std::min(r.minimum, d->rttMin);
        r.maximum = std::max(r.maximum, d->rttMax);
        // Widened before multiplying, because mean times count can exceed an int.
        sum += static_cast<long long>(d->rttMean) * d->rttCount;
        samples += d->rttCount;
    }
    if (samples > 0) r.mean = static_cast<int>(sum / samples);
    // A minimum of 0 gives no route speed, the same as having no samples.
    r.routeSpeed = r.minimum >= 1 ? GetRouteSpeedFromRtt(r.minimum) : -1;
    return r;
}

// Needs the consolidated round-trip summary first, since its route speed goes into the concurrency
// figures of both directions. A direction without a valid result keeps its initial values.
SummaryResults SpeedSummary(const SpeedDirectionResult& down, const SpeedDirectionResult& up,
                            const SpeedRttSummary& rtt) {
    SummaryResults r;
    r.rttMin = rtt.minimum;
    r.rttAvg = rtt.mean;
    r.rttMax = rtt.maximum;
    r.routeSpeed = rtt.routeSpeed;
    const SpeedDirectionResult* from[] = {&down, &up};
    SummaryDirection* to[] = {&r.down, &r.up};
    for (int i = 0; i < 2; ++i) {
        if (!from[i]->valid) continue;
        // speed is scaled to bit/s in 64 bits, while lineSpeed on the next line is copied unscaled
        // from lineKbps.
        to[i]->speed = tcp_speed_task::BitsPerSecond(from[i]->kbps);
        to[i]->lineSpeed = from[i]->lineKbps;
        to[i]->qosX10 = from[i]->qosX10;
        to[i]->maxPause = from[i]->maxPauseMs;
        SummaryConcurrency(from[i]->lineKbps, rtt.routeSpeed, &to[i]->concurrencyX10, &to[i]->forcedIdleX10);
    }
    r.testId = GetTestId();
    return r;
}

// Builds, sends and releases one report, returning the send status, or 0 when no report could be
// created. Speed sections are added only for valid directions.
int SendTcpSpeedReport(TestDefinition* task, const SpeedDirectionResult& down, const SpeedDirectionResult& up,
                       const SpeedRttSummary& rtt) {
    ServerRecord server = GetLatchedTestServer(&task->servers);
    std::string target = TaskServerHostAndPort(server);
    TestHandle report = nullptr;
    if (NewQualityTestReport(&report) != kTestOk) return 0;
    ReportQualityTestTarget(report, target.c_str());
    QualityTestReportTestSpecId(report, task->testSpecId);
    QualityTestReportTestTypes(report, down.http, up.http);
    ReportRttResults(report, rtt.minimum, rtt.maximum, rtt.mean, rtt.routeSpeed);
    if (down.valid) {
        ReportDownloadSpeedResults(report, tcp_speed_task::ReportBitsPerSecond(down.kbps), down.lineKbps, down.qosX10,
                                   down.maxPauseMs, down.avPauseMs, down.times.data(),
                                   static_cast<int>(down.times.size()));
    }
    if (up.valid) {
        ReportUploadSpeedResults(report, tcp_speed_task::ReportBitsPerSecond(up.kbps), up.lineKbps, up.qosX10,
                                 up.maxPauseMs, up.avPauseMs, up.times.data(), static_cast<int>(up.times.size()));
    }
    // Quality metrics are optional even for a valid direction, so they have their own check.
    if (down.quality) ReportDownloadQualityResults(report, *down.quality);
    if (up.quality) ReportUploadQualityResults(report, *up.quality);
    int reportId = -1;
    int status = SendQualityTestReport(report, target.c_str(), nullptr, &reportId);
    ReleaseQualityTestReport(report);
    return status;
}

// Returns 1 only when the report was answered with a 2xx status; a null task, a disabled test, a
// stop, no valid result or a failed send all give 0.
int DoTcpSpeedTest(TestDefinition* task, const std::atomic<bool>* stop) {
    if (!task || !(task->flags & def::kSpeedOn)) return 0;
    SpeedDirectionResult down, up;
    if (task->flags & def::kSpeedDown) RunTcpSpeedTest(task, kSpeedDownload, stop, &down);
    // Checked between the directions so that a stop during the download does not start an upload.
    if ((task->flags & def::kSpeedUp) && !TaskStopAsked(stop)) RunTcpSpeedTest(task, kSpeedUpload, stop, &up);
    if (TaskStopAsked(stop)) {
        AuditLog("Speed test stopped: no report\n");
        return 0;
    }
    if (!down.valid && !up.valid) return 0;
    SpeedRttSummary rtt = ConsolidateRttResults(down, up);
    int status = SendTcpSpeedReport(task, down, up, rtt);
    // Runs whatever the send returned, so the session keeps the measured figures even when the
    // report did not get through.
    HBRAUpdateSummaryResults(SpeedSummary(down, up, rtt));
    return status >= 200 && status < 300 ? 1 : 0;
}

}  // namespace Trevanta

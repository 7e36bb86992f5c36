#pragma once
// A task's TCP speed test: download and then upload against the session's latched test server,
// as the task's definition asks, then one quality report with both directions and the round
// trips of both, and the session summary updated. Runs on the calling (session or group)
// thread; each direction's test is a record of the speed test API, polled until it ends or the
// stop byte is raised. A stopped run sends no report.

#include <atomic>
#include <optional>
#include <vector>

#include "testlib/data_time.h"
#include "testlib/handle_registry.h"
#include "testlib/quality_metrics.h"
#include "testlib/test_definition.h"

namespace Trevanta {

// What one direction measured (valid only when the test completed).
struct SpeedDirectionResult {
    bool ran = false;
    bool valid = false;
    int kbps = 0, qosX10 = -10, lineKbps = 0, maxPauseMs = -1, avPauseMs = -1;
    bool http = false;
    std::vector<DataTime> times;
    int rttCount = 0, rttMin = -1, rttMean = -1, rttMax = -1;
    // The server's TCP counters and event lists, when it reported them (an MTU above 0).
    std::optional<QualityMetrics> quality;
};

// The steps of one direction (`direction`: kSpeedDownload or kSpeedUpload), on the calling thread.
// Creates the direction's test against the task's latched test server, configured from the task,
// and starts it under the session's ticket; null (logged) when it could not start.
TestHandle StartTcpSpeedTest(TestDefinition* task, int direction);
// Still initialising, testing or reporting; false for a bad handle.
bool IsTcpSpeedTestRunning(TestHandle h);
// Ended with results (complete, not failed or stopped).
bool IsTcpSpeedTestComplete(TestHandle h);
// Starts the test, polls it until it ends (a raised stop stops it within one slice), latches
// its results when complete and deletes it. `out->ran` is set either way.
void RunTcpSpeedTest(TestDefinition* task, int direction, const std::atomic<bool>* stop, SpeedDirectionResult* out);
// Copies a completed speed test's results out of its record `h` into `out` (valid set when the
// test has a result); `out->quality` only when the server reported its TCP counters.
void LatchTcpSpeedTestResult(TestHandle h, SpeedDirectionResult* out);
// The round-trip samples of the test (count, minimum, mean, maximum) into `out`.
void GetRoundTripTime(TestHandle h, SpeedDirectionResult* out);

// The round trips of both directions: minimum of the minima, maximum of the maxima, mean over
// all samples, route speed from the minimum (-1 below 1 ms).
struct SpeedRttSummary {
    int minimum = -1, mean = -1, maximum = -1, routeSpeed = -1;
};
SpeedRttSummary ConsolidateRttResults(const SpeedDirectionResult& down, const SpeedDirectionResult& up);

struct SummaryResults;
// The session summary of a run (speeds in whole bit/s, concurrency and forced idle from the route speed).
SummaryResults SpeedSummary(const SpeedDirectionResult& down, const SpeedDirectionResult& up,
                            const SpeedRttSummary& rtt);

// The quality report of a run to the task's latched test server; the HTTP status (0: none).
int SendTcpSpeedReport(TestDefinition* task, const SpeedDirectionResult& down, const SpeedDirectionResult& up,
                       const SpeedRttSummary& rtt);

// The task runner: 1 when a report was sent, 0 otherwise (speed off, stopped, nothing valid, or
// the post failed).
int DoTcpSpeedTest(TestDefinition* task, const std::atomic<bool>* stop);

}  // namespace Trevanta

#pragma once
// A task's UDP capacity test: downstream and then upstream against the session's latched test
// server, as the task's definition asks, then one "capacity" report with both directions. Runs
// on the calling (session or group) thread; each direction is a record of the UDP capacity API,
// polled until it ends or the stop byte is raised. The downstream run is followed by the task's
// "uploadwait" pause, the upstream run by 2 s for the server to let the stream go. A stopped run
// sends no report.

#include <atomic>
#include <cstdint>
#include <vector>

#include "testlib/data_time.h"
#include "testlib/handle_registry.h"
#include "testlib/test_definition.h"

namespace Trevanta {

// What one direction measured (valid only when the test completed).
struct CapacityDirectionResult {
    bool ran = false;
    bool valid = false;
    int kbps = 0, qosX10 = -1, packets = 0, packetSize = 0;
    std::vector<DataTime> times;
    std::vector<uint32_t> targets, achieved, losses;
};

// The initial rate the task gives a direction: its bandwidth setting (kbyte/s) in kbit/s, held
// within an int and never below 0.
int CapacityTaskInitialKbps(int kbytesPerSecond);

// The steps of one direction (`direction`: kCapDirectionDownstream or kCapDirectionUpstream), on
// the calling thread. Creates the direction's test against the task's latched test server,
// configured from the task, and starts it; null (logged) when it could not start.
TestHandle StartUdpCapacityTest(TestDefinition* task, int direction);
// Still initialising, testing or reporting; false for a bad handle.
bool IsUdpCapTestRunning(TestHandle h);
// Ended with results (complete, not failed or stopped).
bool IsUdpCapTestComplete(TestHandle h);
// Copies a completed test's results into `out` (valid set when it has a result).
void LatchCapacityTestResult(TestHandle h, CapacityDirectionResult* out);
// Starts the test, polls it until it ends (a raised stop stops it), latches its results when
// complete and deletes it. `out->ran` is set either way.
void RunUdpCapTest(TestDefinition* task, int direction, const std::atomic<bool>* stop, CapacityDirectionResult* out);
// The "capacity" report of both directions to the task's latched test server; the HTTP status
// (0: none).
int SendUdpCapacityReport(TestDefinition* task, const CapacityDirectionResult& down, const CapacityDirectionResult& up);

// The task runner: 1 when a report was sent, 0 otherwise (capacity off, no direction on,
// stopped, or the post failed).
int DoUdpCapacityTest(TestDefinition* task, const std::atomic<bool>* stop);

}  // namespace Trevanta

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

// The task runner: 1 when a report was sent, 0 otherwise (capacity off, no direction on,
// stopped, or the post failed).
int DoUdpCapacityTest(TestDefinition* task, const std::atomic<bool>* stop);

}  // namespace Trevanta

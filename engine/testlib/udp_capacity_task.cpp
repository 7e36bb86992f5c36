/*
 * Runs a task's capacity test one direction after the other and posts a single report for both.
 * Each direction goes through create, configure, start, wait, latch and delete, and leaves its
 * figures in its own CapacityDirectionResult. The directions cannot overlap, because the capacity
 * API holds one record at a time and the first must be deleted before the second can be created.
 * The stop flag is looked at during and between these steps, and once raised it suppresses the
 * report.
 */
#include "testlib/udp_capacity_task.h"

#include <algorithm>
#include <climits>
#include <string>

#include "testlib/audit_log.h"
#include "testlib/capacity_report.h"
#include "testlib/task_servers.h"
#include "testlib/task_test_wait.h"
#include "testlib/test_errors.h"
#include "testlib/udp_capacity_test.h"

namespace Trevanta {

namespace udp_capacity_task {

// Time the server is given after an upstream run before the report goes out.
constexpr int kCapacityAfterUploadMs = 2000;

// One direction's figures and per-stream detail in the report (a direction without valid
// results is left out: the report then says it has no capacity).
void ReportCapacityDirection(TestHandle report, int direction, const CapacityDirectionResult& r) {
    if (!r.valid) return;
    const int count = static_cast<int>(r.times.size());
    if (direction == kCapDirectionDownstream) {
        ReportDownstreamCapacityResults(report, r.kbps, r.qosX10, -1, -1, r.packets, r.packetSize, r.times.data(),
                                        count);
    } else {
        ReportUpstreamCapacityResults(report, r.kbps, r.qosX10, -1, -1, r.packets, r.packetSize, r.times.data(),
                                      count);
    }
    ReportCapacityDetail(report, direction, r.targets.data(), r.achieved.data(), r.losses.data(),
                         static_cast<int>(r.targets.size()));
}

}  // namespace udp_capacity_task

TestHandle StartUdpCapacityTest(TestDefinition* task, int direction) {
    const CapacitySpec& c = task->capacity;
    const bool down = direction == kCapDirectionDownstream;
    std::string server = TaskServerHostAndPort(GetLatchedTestServer(&task->servers));
    TestHandle h = nullptr;
    const int initial = CapacityTaskInitialKbps(down ? c.initialBandwidth : c.initialUploadBandwidth);
    int code = UDPCapacityTestInit(direction, &h, server.c_str(), c.packetSize, initial, 0, 0, 1);
    // Init leaves the handle null on failure, so there is nothing to delete here.
    if (code != kTestOk) {
        AuditLog("Capacity test could not start (%d)\n", code);
        return nullptr;
    }
    // Settings go in before the start. Zero or negative values here, and a final test time outside
    // 501..29999 ms, leave the record's defaults in place.
    UDPCapacityTestSetLossConfirmation(h, c.confirmations, c.lossWait, c.significantLossX100, c.noLossX100);
    UDPCapacityTestSetOverrunPercent(h, c.overrun);
    UDPCapacityTestSetFinalTestMs(h, c.testTime);
    if (UDPCapacityTestStart(h, false) != kTestOk) {
        // Without this the record would keep the only slot and the next Init would return
        // kTestBusy.
        UDPCapacityTestDelete(h);
        return nullptr;
    }
    return h;
}

bool IsUdpCapTestRunning(TestHandle h) { return TaskTestRunning(UDPCapacityTestGetStatus, h); }

bool IsUdpCapTestComplete(TestHandle h) { return TaskTestComplete(UDPCapacityTestGetStatus, h); }

void LatchCapacityTestResult(TestHandle h, CapacityDirectionResult* out) {
    // This first getter is the gate: unless it succeeds, `out` stays invalid and the report leaves
    // the direction out.
    if (UDPCapacityTestGetLastResult(h, &out->kbps, &out->qosX10, nullptr, nullptr) != kTestOk) return;
    out->valid = true;
    UDPCapacityTestGetDataTimes(h, &out->packets, &out->times);
    UDPCapacityTestGetPacketSize(h, &out->packetSize);
    int count = 0;
    UDPCapacityTestGetTestDetail(h, &out->targets, &out->achieved, &out->losses, &count);
}

void RunUdpCapTest(TestDefinition* task, int direction, const std::atomic<bool>* stop, CapacityDirectionResult* out) {
    // Set before the start, so a direction that could not start still counts as attempted and a
    // report still goes out, without its capacity.
    out->ran = true;
    TestHandle h = StartUdpCapacityTest(task, direction);
    if (!h) return;
    if (!WaitTaskTestEnded([h] { return IsUdpCapTestRunning(h); }, stop)) {
        UDPCapacityTestStop(h);
    } else if (IsUdpCapTestComplete(h)) {
        LatchCapacityTestResult(h, out);
    }
    // Reached on both the stopped and the ended path; it frees the slot for the other direction.
    UDPCapacityTestDelete(h);
}

int SendUdpCapacityReport(TestDefinition* task, const CapacityDirectionResult& down,
                          const CapacityDirectionResult& up) {
    ServerRecord server = GetLatchedTestServer(&task->servers);
    std::string target = TaskServerHostAndPort(server);
    TestHandle report = nullptr;
    if (NewCapacityTestReport(&report) != kTestOk) return 0;
    ReportCapacityTestTarget(report, target.c_str());
    ReportCapacityTestSpecId(report, task->testSpecId);
    udp_capacity_task::ReportCapacityDirection(report, kCapDirectionDownstream, down);
    udp_capacity_task::ReportCapacityDirection(report, kCapDirectionUpstream, up);
    int reportId = -1;
    int status = SendCapacityTestReport(report, server, nullptr, &reportId);
    ReleaseCapacityTestReport(report);
    return status;
}

// Multiplies in 64 bits before clamping: 12500 kbyte/s gives 100000 kbit/s, while 300000000 would
// give 2400000000 and is held at INT_MAX.
int CapacityTaskInitialKbps(int kbytesPerSecond) {
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(kbytesPerSecond) * 8, 0, INT_MAX));
}

int DoUdpCapacityTest(TestDefinition* task, const std::atomic<bool>* stop) {
    if (!task || !(task->flags & def::kCapacityOn)) return 0;
    CapacityDirectionResult down, up;
    if (task->flags & def::kCapacityDown) {
        RunUdpCapTest(task, kCapDirectionDownstream, stop, &down);
        // The pause follows even a downstream run that failed.
        TaskPause(task->capacity.uploadWait, stop);
    }
    // The flag is read again here because it may have been raised during the downstream run or the
    // pause.
    if ((task->flags & def::kCapacityUp) && !TaskStopAsked(stop)) {
        RunUdpCapTest(task, kCapDirectionUpstream, stop, &up);
        TaskPause(udp_capacity_task::kCapacityAfterUploadMs, stop);
    }
    // A stop raised as late as the last pause still discards figures already latched.
    if (TaskStopAsked(stop)) {
        AuditLog("Capacity test stopped: no report\n");
        return 0;
    }
    // Happens when the capacity flag is on but neither direction flag is.
    if (!down.ran && !up.ran) return 0;
    int status = SendUdpCapacityReport(task, down, up);
    // Any 2xx status counts as sent; 0, meaning no report or no answer, does not.
    return status >= 200 && status < 300 ? 1 : 0;
}

}  // namespace Trevanta

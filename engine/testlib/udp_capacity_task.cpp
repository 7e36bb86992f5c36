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

void RunCapacityDirection(TestDefinition* task, int direction, const std::atomic<bool>* stop,
                          CapacityDirectionResult* out) {
    out->ran = true;
    const CapacitySpec& c = task->capacity;
    const bool down = direction == kCapDirectionDownstream;
    std::string server = TaskServerHostAndPort(GetLatchedTestServer(&task->servers));
    TestHandle h = nullptr;
    const int initial = CapacityTaskInitialKbps(down ? c.initialBandwidth : c.initialUploadBandwidth);
    int code = UDPCapacityTestInit(direction, &h, server.c_str(), c.packetSize, initial, 0, 0, 1);
    if (code != kTestOk) {
        AuditLog("Capacity test could not start (%d)\n", code);
        return;
    }
    UDPCapacityTestSetLossConfirmation(h, c.confirmations, c.lossWait, c.significantLossX100, c.noLossX100);
    UDPCapacityTestSetOverrunPercent(h, c.overrun);
    UDPCapacityTestSetFinalTestMs(h, c.testTime);
    if (UDPCapacityTestStart(h, false) == kTestOk) {
        if (!WaitTaskTestEnded([h](int* status) { UDPCapacityTestGetStatus(h, status); }, stop)) {
            UDPCapacityTestStop(h);
        } else if (UDPCapacityTestGetLastResult(h, &out->kbps, &out->qosX10, nullptr, nullptr) == kTestOk) {
            out->valid = true;
            UDPCapacityTestGetDataTimes(h, &out->packets, &out->times);
            UDPCapacityTestGetPacketSize(h, &out->packetSize);
            int count = 0;
            UDPCapacityTestGetTestDetail(h, &out->targets, &out->achieved, &out->losses, &count);
        }
    }
    UDPCapacityTestDelete(h);
}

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

int CapacityTaskInitialKbps(int kbytesPerSecond) {
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(kbytesPerSecond) * 8, 0, INT_MAX));
}

int DoUdpCapacityTest(TestDefinition* task, const std::atomic<bool>* stop) {
    if (!task || !(task->flags & def::kCapacityOn)) return 0;
    CapacityDirectionResult down, up;
    if (task->flags & def::kCapacityDown) {
        udp_capacity_task::RunCapacityDirection(task, kCapDirectionDownstream, stop, &down);
        TaskPause(task->capacity.uploadWait, stop);
    }
    if ((task->flags & def::kCapacityUp) && !TaskStopAsked(stop)) {
        udp_capacity_task::RunCapacityDirection(task, kCapDirectionUpstream, stop, &up);
        TaskPause(udp_capacity_task::kCapacityAfterUploadMs, stop);
    }
    if (TaskStopAsked(stop)) {
        AuditLog("Capacity test stopped: no report\n");
        return 0;
    }
    if (!down.ran && !up.ran) return 0;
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
    return status >= 200 && status < 300 ? 1 : 0;
}

}  // namespace Trevanta

/*
 * Breaks long waits into sleeps of at most 100 ms and reads the stop byte between them. The status
 * checks go through a getter passed in, so one pair serves every API with that signature.
 */
#include "testlib/task_test_wait.h"

#include "testlib/run_clock.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace task_test_wait {
constexpr uint32_t kTaskPollMs = 1000;
constexpr uint32_t kTaskStopSliceMs = 100;
}  // namespace task_test_wait

bool TaskStopAsked(const std::atomic<bool>* stop) { return stop && stop->load(); }

std::string TaskServerHostAndPort(const ServerRecord& server) {
    return ServerHost(server) + ":" + std::to_string(server.port);
}

bool TaskPause(int ms, const std::atomic<bool>* stop) {
    const uint32_t start = GetMsTicks();
    while (!TaskStopAsked(stop) && ms > 0 && TicksSince(start) < static_cast<uint32_t>(ms)) {
        // If the clock passes `ms` between the loop's check and this line, the subtraction wraps
        // to a huge value; the slice cap then holds the extra sleep to 100 ms.
        uint32_t left = static_cast<uint32_t>(ms) - TicksSince(start);
        Suspend(static_cast<int>(left < task_test_wait::kTaskStopSliceMs ? left : task_test_wait::kTaskStopSliceMs));
    }
    return !TaskStopAsked(stop);
}

bool WaitTaskTestEnded(const std::function<bool()>& running, const std::atomic<bool>* stop) {
    bool stillRunning = true;
    uint32_t lastPoll = GetMsTicks();
    while (stillRunning && !TaskStopAsked(stop)) {
        Suspend(static_cast<int>(task_test_wait::kTaskStopSliceMs));
        if (TicksSince(lastPoll) < task_test_wait::kTaskPollMs) continue;
        lastPoll = GetMsTicks();
        stillRunning = running();
    }
    return !TaskStopAsked(stop);
}

bool TaskTestRunning(TaskTestStatusGetter getStatus, TestHandle h) {
    int status = 0;
    // The range check needs the running statuses numbered in sequence. A failed read counts as not
    // running, so it ends a wait built on this check.
    return getStatus(h, &status) == kTestOk && status >= kStatusInitialising && status <= kStatusReporting;
}

bool TaskTestComplete(TaskTestStatusGetter getStatus, TestHandle h) {
    int status = 0;
    return getStatus(h, &status) == kTestOk && status == kStatusComplete;
}

}  // namespace Trevanta

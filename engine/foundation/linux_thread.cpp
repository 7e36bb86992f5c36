/*
 * Runs a function on a detached std::thread and follows it through one atomic flag, which Start
 * raises and the new thread lowers once the function returns. Wait polls that flag between sleeps,
 * and the sleeps go through the current clock.
 */
#include "foundation/linux_thread.h"

#include <cstdint>
#include <system_error>
#include <thread>

#include "foundation/clock.h"

namespace QV {

int Thread::Sleep(int ms) {
    // 64-bit all the way: the engine's clock takes milliseconds, so nothing overflows.
    CurrentClock().SleepMs(ms > 0 ? static_cast<int64_t>(ms) : 0);
    return 0;
}

LinuxThread::LinuxThread() : state_(std::make_shared<State>()) {}

LinuxThread::~LinuxThread() = default;

bool LinuxThread::IsRunning() const { return state_->running.load(std::memory_order_acquire); }

int LinuxThread::Start(int (*fn)(void*), void* arg) {
    // Two threads on one object would clear each other's running flag.
    bool expected = false;
    if (!state_->running.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return kStillRunning;
    fn_ = fn;
    arg_ = arg;
    try {
        std::thread t([state = state_, fn, arg] {
            if (fn) fn(arg);
            state->running.store(false, std::memory_order_release);
        });
        t.detach();
    } catch (const std::system_error&) {
        // No thread exists to lower the flag, so without this every later Start would return
        // kStillRunning.
        state_->running.store(false, std::memory_order_release);
        return kCannotCreate;
    }
    return 0;
}

QVRESULT LinuxThread::Wait(int timeoutMs) {
    // Time is counted in sleeps, not read from a clock: with timeoutMs 1000 the checks at 0, 500
    // and 1000 pass and the one at 1500 times out. A negative time-out polls until the function
    // has returned.
    for (int64_t elapsed = 0;; elapsed += 500) {
        if (!IsRunning()) return QV_THREAD_NOT_RUNNING;
        if (timeoutMs >= 0 && elapsed > timeoutMs) return QV_THREAD_WAIT_TIMEOUT;
        Thread::Sleep(500);
    }
}

}  // namespace QV

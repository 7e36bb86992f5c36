/*
 * Keeps a count under a mutex and lets waiters sleep on a condition variable until it is above
 * zero. Post raises the count and wakes one waiter; Wait takes one off before it returns QV_OK,
 * and its failure returns leave the count as it was.
 */
#include "foundation/linux_semaphore.h"

#include <chrono>
#include <cstdint>

#include "foundation/clock.h"

namespace QV {

namespace {
// How often a waiter re-reads a test clock; short enough that scaled time-outs stay sharp.
constexpr std::chrono::milliseconds kTestClockSlice{2};
}  // namespace

bool LinuxSemaphore::Init(int initialCount) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ = initialCount > 0 ? initialCount : 0;
    return true;
}

bool LinuxSemaphore::Post(int /*count*/) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ++count_;
    }
    // Notified after the lock is released, so the woken thread need not block again on a mutex
    // still held here.
    cv_.notify_one();
    return true;
}

QVRESULT LinuxSemaphore::Wait(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    auto available = [this] { return count_ > 0; };

    if (timeoutMs == 0) {
        // An empty poll gives QV_E_FAIL; QV_E_TIMEOUT comes only from waits with a positive
        // time-out.
        if (!available()) return QV_E_FAIL;
    } else if (timeoutMs < 0) {
        cv_.wait(lock, available);
    } else {
        Clock& clock = CurrentClock();
        if (&clock == &SystemClock()) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            if (!cv_.wait_until(lock, deadline, available)) return QV_E_TIMEOUT;
        } else {
            const int64_t deadline = clock.NowSteadyMs() + timeoutMs;
            while (!available()) {
                if (clock.NowSteadyMs() >= deadline) return QV_E_TIMEOUT;
                cv_.wait_for(lock, kTestClockSlice);
            }
        }
    }
    --count_;
    return QV_OK;
}

}  // namespace QV

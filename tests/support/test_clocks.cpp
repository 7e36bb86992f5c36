/*
 * Implements clocks whose time a test controls, skips or speeds up. The manual clock keeps its
 * time, read count and wake times under one mutex, with one condition variable serving both
 * sleepers and the test's waits. The other two derive their time from the system clock, one by
 * adding an offset, the other by multiplying elapsed time.
 */
#include "support/test_clocks.h"

#include <chrono>
#include <iterator>

namespace QVTest {

int64_t ManualClock::NowSteadyMs() {
    std::lock_guard<std::mutex> lock(mu_);
    ++reads_;
    if (readWaiters_ > 0) cv_.notify_all();
    return now_;
}

int64_t ManualClock::NowWallMs() {
    std::lock_guard<std::mutex> lock(mu_);
    return wall0_ + now_;
}

void ManualClock::SleepMs(int64_t ms) {
    // The hook runs before the wake time is computed: at 100, a hook that advances 30 makes
    // SleepMs(50) wake at 180.
    if (const auto hook = BeforeSleep()) hook();
    std::unique_lock<std::mutex> lock(mu_);
    if (ms <= 0) return;
    SleepUntilLocked(lock, now_ + ms);
}

void ManualClock::SleepUntilMs(int64_t steadyMs) {
    if (const auto hook = BeforeSleep()) hook();
    std::unique_lock<std::mutex> lock(mu_);
    if (steadyMs <= now_) return;
    SleepUntilLocked(lock, steadyMs);
}

void ManualClock::SleepUntilLocked(std::unique_lock<std::mutex>& lock, int64_t until) {
    // Equal wake times are separate entries, and erasing by iterator removes only this thread's.
    const auto deadline = deadlines_.insert(until);
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= until; });
    deadlines_.erase(deadline);
}

void ManualClock::SetBeforeSleep(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    beforeSleep_ = std::move(hook);
}

std::function<void()> ManualClock::BeforeSleep() {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the hook is called without the lock and may use the clock itself.
    return beforeSleep_;
}

bool ManualClock::WaitForReads(int64_t n, int64_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    ++readWaiters_;
    const bool read = cv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return reads_ >= n; });
    --readWaiters_;
    return read;
}

void ManualClock::Advance(int64_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += ms;
    cv_.notify_all();
}

int ManualClock::Sleepers() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(deadlines_.size());
}

bool ManualClock::WaitForSleepers(int n, int64_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return static_cast<int>(deadlines_.size()) >= n; });
}

bool ManualClock::WaitForBlockedSleepers(const std::function<int()>& threads, int64_t realTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
    for (;;) {
        const int n = threads();  // outside the lock: it may take locks of its own
        std::unique_lock<std::mutex> lock(mu_);
        // Counts only wake times after now: at 100, of 80, 100 and 150 just the last counts.
        if (std::distance(deadlines_.upper_bound(now_), deadlines_.end()) >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

int64_t SkippingClock::NowSteadyMs() { return QV::SystemClock().NowSteadyMs() + skippedMs_.load(); }

int64_t SkippingClock::NowWallMs() { return QV::SystemClock().NowWallMs() + skippedMs_.load(); }

void SkippingClock::SleepMs(int64_t ms) {
    if (!skipPauses_) {
        QV::SystemClock().SleepMs(ms);
    } else if (ms > 0) {
        skippedMs_ += ms;
    }
}

int64_t ScaledClock::NowSteadyMs() { return steady0_ + (QV::SystemClock().NowSteadyMs() - steady0_) * factor_; }

// Elapsed time comes from the steady reading here too, so both scaled times advance together.
int64_t ScaledClock::NowWallMs() { return wall0_ + (QV::SystemClock().NowSteadyMs() - steady0_) * factor_; }

void ScaledClock::SleepMs(int64_t ms) {
    if (ms <= 0) return;
    // Rounds up so a short pause does not become zero: with factor 1000, 1 ms gives 1 and 1500 ms
    // gives 2.
    QV::SystemClock().SleepMs((ms + factor_ - 1) / factor_);
}

}  // namespace QVTest

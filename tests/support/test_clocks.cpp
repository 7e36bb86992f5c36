#include "support/test_clocks.h"

#include <chrono>

namespace QVTest {

int64_t ManualClock::NowSteadyMs() {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
}

int64_t ManualClock::NowWallMs() {
    std::lock_guard<std::mutex> lock(mu_);
    return wall0_ + now_;
}

void ManualClock::SleepMs(int64_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    if (ms <= 0) return;
    const int64_t until = now_ + ms;
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return now_ >= until; });
    --sleepers_;
}

void ManualClock::Advance(int64_t ms) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += ms;
    cv_.notify_all();
}

int ManualClock::Sleepers() {
    std::lock_guard<std::mutex> lock(mu_);
    return sleepers_;
}

bool ManualClock::WaitForSleepers(int n, int64_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return sleepers_ >= n; });
}

int64_t SkippingClock::NowSteadyMs() { return QV::SystemClock().NowSteadyMs() + skippedMs_.load(); }

int64_t SkippingClock::NowWallMs() { return QV::SystemClock().NowWallMs() + skippedMs_.load(); }

void SkippingClock::SleepMs(int64_t ms) {
    if (ms > 0) skippedMs_ += ms;
}

int64_t ScaledClock::NowSteadyMs() { return steady0_ + (QV::SystemClock().NowSteadyMs() - steady0_) * factor_; }

int64_t ScaledClock::NowWallMs() { return wall0_ + (QV::SystemClock().NowSteadyMs() - steady0_) * factor_; }

void ScaledClock::SleepMs(int64_t ms) {
    if (ms <= 0) return;
    QV::SystemClock().SleepMs((ms + factor_ - 1) / factor_);
}

}  // namespace QVTest

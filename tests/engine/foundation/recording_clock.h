#pragma once
// A test clock that records every sleep instead of taking it: each SleepMs is noted (and
// handed to an optional hook on the sleeping thread), then yields for one real millisecond
// so polling loops neither spin nor wait. Shows exactly how often and how long code sleeps.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/clock.h"

namespace QVTest {

class RecordingClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override {
        std::lock_guard<std::mutex> lock(mu_);
        return slept_;
    }
    int64_t NowWallMs() override { return NowSteadyMs(); }
    void SleepMs(int64_t ms) override {
        std::function<void(int64_t)> hook;
        {
            std::lock_guard<std::mutex> lock(mu_);
            sleeps_.push_back(ms);
            slept_ += ms > 0 ? ms : 0;
            hook = hook_;
        }
        if (hook) hook(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Called on the sleeping thread before each recorded sleep. Set before the code runs.
    void SetHook(std::function<void(int64_t)> hook) {
        std::lock_guard<std::mutex> lock(mu_);
        hook_ = std::move(hook);
    }
    std::vector<int64_t> Sleeps() {
        std::lock_guard<std::mutex> lock(mu_);
        return sleeps_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        sleeps_.clear();
    }

private:
    std::mutex mu_;
    std::vector<int64_t> sleeps_;            // guarded by mu_
    int64_t slept_ = 0;                      // guarded by mu_
    std::function<void(int64_t)> hook_;      // guarded by mu_
};

}  // namespace QVTest

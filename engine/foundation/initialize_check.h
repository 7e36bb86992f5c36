#pragma once
// A plain "initialised" flag that owners inherit and set during their start-up and shutdown.

#include <atomic>

namespace QV {

// Safe from any thread: the flag is atomic, so other threads may ask IsInitialized() while the
// owner starts or stops. It orders nothing else: state the flag announces needs its own lock.
class InitializeCheck {
public:
    InitializeCheck() = default;

    void SetInitialized() { initialized_.store(true, std::memory_order_release); }
    void SetUninitialized() { initialized_.store(false, std::memory_order_release); }
    bool IsInitialized() const { return initialized_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> initialized_{false};
};

}  // namespace QV

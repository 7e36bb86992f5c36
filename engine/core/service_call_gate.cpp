/*
 * Counts the calls in flight under one lock and lets a shutdown close the gate, then cancel and
 * wait until the count is zero.
 */
#include "core/service_call_gate.h"

#include <chrono>

namespace Tamsel {

namespace {

// How often a cancel is repeated while calls are still in flight during a shutdown.
constexpr std::chrono::milliseconds kRecancelInterval{20};

}  // namespace

void ServiceCallGate::Open() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
}

bool ServiceCallGate::Enter() {
    std::lock_guard<std::mutex> lock(lock_);
    if (!open_) {
        return false;
    }
    ++inFlight_;
    return true;
}

void ServiceCallGate::Leave() {
    std::lock_guard<std::mutex> lock(lock_);
    if (--inFlight_ == 0) {
        idle_.notify_all();
    }
}

void ServiceCallGate::CloseAndDrain(std::function<void()> const& cancel) {
    std::unique_lock<std::mutex> lock(lock_);
    open_ = false;
    while (inFlight_ > 0) {
        // Released so that calls can leave while the cancel runs, and so that the cancel may
        // itself use the gate.
        lock.unlock();
        if (cancel) {
            cancel();
        }
        lock.lock();
        // Returns early once the last call leaves; otherwise the loop cancels again after the
        // interval.
        idle_.wait_for(lock, kRecancelInterval, [this] { return inFlight_ == 0; });
    }
}

}  // namespace Tamsel

/*
 * Reads time from the standard library's steady and system clocks, and keeps one process-wide
 * pointer through which another clock can take their place. A null pointer stands for the real
 * clock, so nothing has to be installed at start-up.
 */
#include "foundation/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace QV {
namespace {

class RealClock final : public Clock {
public:
    int64_t NowSteadyMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    int64_t NowWallMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    void SleepMs(int64_t ms) override {
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

std::atomic<Clock*> g_current{nullptr};

}  // namespace

Clock& SystemClock() {
    static RealClock* clock = new RealClock();  // never destroyed: threads may still read it at exit
    return *clock;
}

Clock& CurrentClock() {
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : SystemClock();
}

// The release store pairs with the acquire load in CurrentClock: a thread that sees the new
// pointer also sees the clock object as it was built before the call.
void SetCurrentClock(Clock* clock) { g_current.store(clock, std::memory_order_release); }

}  // namespace QV

#pragma once
// The engine's one time source. Only SystemClock reads the real clocks; everything that
// waits or measures time (thread sleeps, script time limits, check periods, scan timers,
// connect budgets) goes through CurrentClock(), so tests can install a faster or manual clock.

#include <cstdint>

namespace QV {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds from an arbitrary origin; never jumps.
    virtual int64_t NowSteadyMs() = 0;
    // Wall-clock milliseconds since 1970-01-01 UTC.
    virtual int64_t NowWallMs() = 0;
    // Blocks the calling thread for `ms` milliseconds of this clock's time (negative: 0).
    virtual void SleepMs(int64_t ms) = 0;
    // Blocks the calling thread until NowSteadyMs() reaches `steadyMs` (at once when it has).
    // The form for a wait towards a time computed from an earlier reading: it ends there however
    // far the clock moved between that reading and this call. A clock that moves only when told
    // (a test's) would otherwise count the rest from where it moved to, and wait past the time.
    virtual void SleepUntilMs(int64_t steadyMs) { SleepMs(steadyMs - NowSteadyMs()); }
    // This clock's milliseconds in `realNs` nanoseconds of real time: the age of something the
    // kernel dated (a datagram's arrival stamp) moved onto this clock. Real speed unless a clock
    // runs faster or stands still.
    virtual int64_t MsFromRealNs(int64_t realNs) { return realNs / 1000000; }
};

// The real clocks. Safe from any thread.
Clock& SystemClock();

// The clock the engine uses. Safe from any thread; returns SystemClock() unless a test
// installed another one.
Clock& CurrentClock();

// Installs `clock` as the engine's clock (nullptr restores SystemClock()). For tests and
// tools only; the caller keeps ownership and must keep it alive until it is replaced.
void SetCurrentClock(Clock* clock);

}  // namespace QV

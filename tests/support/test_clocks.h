#pragma once
// Clocks for tests: a manual clock that only moves when the test says so, a stepping clock that
// each sleeper moves forward itself, a skipping clock (real time, pauses skipped), and a scaled
// clock that runs long waits (minutes) in milliseconds of real time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

#include "foundation/clock.h"

namespace QVTest {

// Time stands still until Advance(); SleepMs blocks until enough time was advanced, counted from
// the time at the call, and SleepUntilMs until the time it names. Safe from any thread.
class ManualClock final : public QV::Clock {
public:
    explicit ManualClock(int64_t startWallMs = 1700000000000) : wall0_(startWallMs) {}
    int64_t NowSteadyMs() override;
    int64_t NowWallMs() override;
    void SleepMs(int64_t ms) override;
    void SleepUntilMs(int64_t steadyMs) override;
    int64_t MsFromRealNs(int64_t) override { return 0; }
    void Advance(int64_t ms);
    // Runs `hook` on the sleeper's thread at the start of every SleepMs and SleepUntilMs, before
    // the wake time is settled and without the clock's lock (it may Advance): a test places a
    // move of the clock between a caller's reading and its wait. Set it while nothing sleeps.
    void SetBeforeSleep(std::function<void()> hook);
    // Waits (in real time, up to `realTimeoutMs`) until the steady time was read at least `n`
    // times: a thread that takes its deadline from the clock has taken it. True when it was.
    bool WaitForReads(int64_t n, int64_t realTimeoutMs = 5000);
    // Number of threads currently blocked in SleepMs.
    int Sleepers();
    // Waits (in real time, up to `realTimeoutMs`) until at least `n` threads sleep; true when they do.
    bool WaitForSleepers(int n, int64_t realTimeoutMs = 5000);
    // Waits (in real time, up to `realTimeoutMs`) until at least `threads()` threads sleep towards
    // a time still ahead: a sleeper that the last Advance woke but that has not run yet does not
    // count, so when this holds for every thread of the code under test, none of them is between
    // two sleeps and the clock may move on without running ahead of their work. `threads` is asked
    // again every millisecond (threads come and go meanwhile). True when they do.
    bool WaitForBlockedSleepers(const std::function<int()>& threads, int64_t realTimeoutMs);

private:
    void SleepUntilLocked(std::unique_lock<std::mutex>& lock, int64_t until);
    std::function<void()> BeforeSleep();

    std::mutex mu_;
    std::condition_variable cv_;
    int64_t now_ = 0;       // guarded by mu_
    int64_t reads_ = 0;     // guarded by mu_
    int readWaiters_ = 0;   // threads in WaitForReads; guarded by mu_
    std::function<void()> beforeSleep_;  // guarded by mu_
    std::multiset<int64_t> deadlines_;  // each sleeping thread's wake time; guarded by mu_
    const int64_t wall0_;
};

// Virtual time that a sleeper moves forward itself: a pause of n ms returns at once, n ms later,
// so a polling loop runs deterministically on one thread. Counts the pauses. Safe from any
// thread.
class SteppingClock final : public QV::Clock {
public:
    explicit SteppingClock(int64_t startWallMs = 1700000000000) : wall0_(startWallMs) {}
    int64_t NowSteadyMs() override { return now_.load(); }
    int64_t NowWallMs() override { return wall0_ + now_.load(); }
    void SleepMs(int64_t ms) override {
        ++sleeps;
        if (ms > 0) now_ += ms;
    }
    void SleepUntilMs(int64_t steadyMs) override {
        ++sleeps;
        int64_t now = now_.load();
        while (now < steadyMs && !now_.compare_exchange_weak(now, steadyMs)) {
        }
    }
    int64_t MsFromRealNs(int64_t) override { return 0; }

    std::atomic<int> sleeps{0};  // pauses so far; the test may reset it

private:
    std::atomic<int64_t> now_{0};
    const int64_t wall0_;
};

// Real time plus every pause taken: SleepMs returns at once and moves the clock on by its
// length, while waits on sockets and time-outs run in real time. A run's schedule of pauses
// passes at once, yet an answer or a reply a busy machine delays still has its full time-out
// (a scaled clock shrinks those too). Suits one thread that pauses; a thread that polls with
// pauses while another works would race the time ahead. Safe from any thread.
// With `skipPauses` false, pauses take their real time and only Skip moves the clock on: real
// time for servers that poll, with a jump where the test wants a long idle span passed at once.
class SkippingClock final : public QV::Clock {
public:
    explicit SkippingClock(bool skipPauses = true) : skipPauses_(skipPauses) {}
    int64_t NowSteadyMs() override;
    int64_t NowWallMs() override;
    void SleepMs(int64_t ms) override;
    // Moves the clock on by `ms` at once.
    void Skip(int64_t ms) { skippedMs_ += ms; }

private:
    const bool skipPauses_;
    std::atomic<int64_t> skippedMs_{0};
};

// Real time multiplied by `factor`: SleepMs(60000) with factor 1000 takes 60 ms.
class ScaledClock final : public QV::Clock {
public:
    explicit ScaledClock(int64_t factor) : factor_(factor > 0 ? factor : 1) {}
    int64_t NowSteadyMs() override;
    int64_t NowWallMs() override;
    void SleepMs(int64_t ms) override;
    int64_t MsFromRealNs(int64_t realNs) override { return realNs * factor_ / 1000000; }

private:
    const int64_t factor_;
    const int64_t steady0_ = QV::SystemClock().NowSteadyMs();
    const int64_t wall0_ = QV::SystemClock().NowWallMs();
};

// Installs a clock for the lifetime of the object.
class ScopedClock {
public:
    explicit ScopedClock(QV::Clock& c) { QV::SetCurrentClock(&c); }
    ~ScopedClock() { QV::SetCurrentClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace QVTest

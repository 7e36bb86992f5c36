// The library's run-time clock: a reading is never before its origin, whichever thread set it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "foundation/clock.h"
#include "support/test_clocks.h"
#include "testlib/run_clock.h"

namespace {

// A clock 20 ms later at every reading, as a clock sped up twenty times is after a real
// millisecond between two readings.
class TickingClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override { return now_.fetch_add(20) + 20; }
    int64_t NowWallMs() override { return 1700000000000 + now_.load(); }
    void SleepMs(int64_t ms) override { now_.fetch_add(ms); }
    int64_t MsFromRealNs(int64_t realNs) override { return realNs / 1000000; }

private:
    std::atomic<int64_t> now_{1000000};
};

// The first reading sets the origin; the time it reports is taken after it, so it is a few ms,
// never the origin's later reading minus an earlier now, wrapped to 49 days ("Ms4294967276" in
// the log). The same after a restart of the run time. (Each test runs in a process of its own,
// so the first reading here is the process's first.)
TEST(RunClock, AReadingIsNeverBeforeItsOrigin) {
    TickingClock ticking;
    QVTest::ScopedClock scoped(ticking);
    EXPECT_LT(Trevanta::GetCurrentTime(), 1000u);
    EXPECT_LT(Trevanta::GetRunTime(), 1u);
    Trevanta::StartRunTime();
    EXPECT_LT(Trevanta::GetCurrentTime(), 1000u);
}

}  // namespace

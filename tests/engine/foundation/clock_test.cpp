// test-label: threads
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/foundation/bounded_run.h"
#include "support/test_clocks.h"

TEST(ManualClock, SleeperWakesOnAdvance) {
  QVTest::ManualClock clock;
  QVTest::ScopedClock scoped(clock);
  std::thread t([] { QV::CurrentClock().SleepMs(60000); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(60000);
  t.join();
  EXPECT_EQ(clock.NowSteadyMs(), 60000);
}

// A wait towards a time ends at that time, however the clock moved between the sleeper's reading
// and its wait; a time already passed does not wait at all.
TEST(ManualClock, SleepUntilEndsAtTheTimeItNames) {
  QVTest::ManualClock clock;
  const int64_t due = clock.NowSteadyMs() + 1000;
  clock.Advance(400);  // after the reading, before the wait
  // A sleeper that overslept is let go by moving the clock far on, so the test ends.
  QVTest::BoundedRun<bool> sleeper("the sleeper", [&] { clock.SleepUntilMs(due); return true; },
                                   [&] { clock.Advance(1000000); });
  ASSERT_TRUE(clock.WaitForBlockedSleepers([] { return 1; }, 5000));
  clock.Advance(599);
  EXPECT_FALSE(sleeper.ReturnsWithin(std::chrono::milliseconds(20))) << "woke before its time";
  clock.Advance(1);
  EXPECT_TRUE(sleeper.ReturnsWithin(std::chrono::seconds(10))) << "still asleep at the time it named";
  sleeper.Get();
  clock.SleepUntilMs(due - 1);
  clock.SleepUntilMs(due);
  EXPECT_EQ(clock.Sleepers(), 0);
}

// The stepping clock's sleeper moves time to the named time, never back.
TEST(SteppingClock, SleepUntilMovesToTheTimeNeverBack) {
  QVTest::SteppingClock clock;
  clock.SleepUntilMs(700);
  EXPECT_EQ(clock.NowSteadyMs(), 700);
  clock.SleepUntilMs(300);
  EXPECT_EQ(clock.NowSteadyMs(), 700);
  EXPECT_EQ(clock.sleeps.load(), 2);
}

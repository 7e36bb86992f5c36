// test-label: threads
#include <gtest/gtest.h>
#include <thread>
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

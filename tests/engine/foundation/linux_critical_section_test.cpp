// test-label: threads
#include "foundation/linux_critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/bounded_run.h"
#include "engine/foundation/recording_clock.h"
#include "foundation/auto_critical_section.h"
#include "support/test_clocks.h"

namespace {

using QV::AutoCriticalSection;
using QV::LinuxCriticalSection;
using QVTest::RecordingClock;
using QVTest::ScopedClock;

// Runs Enter(timeoutMs) on another thread and returns its result. An Enter that never ends fails
// the test within its bound, and the calling thread gives up every level it holds to end it.
bool EnterElsewhere(LinuxCriticalSection& cs, int timeoutMs, bool leaveAfter = true) {
    return QVTest::BoundedRun<bool>(
               "Enter(" + std::to_string(timeoutMs) + ")",
               [&] {
                   bool ok = cs.Enter(timeoutMs);
                   if (ok && leaveAfter) cs.Leave();
                   return ok;
               },
               [&] {
                   while (cs.Leave()) {
                   }
               })
        .Get();
}

TEST(LinuxCriticalSection, IsRecursiveAndNeedsOneLeavePerEnter) {
    RecordingClock clock;
    ScopedClock scoped(clock);
    LinuxCriticalSection cs;
    EXPECT_TRUE(cs.Init());
    ASSERT_TRUE(cs.Enter(-1));
    ASSERT_TRUE(cs.Enter(-1));
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(EnterElsewhere(cs, 500)) << "one level is still held";
    EXPECT_TRUE(cs.Leave());
    EXPECT_TRUE(EnterElsewhere(cs, 500));
}

TEST(LinuxCriticalSection, LeaveWithoutHoldingFails) {
    LinuxCriticalSection cs;
    EXPECT_FALSE(cs.Leave()) << "never entered";
    ASSERT_TRUE(cs.Enter(-1));
    EXPECT_FALSE(QVTest::BoundedRun<bool>("Leave", [&] { return cs.Leave(); }).Get())
        << "another thread cannot release the holder's lock";
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.Leave());
}

TEST(LinuxCriticalSection, ZeroTimeoutNeverTries) {
    LinuxCriticalSection cs;
    EXPECT_FALSE(cs.Enter(0)) << "free lock";
    ASSERT_TRUE(cs.Enter(-1));
    EXPECT_FALSE(cs.Enter(0)) << "held by the caller";
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.Leave()) << "the refused Enter(0) added no level";
}

// Timed entry against a lock held elsewhere: ceil(n / 500) tries, 500 ms after each failed one.
TEST(LinuxCriticalSection, TimedEnterPollsInHalfSecondSteps) {
    struct Case {
        int timeoutMs;
        int expectedSleeps;
    };
    const Case cases[] = {{1, 1}, {500, 1}, {501, 2}, {1000, 2}, {2500, 5}};
    for (const Case& c : cases) {
        RecordingClock clock;
        ScopedClock scoped(clock);
        LinuxCriticalSection cs;
        ASSERT_TRUE(cs.Enter(-1));
        EXPECT_FALSE(EnterElsewhere(cs, c.timeoutMs)) << c.timeoutMs;
        EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>(c.expectedSleeps, 500)) << c.timeoutMs;
        EXPECT_TRUE(cs.Leave());
    }
}

TEST(LinuxCriticalSection, TimedEnterSucceedsWhenHolderLeavesDuringTheWait) {
    RecordingClock clock;
    ScopedClock scoped(clock);
    LinuxCriticalSection cs;
    std::promise<void> entered, release, released;
    // A holder never told to let go (no sleep came) leaves after the bound and fails the test.
    std::thread holder([&] {
        cs.Enter(-1);
        entered.set_value();
        if (release.get_future().wait_for(QVTest::kRunLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the timed Enter never slept";
        }
        cs.Leave();
        released.set_value();
    });
    if (entered.get_future().wait_for(QVTest::kRunLimit) != std::future_status::ready) {
        holder.detach();  // never entered: it holds nothing the test could wait for
        FAIL() << "the holder never entered";
    }
    // The holder lets go during the first 500 ms sleep, so the second try gets the lock.
    auto releasedFuture = released.get_future();
    bool told = false;
    clock.SetHook([&](int64_t) {
        if (std::exchange(told, true)) return;
        release.set_value();
        if (releasedFuture.wait_for(QVTest::kRunLimit) != std::future_status::ready) {
            ADD_FAILURE() << "the holder never let go";
        }
    });
    EXPECT_TRUE(EnterElsewhere(cs, 1000));
    holder.join();
    EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>{500});
}

TEST(LinuxCriticalSection, SerialisesManyThreads) {
    LinuxCriticalSection cs;
    long counter = 0;  // guarded by cs
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                AutoCriticalSection outer(&cs);
                AutoCriticalSection inner(&cs);  // recursion inside the scope
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8L * 5000);
    EXPECT_FALSE(cs.Leave()) << "every scope gave its level back";
}

TEST(AutoCriticalSection, NullSectionHoldsNothing) {
    AutoCriticalSection lock(nullptr);
    EXPECT_EQ(lock.LockCount(), 0);
    EXPECT_FALSE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(lock.LockCount(), 0);
}

TEST(AutoCriticalSection, UnlockKeepsTheCountWhenLeaveFails) {
    LinuxCriticalSection cs;
    {
        AutoCriticalSection lock(&cs);
        EXPECT_EQ(lock.LockCount(), 1);
        EXPECT_TRUE(lock.Lock());
        EXPECT_EQ(lock.LockCount(), 2);
        EXPECT_TRUE(lock.Unlock());
        EXPECT_EQ(lock.LockCount(), 1);
        EXPECT_TRUE(cs.Leave());  // released behind the scope's back
        EXPECT_TRUE(lock.Unlock());
        EXPECT_EQ(lock.LockCount(), 1) << "Leave failed, so the level stays counted";
    }  // the destructor's Unlock fails harmlessly
    EXPECT_TRUE(EnterElsewhere(cs, -1));
}

}  // namespace

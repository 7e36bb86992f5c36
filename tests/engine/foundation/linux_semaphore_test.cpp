// test-label: threads
#include "foundation/linux_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "support/test_clocks.h"

namespace {

using QV::LinuxSemaphore;
using QVTest::ScopedClock;

int64_t NowMs() { return QV::SystemClock().NowSteadyMs(); }

TEST(LinuxSemaphore, PollCountsUnits) {
    LinuxSemaphore sem;
    ASSERT_TRUE(sem.Init(0));
    EXPECT_EQ(sem.Wait(0), QV::QV_E_FAIL) << "an empty poll is a plain failure, not a time-out";
    EXPECT_TRUE(sem.Post(1));
    EXPECT_EQ(sem.Wait(0), QV::QV_OK);
    EXPECT_EQ(sem.Wait(0), QV::QV_E_FAIL);

    EXPECT_TRUE(sem.Post(5));
    EXPECT_EQ(sem.Wait(0), QV::QV_OK);
    EXPECT_EQ(sem.Wait(0), QV::QV_E_FAIL) << "Post adds one unit whatever the count says";

    ASSERT_TRUE(sem.Init(3));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sem.Wait(0), QV::QV_OK);
    EXPECT_EQ(sem.Wait(0), QV::QV_E_FAIL);
}

TEST(LinuxSemaphore, ProducersHandOverEveryItemToOneConsumer) {
    LinuxSemaphore sem;
    sem.Init(0);
    constexpr int kProducers = 4, kItems = 2000;
    std::atomic<int> produced{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < kItems; ++i) {
                produced.fetch_add(1, std::memory_order_relaxed);
                sem.Post(1);
            }
        });
    }
    int consumed = 0;
    for (int i = 0; i < kProducers * kItems; ++i) {
        // Mix unlimited and timed waits; neither may lose or invent a unit.
        QVRESULT r = (i % 2) ? sem.Wait(-1) : sem.Wait(10000);
        ASSERT_EQ(r, QV::QV_OK) << i;
        ++consumed;
        ASSERT_LE(consumed, produced.load());
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(sem.Wait(0), QV::QV_E_FAIL);
}

TEST(LinuxSemaphore, TimedWaitOnEmptyTimesOutOnTheSystemClock) {
    LinuxSemaphore sem;
    sem.Init(0);
    for (int timeoutMs : {1, 300}) {
        const int64_t start = NowMs();
        EXPECT_EQ(sem.Wait(timeoutMs), QV::QV_E_TIMEOUT) << timeoutMs;
        const int64_t took = NowMs() - start;
        EXPECT_GE(took, timeoutMs);
        EXPECT_LT(took, timeoutMs + 1500) << "tolerance for a loaded machine";
    }
}

TEST(LinuxSemaphore, PostWakesATimedWaiterEarly) {
    LinuxSemaphore sem;
    sem.Init(0);
    std::promise<void> waiting;
    auto result = std::async(std::launch::async, [&] {
        waiting.set_value();
        const int64_t start = NowMs();
        QVRESULT r = sem.Wait(60000);
        return std::make_pair(r, NowMs() - start);
    });
    waiting.get_future().wait();
    sem.Post(1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [r, took] = result.get();
    EXPECT_EQ(r, QV::QV_OK);
    EXPECT_LT(took, 10000);
}

// Long time-outs follow the engine's clock, so tests can run two minutes in a moment.
TEST(LinuxSemaphore, TimedWaitFollowsAScaledClock) {
    QVTest::ScaledClock scaled(1000);
    ScopedClock scoped(scaled);
    LinuxSemaphore sem;
    sem.Init(0);
    const int64_t start = NowMs();
    EXPECT_EQ(sem.Wait(120000), QV::QV_E_TIMEOUT);
    EXPECT_LT(NowMs() - start, 5000);
}

TEST(LinuxSemaphore, TimedWaitOnAManualClockEndsOnlyWhenTimeIsAdvanced) {
    QVTest::ManualClock manual;
    ScopedClock scoped(manual);
    LinuxSemaphore sem;
    sem.Init(0);
    auto result = std::async(std::launch::async, [&] { return sem.Wait(1000); });
    // The waiter has taken its deadline from the clock before the clock moves: a waiter that a
    // busy machine held back would count its second from the moved time and never end.
    ASSERT_TRUE(manual.WaitForReads(1));
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    manual.Advance(999);
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    manual.Advance(1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), QV::QV_E_TIMEOUT);

    // A Post still wakes a waiter at once while the test clock stands still.
    auto woken = std::async(std::launch::async, [&] { return sem.Wait(1000); });
    sem.Post(1);
    ASSERT_EQ(woken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(woken.get(), QV::QV_OK);
}

}  // namespace

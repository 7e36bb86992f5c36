// test-label: threads
#include "foundation/linux_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "engine/foundation/bounded_run.h"
#include "support/test_clocks.h"

namespace {

using QV::LinuxSemaphore;
using QVTest::BoundedRun;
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
    // A lost unit would hold an unlimited wait for good: the consumer runs bounded, and its
    // release posts every unit it could still be missing.
    BoundedRun<int> consumer(
        "the consumer",
        [&] {
            int consumed = 0;
            for (int i = 0; i < kProducers * kItems; ++i) {
                // Mix unlimited and timed waits; neither may lose or invent a unit.
                QVRESULT r = (i % 2) ? sem.Wait(-1) : sem.Wait(10000);
                EXPECT_EQ(r, QV::QV_OK) << i;
                if (r != QV::QV_OK) break;
                ++consumed;
                EXPECT_LE(consumed, produced.load());
            }
            return consumed;
        },
        [&] { for (int i = 0; i < kProducers * kItems; ++i) sem.Post(1); });
    EXPECT_EQ(kProducers * kItems, consumer.Get());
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
    auto waitingStarted = waiting.get_future();
    BoundedRun<std::pair<QVRESULT, int64_t>> result(
        "the timed wait",
        [&] {
            waiting.set_value();
            const int64_t start = NowMs();
            QVRESULT r = sem.Wait(60000);
            return std::make_pair(r, NowMs() - start);
        },
        [&] { sem.Post(1); });
    ASSERT_EQ(waitingStarted.wait_for(QVTest::kRunLimit), std::future_status::ready) << "the waiter never started";
    sem.Post(1);
    ASSERT_TRUE(result.ReturnsWithin(std::chrono::seconds(10))) << "a Post did not end the wait";
    auto [r, took] = result.Get();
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
    // A waiter that never ends is let go by moving the clock far on and posting.
    auto const release = [&] {
        manual.Advance(3600000);
        sem.Post(1);
    };
    BoundedRun<QVRESULT> result("the timed wait on the manual clock", [&] { return sem.Wait(1000); }, release);
    // The waiter has taken its deadline from the clock before the clock moves: a waiter that a
    // busy machine held back would count its second from the moved time and never end.
    ASSERT_TRUE(manual.WaitForReads(1));
    EXPECT_FALSE(result.ReturnsWithin(std::chrono::milliseconds(50)));
    manual.Advance(999);
    EXPECT_FALSE(result.ReturnsWithin(std::chrono::milliseconds(50)));
    manual.Advance(1);
    ASSERT_TRUE(result.ReturnsWithin(std::chrono::seconds(10))) << "the second passed and the wait went on";
    EXPECT_EQ(result.Get(), QV::QV_E_TIMEOUT);

    // A Post still wakes a waiter at once while the test clock stands still.
    BoundedRun<QVRESULT> woken("the waiter a Post wakes", [&] { return sem.Wait(1000); }, release);
    sem.Post(1);
    ASSERT_TRUE(woken.ReturnsWithin(std::chrono::seconds(10))) << "a Post did not end the wait";
    EXPECT_EQ(woken.Get(), QV::QV_OK);
}

}  // namespace

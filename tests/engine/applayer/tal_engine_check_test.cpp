// test-label: threads
// The check thread and the network status: the status table (operator portal online or walled
// garden, free network, radio off), the one-time report of a status, the 120-second period and
// the merging of signals on the engine clock, a check that a connect cancels, and the first check
// of a start, which waits for no signal and for the start-up scan at most ten seconds.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "tal_test_rig.h"

namespace {

using TalTest::EngineRig;
using TalTest::Gate;
using TalTest::HeldCallback;
using TalTest::Recorder;
using TalTest::WaitUntil;
using Strings = std::vector<std::string>;

constexpr char kWorld[] = R"(radio on
ap ssid=TamselNet bssid=02:00:00:00:00:01 rssi=-50 security=open
ap ssid=FreeCafe bssid=02:00:00:00:00:02 rssi=-55 security=open
)";

// Opens the gate when the test ends however it ends, before the engine it holds stops.
struct OpenAtEnd {
    Gate& gate;
    ~OpenAtEnd() { gate.Open(); }
};

TEST(TalEngineCheckTest, StatusFollowsTheCheckTheNetworkAndTheRadio) {
    // The check's answer, the network the machine is on and the radio decide the status.
    struct Case {
        char const* name;
        std::string world;
        QvErrors internet;
        TalNetworkStatus status;
    };
    Case const cases[] = {
        {"portal passed on operator network", std::string(kWorld) + "link 02:00:00:00:00:01\n", QvSuccess,
         TalTamselOnline},
        {"online on a free network", std::string(kWorld) + "link 02:00:00:00:00:02\n", QvSuccess, TalOnline},
        {"online without Wi-Fi link", kWorld, QvSuccess, TalOnline},
        {"walled garden of operator network", std::string(kWorld) + "link 02:00:00:00:00:01\n", QvErrGeneral,
         TalTamselOffline},
        {"walled garden of free network", std::string(kWorld) + "link 02:00:00:00:00:02\n", QvErrGeneral,
         TalOffline},
        {"radio off", "radio off\nap ssid=TamselNet bssid=02:00:00:00:00:01 security=open\n", QvErrGeneral,
         TalWifiOff},
    };
    for (Case const& c : cases) {
        EngineRig rig(c.world);
        rig.env.core.SetNetwork("TamselNet", "operator");
        rig.env.core.SetNetwork("FreeCafe", "free");
        rig.env.core.internetResult = c.internet;
        ASSERT_EQ(rig.Start(), TalErrorSuccess) << c.name;
        // The first check of the start.
        ASSERT_TRUE(rig.recorder.WaitForCount(1)) << c.name;
        TalNetworkStatus status = TalNetworkStatusUnknown;
        EXPECT_EQ(rig.recorder.Entries().front(), "net " + std::to_string(c.status) + " 16 pop") << c.name;
        ASSERT_EQ(rig.engine.GetNetworkStatus(&status), TalErrorSuccess);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_NE(rig.recorder.Threads().front(), std::this_thread::get_id());
    }
}

TEST(TalEngineCheckTest, AnUnchangedStatusIsReportedOnceAndAChangeAgain) {
    EngineRig rig(std::string(kWorld) + "link 02:00:00:00:00:01\n");
    rig.env.core.SetNetwork("TamselNet", "operator");
    rig.env.core.internetResult = QvErrGeneral;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    ASSERT_TRUE(RunOneCheck(rig));
    ASSERT_TRUE(RunOneCheck(rig));
    rig.env.core.internetResult = QvSuccess;
    ASSERT_TRUE(RunOneCheck(rig));
    ASSERT_TRUE(rig.recorder.WaitForCount(2));
    EXPECT_EQ(rig.recorder.Entries(), (Strings{"net 4 16 pop", "net 2 16 pop"}));
    ASSERT_TRUE(WaitUntil([&] { return rig.engine.checkEvents.load() == 2; }));
    // No enumeration has named a network type yet, so the usage connect sequence stays.
    EXPECT_EQ(rig.env.core.incrementCount, 0);
}

// The usage connect sequence moves on when the application is told of an offline status with a
// network to offer (a named network type and the notification flag), and only then.
TEST(TalEngineCheckTest, OfflineNotificationWithANetworkMovesTheConnectSequence) {
    EngineRig rig;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    struct Case {
        TalNetworkStatus status;
        TalNetworkType type;
        bool pop;
        int increments;
    } const cases[] = {
        {TalOffline, TalNetworkTamsel, true, 1},     {TalTamselOffline, TalNetworkFree, true, 1},
        {TalOffline, TalNetworkNone, true, 0},       {TalTamselOffline, TalNetworkTamsel, false, 0},
        {TalOnline, TalNetworkTamsel, true, 0},      {TalTamselOnline, TalNetworkFree, true, 0},
        {TalWifiOff, TalNetworkTamsel, true, 0},
    };
    for (Case const& c : cases) {
        int const before = rig.env.core.incrementCount.load();
        rig.engine.FireNetworkChangeCallback(c.status, c.type, c.pop);
        EXPECT_EQ(rig.env.core.incrementCount.load() - before, c.increments)
            << "status " << c.status << ", type " << c.type << ", pop " << c.pop;
    }
}

// A manual clock that also tells whether a thread has read its steady time since it last moved.
// The check thread's wait reads that time every few milliseconds, so once it has read it, it has
// seen the time the test set: a test that steps only then cannot run ahead of a thread a busy
// machine holds back. (Wall-clock reads, such as trace stamps, do not count: a thread writing
// its trace is not waiting yet.)
class WatchedClock final : public QV::Clock {
public:
    int64_t NowSteadyMs() override {
        Seen();
        return inner_.NowSteadyMs();
    }
    int64_t NowWallMs() override { return inner_.NowWallMs(); }
    void SleepMs(int64_t ms) override { inner_.SleepMs(ms); }
    void SleepUntilMs(int64_t steadyMs) override { inner_.SleepUntilMs(steadyMs); }
    void Advance(int64_t ms) {
        std::lock_guard<std::mutex> lock(mu_);
        readers_.clear();
        inner_.Advance(ms);
    }
    // Waits (in real time) until `thread` has read the clock since the last Advance.
    bool WaitUntilRead(std::thread::id thread, int64_t realTimeoutMs) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return readers_.count(thread) > 0; });
    }

private:
    // Noted before the read: a read that Advance overtakes returns the new time.
    void Seen() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            readers_.insert(std::this_thread::get_id());
        }
        cv_.notify_all();
    }

    QVTest::ManualClock inner_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    std::set<std::thread::id> readers_;  // guarded by mu_
};

TEST(TalEngineCheckTest, ChecksRunEvery120SecondsOfTheEngineClock) {
    WatchedClock clock;  // outlives the engine's threads
    EngineRig rig;
    QV::SetCurrentClock(&clock);
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    // The first check of a start runs without a signal, on the check thread.
    ASSERT_TRUE(WaitUntil([&] {
        if (rig.env.core.checkCount.load() > 0) return true;
        clock.Advance(20);
        return false;
    }));
    std::thread::id const checker = rig.env.core.checkThread.load();
    // Then the clock moves a second at a time, each time once the check thread has seen the last
    // step, until two periods ran out.
    for (int step = 0; step < 400 && rig.env.core.checkCount.load() < 3; ++step) {
        ASSERT_TRUE(clock.WaitUntilRead(checker, 60000)) << "the check thread stopped reading the clock";
        clock.Advance(1000);
    }
    auto const times = rig.env.core.CheckTimes();
    ASSERT_GE(times.size(), 3u);
    // The next cycle starts once the check is reported (some steps later here, as the report
    // reads the clock too): never earlier than a full period.
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(times[i] - times[i - 1], 120000) << "period " << i;
        EXPECT_LE(times[i] - times[i - 1], 180000) << "period " << i;
    }
}

TEST(TalEngineCheckTest, SignalsWithinTheMergeWindowLeadToOneCheck) {
    EngineRig rig;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    ASSERT_TRUE(rig.recorder.WaitForCount(1));  // the first check of the start
    ASSERT_EQ(rig.env.core.checkCount.load(), 1);
    rig.engine.OnStatusChanged();
    rig.engine.OnStatusChanged();
    rig.engine.OnPowerChange(true);
    ASSERT_TRUE(WaitUntil([&] {
        if (rig.env.core.checkCount.load() > 1) return true;
        rig.clock.Advance(5);
        return false;
    }));
    // Nothing else moves the clock: the poll ends, and nothing further comes, once it stops.
    EXPECT_FALSE(WaitUntil([&] { return rig.env.core.checkCount.load() > 2; }, 100));
    EXPECT_EQ(rig.env.core.checkCount.load(), 2);
    // A signal a minute into the next cycle leads to a check within the merge window, not at the
    // end of the period.
    rig.clock.Advance(60000);
    int64_t const at = rig.clock.NowSteadyMs();
    rig.engine.OnStatusChanged();
    ASSERT_TRUE(WaitUntil([&] {
        if (rig.env.core.checkCount.load() == 3) return true;
        rig.clock.Advance(1);
        return false;
    }));
    EXPECT_GE(rig.env.core.CheckTimes().back(), at);
    EXPECT_LT(rig.env.core.CheckTimes().back(), at + TamselAppLayer::TalEngine::kCheckMergeMs);
}

// A connect takes the check lock from a running check by cancelling it, also when the cancel
// lands just before the check's script begins (where the core forgets it); the cancelled check
// reports nothing.
TEST(TalEngineCheckTest, ACheckCancelledByAConnectReportsNothing) {
    struct Case {
        char const* what;
        bool cancelBeforeCheckBegins;
    } const cases[] = {
        {"check waiting in the core", false},
        {"check entering the core as the connect cancels", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig(std::string(kWorld) + "link 02:00:00:00:00:01\n");
        rig.env.core.SetNetwork("TamselNet", "operator");
        rig.env.core.blockChecks = true;
        rig.env.core.cancelBeforeCheckBegins = c.cancelBeforeCheckBegins;
        rig.engine.takeCheckLock = true;
        ASSERT_EQ(rig.Start(), TalErrorSuccess);
        // The first check of the start, held in the core (or at its door).
        ASSERT_TRUE(WaitUntil([&] {
            if (c.cancelBeforeCheckBegins ? rig.env.core.checkCount.load() > 0 : rig.env.core.WaitForBlockedCheck(1)) {
                return true;
            }
            rig.clock.Advance(20);
            return false;
        }));
        ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        bool const connected = rig.recorder.WaitForCount(1);
        // A connect that waits for the check forever is let go, so the test can end.
        while (!rig.recorder.WaitForCount(1, 100)) rig.env.core.Cancel();
        EXPECT_TRUE(connected) << "the connect waited for the check";
        EXPECT_GE(rig.env.core.cancelCount + rig.env.core.suspendCount, 1);
        TalNetworkStatus status = TalOffline;
        ASSERT_EQ(rig.engine.GetNetworkStatus(&status), TalErrorSuccess);
        EXPECT_EQ(status, TalNetworkStatusUnknown);

        // The next check reports normally, and it is the first status the application hears of.
        rig.env.core.blockChecks = false;
        rig.env.core.internetResult = QvSuccess;
        ASSERT_TRUE(RunOneCheck(rig));
        ASSERT_TRUE(rig.recorder.WaitForCount(2));
        EXPECT_EQ(rig.recorder.Entries(), (Strings{"done 0", "net 2 16 pop"}));
        for (auto const& step : rig.engine.Steps()) EXPECT_NE(step, "offer");  // no offer from the cancelled check
    }
}

TEST(TalEngineCheckTest, RestartedEngineReportsItsFirstStatusEvenWhenUnchanged) {
    EngineRig rig;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(rig.Start(), TalErrorSuccess);
        // Each start's first check comes by itself.
        ASSERT_TRUE(rig.recorder.WaitForCount(static_cast<size_t>(round + 1)));
        ASSERT_EQ(rig.engine.Uninitialize(), TalErrorSuccess);
    }
    EXPECT_EQ(rig.recorder.Entries(), (Strings{"net 3 16 pop", "net 3 16 pop"}));
}

// The first status of a start waits for the start-up scan's list to be enumerated, and no
// longer than ten seconds of the engine clock: with the engine thread held, it comes once they
// have passed, and not much later. The clock moves only once the check thread has seen its last
// step, so a busy machine cannot make the wait look longer than it was.
TEST(TalEngineCheckTest, FirstStatusWaitsForTheFirstScanAtMostTenSeconds) {
    WatchedClock clock;  // outlives the engine's threads
    Gate gate;
    EngineRig rig(kWorld);
    OpenAtEnd open{gate};
    QV::SetCurrentClock(&clock);
    rig.engine.holdSteps = &gate;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    int64_t const start = clock.NowSteadyMs();
    ASSERT_TRUE(gate.WaitForWaiter());  // the scan's list reached the engine thread
    std::thread::id const checker = rig.engine.firstListThread.load();
    // Its next read of the clock starts the wait (or it is waiting already), at the start time.
    clock.Advance(0);
    for (int step = 0; step < 800 && rig.recorder.Entries().empty(); ++step) {
        ASSERT_TRUE(clock.WaitUntilRead(checker, 60000)) << "the check thread stopped reading the clock";
        clock.Advance(50);
    }
    ASSERT_TRUE(rig.recorder.WaitForCount(1)) << "no first status after 40 s";
    EXPECT_EQ(rig.env.core.checkThread.load(), checker);
    ASSERT_FALSE(rig.env.core.CheckTimes().empty());
    int64_t const waited = rig.env.core.CheckTimes().front() - start;
    EXPECT_GE(waited, 10000);
    EXPECT_LE(waited, 12000);
    EXPECT_EQ(rig.recorder.Entries().front(), "net 3 16 pop");
}

// Nothing in range: the scan's empty list is enumerated and the first status follows at once,
// without any signal (none comes with nothing in range) and without the clock moving. With the
// radio off the scan reports no list, and the first check waits for none.
TEST(TalEngineCheckTest, FirstStatusComesAtOnceWithNothingInRangeOrTheRadioOff) {
    struct Case {
        char const* world;
        bool holdEnumeration;
        char const* status;
    } const cases[] = {
        {"radio on\n", false, "net 3 16 pop"},
        {"radio off\n", true, "net 5 16 pop"},  // an enumeration, if one came, would wait here
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.world);
        Gate gate;  // outlives the engine's threads
        EngineRig rig(c.world);
        OpenAtEnd open{gate};
        if (c.holdEnumeration) rig.engine.holdSteps = &gate;
        ASSERT_EQ(rig.Start(), TalErrorSuccess);
        EXPECT_TRUE(rig.recorder.WaitForCount(1, 10000)) << "no first status with the clock standing still";
        EXPECT_EQ(rig.clock.NowSteadyMs(), 0);
        EXPECT_EQ(rig.recorder.Dump(), std::string(c.status) + "; ");
    }
}

// A stop while the first check waits for the scan's list ends that wait at once: the shutdown
// goes past the check thread with the engine clock standing still.
TEST(TalEngineCheckTest, StopDuringTheFirstScanWaitEndsItAtOnce) {
    Gate gate;  // outlives the engine's threads
    EngineRig rig(kWorld);
    rig.engine.holdSteps = &gate;
    ASSERT_EQ(rig.Start(), TalErrorSuccess);
    ASSERT_TRUE(gate.WaitForWaiter());
    std::thread stop([&] { rig.engine.Uninitialize(); });
    bool const ended = WaitUntil([&] { return rig.engine.workersStopping.load(); }, 5000);
    if (!ended) rig.clock.Advance(TamselAppLayer::TalEngine::kFirstScanWaitMs);  // lets the wait end
    gate.Open();
    stop.join();
    EXPECT_TRUE(ended) << "the check thread went on waiting for the scan";
    EXPECT_EQ(rig.env.core.checkCount.load(), 0);
    EXPECT_TRUE(rig.recorder.Entries().empty()) << rig.recorder.Dump();
}

// Moves the manual clock in small steps, two seconds in all (far past the merge window, far short
// of the period), and tells whether a check beyond the first ran meanwhile.
bool SecondCheckWithinTwoSeconds(EngineRig& rig) {
    return WaitUntil(
        [&] {
            if (rig.env.core.checkCount.load() > 1) return true;
            if (rig.clock.NowSteadyMs() < 2000) rig.clock.Advance(20);
            return false;
        },
        1500);
}

// The first check of a start answers every request for a check made before it began: the
// enumeration of the start-up scan that arms an offer asks for one, and so may the platform while
// that list is looked at. A long-lived engine then checks again only when asked anew, or after
// the period.
TEST(TalEngineCheckTest, TheFirstCheckAnswersTheRequestsMadeBeforeIt) {
    struct Case {
        char const* what;
        bool enumerationOffers;  // the start-up enumeration arms an offer and asks for a check
        bool platformSignals;    // gateway events while the start-up list is held at the gate
    } const cases[] = {
        {"the start-up enumeration asks", true, false},
        {"the platform asks while the start-up list is evaluated", false, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;  // outlives the engine's threads
        EngineRig rig(kWorld);
        OpenAtEnd open{gate};
        rig.engine.offerOnNextEnumeration = c.enumerationOffers;
        if (c.enumerationOffers) {
            // The enumeration's request is slowed until the first check has begun, or for half a
            // second when it cannot begin yet: a request made after the scan is marked seen
            // would come after the first check had dropped the earlier ones.
            rig.engine.beforeCheckRequest = [&rig, once = std::make_shared<std::atomic<bool>>(true)] {
                if (once->exchange(false)) WaitUntil([&] { return rig.env.core.checkCount.load() > 0; }, 500);
            };
        }
        if (c.platformSignals) rig.engine.holdSteps = &gate;
        ASSERT_EQ(rig.Start(), TalErrorSuccess);
        if (c.platformSignals) {
            ASSERT_TRUE(gate.WaitForWaiter());  // the start-up list is being enumerated
            rig.engine.OnStatusChanged();
            rig.engine.OnStatusChanged();
            gate.Open();
        }
        ASSERT_TRUE(rig.recorder.WaitForCount(1)) << "no first status";
        EXPECT_EQ(rig.env.core.checkCount.load(), 1);
        EXPECT_FALSE(SecondCheckWithinTwoSeconds(rig)) << "a second check right after the first";
        EXPECT_EQ(rig.recorder.Dump(), "net 3 16 pop; ");
    }
}

// Stops the engine on a thread of its own, running `meanwhile` beside the stop: true when the stop
// ended within five seconds. A stop that waits for a check forever is let go (the check
// cancelled), so the test can end.
bool StopEndsWithinFiveSeconds(EngineRig& rig, std::function<void()> const& meanwhile = nullptr) {
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
        rig.engine.Uninitialize();
        stopped = true;
    });
    if (meanwhile) meanwhile();
    bool const ended = WaitUntil([&] { return stopped.load(); }, 5000);
    while (!stopped.load()) {
        rig.env.core.Cancel();
        WaitUntil([&] { return stopped.load(); }, 100);
    }
    stop.join();
    return ended;
}

// A stop ends the check in flight instead of waiting out its script (whose request a host that
// never answers holds for its whole time-out), reports nothing from it, and a start after it
// checks afresh. The cancel holds even when it lands just before the script begins, where the
// core forgets it.
TEST(TalEngineCheckTest, StopCancelsTheCheckInFlight) {
    struct Case {
        char const* what;
        bool cancelBeforeCheckBegins;
    } const cases[] = {
        {"check waiting in the core", false},
        {"check entering the core as the stop cancels", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig(std::string(kWorld) + "link 02:00:00:00:00:01\n");
        rig.env.core.SetNetwork("TamselNet", "operator");
        rig.env.core.blockChecks = true;
        rig.env.core.cancelBeforeCheckBegins = c.cancelBeforeCheckBegins;
        // The cut-short script reads as "not reachable" and its thread acts on it before the stop
        // reaches the check thread: the quit flag alone keeps that from being reported.
        rig.env.core.suspendWaitsForTheCheck = true;
        ASSERT_EQ(rig.Start(), TalErrorSuccess);
        ASSERT_TRUE(WaitUntil([&] {
            if (c.cancelBeforeCheckBegins ? rig.env.core.checkCount.load() > 0 : rig.env.core.WaitForBlockedCheck(1)) {
                return true;
            }
            rig.clock.Advance(20);
            return false;
        })) << "no check began";
        EXPECT_TRUE(StopEndsWithinFiveSeconds(rig)) << "the stop waited for the check";
        EXPECT_GE(rig.env.core.cancelCount + rig.env.core.suspendCount, 1);
        EXPECT_EQ(rig.engine.checkEvents.load(), 0);
        EXPECT_TRUE(rig.recorder.Entries().empty()) << rig.recorder.Dump();

        rig.env.core.blockChecks = false;
        rig.env.core.internetResult = QvSuccess;
        ASSERT_EQ(rig.Start(), TalErrorSuccess);
        ASSERT_TRUE(rig.recorder.WaitForCount(1)) << "no status after the restart";
        EXPECT_EQ(rig.recorder.Dump(), "net 2 16 pop; ");
    }
}

// A check that waits for a connect's lock when a stop comes runs no script once the connect lets
// go of the lock: the stop ends at once, and the core sees no further check.
TEST(TalEngineCheckTest, ACheckWaitingForAConnectsLockRunsNothingAfterAStop) {
    EngineRig rig(std::string(kWorld) + "link 02:00:00:00:00:01\n");
    rig.env.core.SetNetwork("TamselNet", "operator");
    ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
    // With the check's HTTP lines kept out of the trace, the core hears of each check cycle as it
    // begins (before the cycle waits for the check lock).
    ASSERT_TRUE(rig.engine.Configuration().EnableFeature("TraceCheckScript", false));
    Gate gate;
    OpenAtEnd open{gate};
    rig.engine.holdSteps = &gate;
    rig.engine.takeCheckLock = true;
    rig.env.core.blockChecks = true;  // a check that reaches the core waits there for a cancel
    ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
    ASSERT_TRUE(gate.WaitForWaiter()) << "the connect never held the check lock";
    // A check cycle begins and waits for the lock the connect holds.
    int const cycles = rig.env.core.threadFilterCount.load();
    rig.engine.OnStatusChanged();
    ASSERT_TRUE(WaitUntil([&] {
        if (rig.env.core.threadFilterCount.load() > cycles) return true;
        rig.clock.Advance(20);
        return false;
    })) << "no check cycle began";
    int const checks = rig.env.core.checkCount.load();

    bool stopBegan = false;
    bool const ended = StopEndsWithinFiveSeconds(rig, [&] {
        // The stop has begun (it suspends the core's operations after setting its quit flag);
        // the connect lets go of the lock.
        stopBegan = WaitUntil([&] { return rig.env.core.suspendCount.load() > 0; });
        gate.Open();
    });
    EXPECT_TRUE(stopBegan) << "the stop suspended nothing";
    EXPECT_TRUE(ended) << "the stop waited for the check";
    EXPECT_EQ(rig.env.core.checkCount.load(), checks) << "a check reached the core after the stop began";
}

// The stop waits for the application's callback in progress before it stops the callbacks
// thread; a check asked for meanwhile must not begin.
TEST(TalEngineCheckTest, ACheckAskedForWhileTheStopWaitsForTheApplicationRunsNothing) {
    Gate inCallback;  // outlives the engine's threads
    EngineRig rig;
    ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
    OpenAtEnd open{inCallback};
    HeldCallback held{&inCallback};
    ASSERT_TRUE(rig.HoldTheApplicationInACallback(held));
    int const checks = rig.env.core.checkCount.load();
    std::thread stopper;
    bool const stopping = rig.BeginStop(stopper);
    rig.engine.OnStatusChanged();
    // Well past the merge window of the engine clock, a check asked for would have begun.
    bool const checked = WaitUntil([&] {
        rig.clock.Advance(20);
        return rig.env.core.checkCount.load() > checks;
    }, 500);
    inCallback.Open();
    stopper.join();
    EXPECT_TRUE(stopping);
    EXPECT_FALSE(checked) << "a check reached the core after the stop began";
}

}  // namespace

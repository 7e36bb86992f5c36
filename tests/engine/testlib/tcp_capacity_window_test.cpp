// test-label: threads
// The TCP capacity round's window, driven by the round thread's own waits over the library's
// interval and clock: a window that ran its phase, or all of it that slow start left, is
// measured whatever the path's round trip (here a tenth of the phase or more); only a window
// cut short is held against the shortest a round reads over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "support/test_clocks.h"
#include "testlib/run_clock.h"
#include "testlib/tcp_capacity_interval.h"
#include "testlib/tcp_capacity_search.h"
#include "testlib/tcp_capacity_window.h"

using namespace Trevanta;

namespace {

constexpr int kSessions = 3;

bool Never() { return false; }

// A round of `kSessions` sessions, all transferring, whose last slow-start exit comes
// `openAfterMs` of the library clock into the phase (below 0: never, the round's thread opens the
// window at the phase's end), and whose first session, when `timeUpAfterMs` is 0 or more, stops
// at the end of its own time that long after the opening. True when the window it closed is
// measured against `minRttMs`.
bool RunRound(int phaseMs, int minRttMs, int openAfterMs, int timeUpAfterMs, uint64_t* windowUs) {
    TcpCapInterval interval(kSessions, false);
    for (int i = 0; i < kSessions; ++i) interval.Transferring(i);
    std::thread sessions([&] {
        if (openAfterMs < 0) return;
        Suspend(openAfterMs);
        for (int i = 0; i < kSessions; ++i) interval.LeftSlowStart(i);
        if (timeUpAfterMs < 0) return;
        Suspend(timeUpAfterMs);
        interval.Stopped(0, true);
    });
    TcpCapTimeWindow(&interval, phaseMs, Never);
    sessions.join();
    *windowUs = interval.Microseconds();
    EXPECT_TRUE(interval.IsClosed());
    return TcpCapWindowMeasured(interval, phaseMs, minRttMs);
}

struct WindowCase {
    const char* what;
    int phaseMs, minRttMs, openAfterMs, timeUpAfterMs, rounds;
    int clockSpeed;  // the library clock's speed over real time
};

// Every round of every case ran its phase (or what slow start left of it): every one measured.
TEST(TcpCapacityWindow, AWindowThatRanItsPhaseIsMeasuredOnALongRoundTrip) {
    const WindowCase cases[] = {
        // The round's thread opens the window at the phase's end, a round trip of 60 ms in 400.
        {"opened by the round, 400 ms at 60 ms", 400, 60, -1, -1, 5, 1},
        // The last session's slow-start exit opens it, 30 ms in 200.
        {"opened by a session, 200 ms at 30 ms", 200, 30, 50, -1, 8, 1},
        // A geostationary satellite link: 600 ms round trips in a 4000 ms phase.
        {"opened by the round, 4000 ms at 600 ms", 4000, 600, -1, -1, 4, 20},
        {"opened by a session, 4000 ms at 600 ms", 4000, 600, 1200, -1, 4, 20},
        // Slow start took 1200 ms of a 2000 ms pre-test phase; the first session ran its own
        // time 800 ms into the window: what slow start left, under ten round trips.
        {"closed by a session's time, 2000 ms at 600 ms", 2000, 600, 1200, 800, 4, 20},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::ScaledClock clock(c.clockSpeed);
        QVTest::ScopedClock installed(clock);
        ASSERT_GE(c.minRttMs * 10, c.phaseMs);
        for (int round = 0; round < c.rounds; ++round) {
            uint64_t windowUs = 0;
            EXPECT_TRUE(RunRound(c.phaseMs, c.minRttMs, c.openAfterMs, c.timeUpAfterMs, &windowUs))
                << "round " << round << ": window of " << windowUs << " us refused";
        }
    }
}

// The rule's purpose stays: a window a session's data limit cut short, a few milliseconds after
// the opening (a fast link), or after a round trip of a long path, has no figure.
TEST(TcpCapacityWindow, AWindowCutShortBelowTheShortestIsRefused) {
    struct Cut {
        const char* what;
        int phaseMs, minRttMs, cutAfterMs;
    } const cuts[] = {
        {"2 ms into a loopback window", 4000, 1, 2},
        {"one round trip into a 60 ms path's window", 4000, 60, 60},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.cutAfterMs, TcpCapShortestWindowMs(c.phaseMs, c.minRttMs) / 2);
        TcpCapInterval interval(kSessions, false);
        for (int i = 0; i < kSessions; ++i) interval.Transferring(i);
        std::thread sessions([&] {
            for (int i = 0; i < kSessions; ++i) interval.LeftSlowStart(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.cutAfterMs));
            interval.Stopped(1);
        });
        TcpCapTimeWindow(&interval, c.phaseMs, Never);
        sessions.join();
        // A machine that held the cutting thread past the bound leaves nothing to check.
        if (interval.Microseconds() >= static_cast<uint64_t>(TcpCapShortestWindowMs(c.phaseMs, c.minRttMs)) * 1000)
            continue;
        EXPECT_FALSE(interval.RanItsPhase());
        EXPECT_FALSE(TcpCapWindowMeasured(interval, c.phaseMs, c.minRttMs)) << interval.Microseconds() << " us";
    }
}

// A failure or a stop ends the waits at once, wherever the round is, and what it closed did not
// run its phase.
TEST(TcpCapacityWindow, AnEndingCutsTheWaitsShort) {
    for (bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "window open" : "sessions not yet transferring");
        TcpCapInterval interval(kSessions, false);
        if (opened)
            for (int i = 0; i < kSessions; ++i) {
                interval.Transferring(i);
                interval.LeftSlowStart(i);
            }
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop = true;
        });
        const uint32_t start = GetMsTicks();
        TcpCapTimeWindow(&interval, 60000, [&] { return stop.load(); });
        stopper.join();
        EXPECT_LT(TicksSince(start), 10000u);
        EXPECT_TRUE(interval.IsClosed());
        EXPECT_FALSE(interval.RanItsPhase());
    }
}

}  // namespace

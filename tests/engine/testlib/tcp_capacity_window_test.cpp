// test-label: threads
// The TCP capacity round's window, driven by the round thread's own waits over the library's
// interval and clock: the span the round's clock gives (from the moment every session transfers,
// a phase after the opening, each timed from its own stamp, not from a later read), which spans
// are measured (one that reached the phase's end on any path; one cut short only past the
// shortest), and what a session stopping early or without data does to it.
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
// window a phase into the round), and whose first session, when `ownTime` is set, stops when its
// own time is over. True when the window it closed is measured against `minRttMs`.
bool RunRound(int phaseMs, int minRttMs, int openAfterMs, bool ownTime, uint64_t* windowUs) {
    TcpCapInterval interval(kSessions, false);
    for (int i = 0; i < kSessions; ++i) interval.Transferring(i);
    std::thread sessions([&] {
        if (openAfterMs >= 0) {
            Suspend(openAfterMs);
            for (int i = 0; i < kSessions; ++i) interval.LeftSlowStart(i);
        }
        if (!ownTime) return;
        while (!interval.IsClosed() && !TcpCapPhaseOver(interval, phaseMs, GetMsTicks())) Suspend(1);
        interval.Stopped(0);
    });
    TcpCapTimeWindow(&interval, phaseMs, Never);
    sessions.join();
    *windowUs = interval.Microseconds();
    EXPECT_TRUE(interval.IsClosed());
    return TcpCapWindowMeasured(interval, phaseMs, minRttMs);
}

struct WindowCase {
    const char* what;
    int phaseMs, minRttMs, openAfterMs;
    bool ownTime;
    int rounds;
    int clockSpeed;  // the library clock's speed over real time
};

// Every round of every case reached the phase's end (a session's own time ends there, never
// before): every one is measured, however long the path's round trips against the window's real
// length.
TEST(TcpCapacityWindow, AWindowThatReachedThePhasesEndIsMeasuredOnALongRoundTrip) {
    const WindowCase cases[] = {
        // The round's thread opens the window a phase in, a round trip of 60 ms in 400.
        {"opened by the round, 400 ms at 60 ms", 400, 60, -1, false, 5, 1},
        // The last session's slow-start exit opens it, 30 ms in 200.
        {"opened by a session, 200 ms at 30 ms", 200, 30, 50, false, 8, 1},
        // A geostationary satellite link: 600 ms round trips in a 4000 ms phase.
        {"opened by the round, 4000 ms at 600 ms", 4000, 600, -1, false, 4, 20},
        {"opened by a session, 4000 ms at 600 ms", 4000, 600, 1200, false, 4, 20},
        // Slow start took 1200 ms of a 2000 ms pre-test phase; the first session stops at its
        // own time, racing the round's thread to the phase's end.
        {"closed by a session's time, 2000 ms at 600 ms", 2000, 600, 1200, true, 4, 20},
        {"closed by a session's time, opened by the round", 2000, 600, -1, true, 4, 20},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::ScaledClock clock(c.clockSpeed);
        QVTest::ScopedClock installed(clock);
        ASSERT_GE(c.minRttMs * 10, c.phaseMs);
        for (int round = 0; round < c.rounds; ++round) {
            uint64_t windowUs = 0;
            EXPECT_TRUE(RunRound(c.phaseMs, c.minRttMs, c.openAfterMs, c.ownTime, &windowUs))
                << "round " << round << ": window of " << windowUs << " us refused";
        }
    }
}

// The round's two stamps are the clock: the slow-start wait ends a phase after the last session
// began to carry data, and the window a phase after it opened, however late the round's thread
// comes to wait (here 200 ms after the stamp). A wait timed from the thread's own read would run
// 200 ms long. On a clock that moves only by the waits' own steps, so the bounds are exact
// whatever the machine's load.
TEST(TcpCapacityWindow, ThePhasesRunFromTheirStampsNotFromALaterRead) {
    constexpr int kPhaseMs = 300, kLateMs = 200;
    QVTest::SteppingClock clock;
    QVTest::ScopedClock installed(clock);
    for (bool sessionsOpen : {false, true}) {
        SCOPED_TRACE(sessionsOpen ? "opened by the sessions before the wait" : "all transferring before the wait");
        TcpCapInterval interval(kSessions, false);
        for (int i = 0; i < kSessions; ++i) interval.Transferring(i);
        uint32_t roundStart = 0;
        ASSERT_TRUE(interval.TransferringSince(&roundStart));
        if (sessionsOpen)
            for (int i = 0; i < kSessions; ++i) interval.LeftSlowStart(i);
        Suspend(kLateMs);
        TcpCapTimeWindow(&interval, kPhaseMs, Never);
        ASSERT_TRUE(interval.IsClosed());
        EXPECT_EQ(TicksBetween(roundStart, interval.OpenedTicks()),
                  sessionsOpen ? 0u : static_cast<uint32_t>(kPhaseMs));
        EXPECT_EQ(interval.LengthTicks(), static_cast<uint32_t>(kPhaseMs));
        EXPECT_TRUE(TcpCapWindowMeasured(interval, kPhaseMs, 1));
    }
}

// The rule's purpose stays: a window a session's data limit cut short, a few milliseconds after
// the opening (a fast link), or after a round trip of a long path, has no figure; nor has one a
// session's stop closed before it opened (a session that gave up waiting for its first data, or
// ended its transfer while another was still in slow start).
TEST(TcpCapacityWindow, AWindowCutShortBelowTheShortestIsRefused) {
    struct Cut {
        const char* what;
        int phaseMs, minRttMs, cutAfterMs;
        bool beforeOpening;
    } const cuts[] = {
        {"2 ms into a loopback window", 4000, 1, 2, false},
        {"one round trip into a 60 ms path's window", 4000, 60, 60, false},
        {"before the opening, on loopback", 4000, 1, 0, true},
        {"before the opening, on a 600 ms path", 4000, 600, 0, true},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.cutAfterMs, TcpCapShortestWindowMs(c.phaseMs, c.minRttMs) / 2);
        TcpCapInterval interval(kSessions, false);
        for (int i = 0; i < kSessions - 1; ++i) interval.Transferring(i);
        if (!c.beforeOpening) interval.Transferring(kSessions - 1);
        const uint32_t start = GetMsTicks();
        std::thread sessions([&] {
            if (!c.beforeOpening)
                for (int i = 0; i < kSessions; ++i) interval.LeftSlowStart(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.cutAfterMs));
            interval.Stopped(1);
        });
        // A window the stop left waiting is ended after a phase, and fails.
        TcpCapTimeWindow(&interval, c.phaseMs, [&] { return TicksSince(start) >= static_cast<uint32_t>(c.phaseMs); });
        sessions.join();
        EXPECT_LT(TicksSince(start), static_cast<uint32_t>(c.phaseMs));
        // A machine that held the cutting thread past the bound leaves nothing to check.
        if (interval.Microseconds() >= static_cast<uint64_t>(TcpCapShortestWindowMs(c.phaseMs, c.minRttMs)) * 1000)
            continue;
        EXPECT_LT(interval.LengthTicks(), static_cast<uint32_t>(c.phaseMs));
        EXPECT_FALSE(TcpCapWindowMeasured(interval, c.phaseMs, c.minRttMs)) << interval.Microseconds() << " us";
    }
}

// A failure or a stop ends the waits at once, wherever the round is, and what it closed did not
// reach the phase's end.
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
        EXPECT_LT(interval.LengthTicks(), 60000u);
    }
}

}  // namespace

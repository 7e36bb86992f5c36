// test-label: threads
// The shortest capacity window that is measured, held to the rule's own numbers through a whole
// round's window (its interval, the round thread's waits, a session's stop cutting it short, the
// judgement): a window cut short before the phase's end counts only once it lasted ten of the
// path's round trips, and at least 10 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "testlib/tcp_capacity_interval.h"
#include "testlib/tcp_capacity_window.h"

using namespace Trevanta;

namespace {

constexpr int kSessions = 2;
constexpr int kPhaseMs = 4000;

bool Never() { return false; }

// A round whose window opens as its last session leaves slow start and which a session's stop
// cuts `cutAfterMs` later (at least: a busy machine may wake the stopping thread later). Whether
// its window was measured against `minRttMs`; its real length in *windowUs.
bool CutRound(int minRttMs, int cutAfterMs, uint64_t* windowUs) {
    TcpCapInterval interval(kSessions, false);
    for (int i = 0; i < kSessions; ++i) {
        interval.Transferring(i);
        interval.LeftSlowStart(i);
    }
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(cutAfterMs));
        interval.Stopped(0);
    });
    TcpCapTimeWindow(&interval, kPhaseMs, Never);
    stopper.join();
    *windowUs = interval.Microseconds();
    return TcpCapWindowMeasured(interval, kPhaseMs, minRttMs);
}

TEST(TcpCapacityShortestWindow, TenRoundTripsAndAtLeastTenMilliseconds) {
    struct Case {
        const char* what;
        int minRttMs;
        int shortestMs;  // by the rule, not by the code
    } const cases[] = {
        {"ten round trips of 30 ms", 30, 300},
        {"ten round trips of 3 ms", 3, 30},
        {"loopback: 10 ms", 1, 10},
        {"round trip not known: 10 ms", -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cut well short of the shortest (where a rule of half of it would measure) and well past
        // it (where one of twice would not). The verdict follows the window's real length, so a
        // cut that a busy machine made late is judged for what it lasted.
        for (int cutAfterMs : {c.shortestMs * 7 / 10, c.shortestMs * 14 / 10}) {
            uint64_t windowUs = 0;
            const bool measured = CutRound(c.minRttMs, cutAfterMs, &windowUs);
            EXPECT_EQ(measured, windowUs >= static_cast<uint64_t>(c.shortestMs) * 1000)
                << "cut after " << cutAfterMs << " ms: window of " << windowUs << " us";
        }
    }
}

}  // namespace

// What a TCP capacity download counts as arrived within its round's interval when the interval's
// segments are smaller than the connection's before it: a path MTU lowered mid-test (black-hole
// detection, a route change), a sender writing short segments after full ones. The count never
// reads above what crossed.
#include <gtest/gtest.h>

#include <cstdint>

#include "testlib/tcp_capacity_interval.h"

using namespace Trevanta;

namespace {

// One connection's receiving end: segments arrive, some held out of order behind a loss.
struct Receiver {
    TcpCapCounters counters;
    Receiver() { counters.outOfOrder = 0; }
    // `count` segments of `payload` bytes arrive in order.
    void Arrive(uint32_t count, uint32_t payload) {
        counters.segments += count;
        counters.inOrder += static_cast<uint64_t>(count) * payload;
    }
    // `count` segments of `payload` arrive past a hole: counted as segments, not yet in order.
    void ArriveHeld(uint32_t count) {
        counters.segments += count;
        counters.outOfOrder += count;
    }
};

struct SmallerSegments {
    const char* what;
    uint32_t before, beforePayload;  // full segments ahead of the opening
    uint32_t fullWithin;             // full segments within, ahead of the smaller ones
    uint32_t smallWithin, smallPayload;
    uint32_t heldAtClosing;  // small segments arrived past a hole still open at the closing
};

TEST(TcpCapacityArrived, SmallerSegmentsWithinNeverReadAboveWhatCrossed) {
    const SmallerSegments cases[] = {
        // The path MTU lowered from 1500 to 1000 at the opening.
        {"MTU lowered at the opening", 10000, 1448, 0, 8000, 948, 5},
        // ... and a fifth into the interval.
        {"MTU lowered mid-interval", 10000, 1448, 2000, 6000, 948, 5},
        // A sender writing 200- and 600-byte segments (TCP_NODELAY) after full ones.
        {"200-byte writes after full ones", 20000, 1448, 1000, 20000, 200, 3},
        {"600-byte writes after full ones", 20000, 1448, 1000, 12000, 600, 3},
    };
    for (const SmallerSegments& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        r.Arrive(c.before, c.beforePayload);
        // A loss before the opening, long repaired: the connection had segments out of order.
        r.ArriveHeld(4);
        r.counters.inOrder += 4ull * c.beforePayload;
        const TcpCapCounters opening = r.counters;
        r.Arrive(c.fullWithin, c.beforePayload);
        r.Arrive(c.smallWithin - c.heldAtClosing, c.smallPayload);
        r.ArriveHeld(c.heldAtClosing);
        const uint64_t crossed =
            static_cast<uint64_t>(c.fullWithin) * c.beforePayload + static_cast<uint64_t>(c.smallWithin) * c.smallPayload;
        const uint64_t counted = TcpCapArrivedBetween(opening, r.counters, false);
        EXPECT_LE(counted, crossed);
        // What it leaves out is what waited past the hole at the closing.
        EXPECT_GE(counted, crossed - static_cast<uint64_t>(c.heldAtClosing) * c.smallPayload);
    }
}

// Full segments throughout: the count is the segments that arrived within at the connection's
// average, so what crossed before the opening and came in order at a repair within stays out.
TEST(TcpCapacityArrived, HeldAtTheOpeningStaysOutWithFullSegments) {
    Receiver r;
    r.Arrive(10000, 1448);
    r.ArriveHeld(150);  // past a hole at the opening
    const TcpCapCounters opening = r.counters;
    r.counters.inOrder += 150ull * 1448;  // the repair, within
    r.Arrive(2000, 1448);
    const uint64_t counted = TcpCapArrivedBetween(opening, r.counters, false);
    EXPECT_LE(counted, 2000ull * 1448);
    EXPECT_GE(counted, 2000ull * 1448 * 98 / 100);
}

}  // namespace

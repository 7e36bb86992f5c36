// A UDP capacity stream's sizing, rates and loss: no stream of no packets, no division by an
// elapsed time of 0, no wrap of bytes x 8000 past 32 bits.
#include <gtest/gtest.h>

#include "testlib/udp_capacity_stream_figures.h"

using namespace Trevanta;

namespace {

// A rate becomes whole packets a second, then a count for the duration: 300000 / 300 = 1000 a
// second, so 2000 in 2 s. The last row's 4000000000 a second over 4 s passes 32 bits, so its total
// stops at UINT32_MAX.
TEST(UdpCapacity, StreamSizing) {
    struct Case {
        const char* what;
        uint64_t rate;
        uint32_t size, ms;
        bool ok;
        uint32_t pps, total;
    };
    const Case cases[] = {
        {"2 s at 300000 B/s", 300000, 300, 2000, true, 1000, 2000},
        {"below one packet a second", 299, 300, 2000, false, 0, 0},
        {"packet size 0", 300000, 0, 2000, false, 0, 0},
        {"too short for one packet", 300, 300, 999, false, 0, 0},
        {"one packet", 300, 300, 1000, true, 1, 1},
        {"rate past 32 bits", 6000000000000ull, 1500, 4000, true, 4000000000u, UINT32_MAX},
    };
    for (const Case& c : cases) {
        CapStreamSize s;
        EXPECT_EQ(CapSizeStream(c.rate, c.size, c.ms, &s), c.ok) << c.what;
        // The zeros in refused rows are never compared; only the false return counts there.
        if (c.ok) {
            EXPECT_EQ(s.pps, c.pps) << c.what;
            EXPECT_EQ(s.totalPackets, c.total) << c.what;
        }
    }
}

TEST(UdpCapacity, AchievedRates) {
    // 600000 bytes x 8000 (8 bits, 1000 ms a second) / 2000 ms = 2400000.
    EXPECT_EQ(CapAchievedBitsPerSecond(600000, 2000), 2400000);
    EXPECT_EQ(CapAchievedBitsPerSecond(600000, 0), -1);
    EXPECT_EQ(CapAchievedBitsPerSecond(600000, -5), -1);
    // 600 MB in 4 s: x 8000 is far past 32 bits.
    EXPECT_EQ(CapAchievedBitsPerSecond(600000000, 4000), 1200000000);
    EXPECT_EQ(CapAchievedBitsPerSecond(3000000000ull, 1000), 24000000000ll);
    // Here x 8000 passes even 64 bits; only the sign is checked, as a negative result would read
    // as a failure.
    EXPECT_GT(CapAchievedBitsPerSecond(UINT64_MAX, 1), 0);
    EXPECT_EQ(CapAchievedPacketRate(600000, 300, 2000), 1000);
    EXPECT_EQ(CapAchievedPacketRate(900, 300, 2000), 2);  // 1.5 rounds up
    EXPECT_EQ(CapAchievedPacketRate(600000, 300, 0), -1);
    EXPECT_EQ(CapAchievedPacketRate(600000, 0, 2000), -1);
}

TEST(UdpCapacity, DownstreamLoss) {
    struct Case {
        uint64_t received, total;
        int loss;
    };
    // Loss is in hundredths of a percent, rounded to nearest: 20 of 2000 missing is 100, 2 of 3 is
    // 6667. A total of 0 counts as everything lost.
    const Case cases[] = {
        {2000, 2000, 0}, {1980, 2000, 100}, {0, 2000, 10000}, {2500, 2000, 0},  // duplicates
        {2, 3, 3333},    {0, 0, 10000},     {1, 3, 6667},
    };
    for (const Case& c : cases) EXPECT_EQ(CapDownstreamLoss(c.received, c.total), c.loss) << c.received << "/" << c.total;
}

}  // namespace

// One packet-loss interval fed crafted data packets at chosen times, and its analysis.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "testlib/plc_interval.h"

namespace {

using namespace Trevanta;

constexpr uint16_t kStream = 0x4242;

std::vector<uint8_t> Data(uint16_t sequence, uint16_t stream = kStream, uint16_t type = kPlcDataMessage,
                          size_t size = 30) {
    std::vector<uint8_t> p(size, 0);
    uint16_t fields[3] = {type, stream, sequence};
    for (size_t i = 0; i < 3 && 2 * i + 1 < size; ++i) {
        p[2 * i] = static_cast<uint8_t>(fields[i] >> 8);
        p[2 * i + 1] = static_cast<uint8_t>(fields[i]);
    }
    return p;
}

class PlcIntervalTest : public ::testing::Test {
protected:
    void Start(uint32_t packets, uint32_t spacing, uint32_t window) {
        ASSERT_TRUE(interval.Reset({packets, spacing, window}, kStream, 1000));
    }
    bool Send(uint16_t sequence, int64_t atMs) {
        auto p = Data(sequence);
        return interval.TakePayload(p.data(), p.size(), 1000 + atMs);
    }
    // Every packet 0..packets-1 on time except `missing`, then the end marker.
    PlcFigures Stream(uint32_t packets, uint32_t spacing, uint32_t window, const std::set<uint16_t>& missing) {
        Start(packets, spacing, window);
        for (uint16_t s = 0; s < packets; ++s) {
            if (!missing.count(s)) {
                EXPECT_FALSE(Send(s, static_cast<int64_t>(s) * spacing));
            }
        }
        EXPECT_TRUE(Send(static_cast<uint16_t>(packets), static_cast<int64_t>(packets) * spacing));
        return interval.Analyse(&aggregates);
    }

    PlcInterval interval;
    PlcAggregates aggregates;
};

TEST_F(PlcIntervalTest, CleanStream) {
    PlcFigures f = Stream(100, 10, 10, {});
    EXPECT_EQ(f.lost, 0u);
    EXPECT_EQ(f.worstWindow, 0u);
    EXPECT_EQ(f.maxJitter, 0u);
    EXPECT_EQ(f.meanJitterX10, 0);
    EXPECT_EQ(f.cosX10, 1000);
    EXPECT_EQ(aggregates.highestCosX10, 1000);
    EXPECT_EQ(aggregates.lowestCosX10, 1000);
}

TEST_F(PlcIntervalTest, LossFigures) {
    struct Case {
        uint32_t packets, window;
        std::set<uint16_t> missing;
        uint32_t lost, longestRun, worstWindow;
    } cases[] = {
        {100, 10, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 10, 10, 10},
        {100, 10, {1, 50, 51, 99}, 4, 2, 2},
        // The last window start (packets - window) counts too.
        {10, 5, {5, 6, 7, 8, 9}, 5, 5, 5},
        {10, 0, {2}, 1, 1, 0},   // no window: nothing to divide
        {10, 10, {2}, 1, 1, 0},  // window not smaller than the interval
    };
    for (const auto& c : cases) {
        PlcFigures f = Stream(c.packets, 10, c.window, c.missing);
        EXPECT_EQ(f.lost, c.lost) << c.packets << "/" << c.window;
        EXPECT_EQ(f.longestRun, c.longestRun) << c.packets << "/" << c.window;
        EXPECT_EQ(f.worstWindow, c.worstWindow) << c.packets << "/" << c.window;
    }
    EXPECT_EQ(aggregates.lost, 10u + 4 + 5 + 1 + 1);
    EXPECT_EQ(aggregates.longestRun, 10u);
    EXPECT_EQ(aggregates.worstWindow, 10u);
}

TEST_F(PlcIntervalTest, DuplicatesReorderingAndJitter) {
    Start(10, 10, 5);
    Send(0, 0);
    Send(1, 10);
    Send(1, 11);  // duplicate
    Send(3, 33);  // 3 before 2: 2 is out of order on arrival
    Send(2, 34);
    for (uint16_t s = 4; s < 10; ++s) Send(s, s * 10);
    EXPECT_TRUE(Send(10, 100));
    const auto& a = interval.Arrivals();
    EXPECT_TRUE(a[1].received && a[1].duplicate);
    EXPECT_EQ(a[1].ms, 10u);  // the first arrival's time is kept
    PlcFigures f = interval.Analyse(&aggregates);
    EXPECT_EQ(f.duplicates, 1u);
    EXPECT_EQ(f.outOfOrder, 1u);
    EXPECT_EQ(f.lost, 0u);
    // On arrival, gap to the previous packet's first arrival minus the 10 ms spacing: the
    // duplicate of 1 gives 9, packet 3 (33 ms after 1 at 10) gives 13, packet 2 right after 3
    // gives 9: the largest is 13 at packet 3.
    EXPECT_EQ(f.maxJitter, 13u);
    EXPECT_EQ(f.maxJitterPacket, 3u);
    EXPECT_EQ(interval.LastDuplicateJitter(), 9u);
    EXPECT_EQ(interval.PacketsReceived(), 12u);
}

TEST_F(PlcIntervalTest, ForeignShortAndLatePacketsTouchNothing) {
    Start(10, 10, 5);
    auto other = Data(1, kStream + 1);
    auto wrongType = Data(2, kStream, 4);
    auto shortOne = Data(3, kStream, kPlcDataMessage, 5);
    EXPECT_FALSE(interval.TakePayload(other.data(), other.size(), 1010));
    EXPECT_FALSE(interval.TakePayload(wrongType.data(), wrongType.size(), 1020));
    EXPECT_FALSE(interval.TakePayload(shortOne.data(), shortOne.size(), 1030));
    EXPECT_FALSE(interval.TakePayload(nullptr, 0, 1030));
    EXPECT_TRUE(Send(60000, 40));  // far beyond the interval: completes it, no entry written
    for (const auto& a : interval.Arrivals()) EXPECT_FALSE(a.received);
    EXPECT_EQ(interval.PacketsReceived(), 1u);
}

TEST_F(PlcIntervalTest, ResetRefusesEmptyOrUnboundedIntervals) {
    EXPECT_FALSE(interval.Reset({0, 10, 5}, kStream, 0));
    EXPECT_FALSE(interval.Reset({kPlcMaxPacketsPerInterval + 1, 10, 5}, kStream, 0));
    auto p = Data(0);
    EXPECT_FALSE(interval.TakePayload(p.data(), p.size(), 0));
}

TEST_F(PlcIntervalTest, ConsistencyOfService) {
    // Four packets: not computed, and the aggregates stay unset; both print "-1.0".
    PlcFigures small = Stream(4, 10, 2, {});
    EXPECT_EQ(small.cosX10, kPlcCosNotComputed);
    EXPECT_EQ(aggregates.highestCosX10, kPlcCosUnset);
    EXPECT_EQ(aggregates.lowestCosX10, kPlcCosUnset);
    EXPECT_EQ(PlcTenthsText(small.cosX10), "-1.0");
    EXPECT_EQ(PlcTenthsText(aggregates.lowestCosX10), "-1.0");
    EXPECT_EQ(PlcTenthsText(1000), "100.0");
    EXPECT_EQ(PlcTenthsText(257), "25.7");

    // 10 packets over 5 periods of 20 ms; the third period loses one of two: 50.0 %.
    PlcFigures half = Stream(10, 10, 5, {5});
    EXPECT_EQ(half.cosX10, 500);
    Stream(100, 10, 10, {});
    EXPECT_EQ(aggregates.highestCosX10, 1000);
    EXPECT_EQ(aggregates.lowestCosX10, 500);

    // A spacing of 0 leaves no period to divide by.
    std::vector<PlcArrival> arrivals(10, PlcArrival{true, false, 0});
    EXPECT_EQ(PlcCosX10(arrivals, 0), kPlcCosNotComputed);
    std::vector<PlcArrival> none(10);
    EXPECT_EQ(PlcCosX10(none, 10), kPlcCosNotComputed);
}

}  // namespace

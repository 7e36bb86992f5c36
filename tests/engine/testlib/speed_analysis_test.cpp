// Speed figures from transfer samples: rounding, pauses, QoS, MTU, the line-speed estimate and
// the audit-log speed analysis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/speed_analysis.h"

using namespace Trevanta;

namespace {

using Samples = std::vector<DataTime>;

class SpeedAnalysis : public testing::Test {
protected:
    void SetUp() override { OpenAuditLog(1 << 20); }
    static std::string Log() { return AuditLogContent(); }
};

// Samples of `bytes` every `gapMs`, starting at `startMs`.
Samples Regular(int n, int32_t startMs, int32_t gapMs, uint32_t bytes) {
    Samples s;
    for (int i = 0; i < n; ++i) s.push_back({startMs + i * gapMs, bytes});
    return s;
}

TEST_F(SpeedAnalysis, NormalDivRoundsWithoutOverflow) {
    struct Case {
        uint32_t value, multiplier, divisor, expected;
    };
    const Case cases[] = {
        {5, 3, 2, 8},                            // 7.5 rounds up
        {7, 1, 2, 4},                            // 3.5 rounds up
        {10, 1, 4, 3},                           // 2.5 rounds up, 2.4 would not
        {9, 1, 4, 2},                            // 2.25 rounds down
        {5, 3, 0, 2147483647u / 3},              // no divisor: the limit
        {5, 0, 0, 2147483647u},                  // neither
        {9, 0, 2, 5},                            // multiplier 0 counts as 1
        {4000000000u, 1000, 1000, 4000000000u},  // a product past 32 bits stays exact
        {4000000000u, 8000, 1000, 4294967295u},  // a quotient past 32 bits is capped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalDiv(c.value, c.multiplier, c.divisor), c.expected)
            << c.value << " x " << c.multiplier << " / " << c.divisor;
    }
}

TEST_F(SpeedAnalysis, RoundedRate) {
    EXPECT_EQ(RoundedRateKbps(1000, 8), 1000);           // 8000 bits in 8 ms
    EXPECT_EQ(RoundedRateKbps(1, 16), 1);                // 0.5 rounds up
    EXPECT_EQ(RoundedRateKbps(0x20000000u, 1000), 4294967);  // past the 28-bit range, exact
    EXPECT_EQ(RoundedRateKbps(100, 0), -1);              // no time: no rate
    EXPECT_EQ(RoundedRateKbps(1ull << 40, 1), 2147483647);
}

TEST_F(SpeedAnalysis, BytesAndPauses) {
    const Samples s = {{10, 100}, {20, 0}, {35, 200}, {40, 300}, {100, 50}};
    EXPECT_EQ(PktInfoGetBytes(s.data(), 5, 20, 40), 500u);  // both ends included
    EXPECT_EQ(PktInfoGetBytes(s.data(), 0, 0, 1000), 0u);
    EXPECT_EQ(GetMaxPause(s.data(), 5), 60);  // gaps between samples with bytes: 25, 5, 60
    EXPECT_EQ(GetAvPause(s.data(), 5), 30);
    EXPECT_EQ(GetMaxPause(s.data(), 1), -1);
    EXPECT_EQ(GetAvPause(s.data(), 1), 0);
    EXPECT_EQ(GetMaxPause(nullptr, 3), -1);
    const Samples big = {{0, 0xFFFFFFFFu}, {1, 0xFFFFFFFFu}};
    EXPECT_EQ(PktInfoGetBytes(big.data(), 2, 0, 1), 0x1FFFFFFFEull);
}

TEST_F(SpeedAnalysis, PauseTableInOrder) {
    PauseTable table;
    for (int32_t p : {10, 2, 10, 5, 2, 10}) AddPause(&table, p, 100);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].pause, 2);
    EXPECT_EQ(table[0].count, 2);
    EXPECT_EQ(table[1].pause, 5);
    EXPECT_EQ(table[2].pause, 10);
    EXPECT_EQ(table[2].count, 3);
    EXPECT_EQ(table[2].bytes, 300u);
    EXPECT_EQ(NewPause(7, 9).count, 1);
}

TEST_F(SpeedAnalysis, QosOfEvenAndUnevenFlows) {
    // Equal slices: 100.0 % (a slice ends before the next one starts, so the last sample falls
    // past the fourth).
    const Samples even = Regular(41, 10, 10, 1000);
    EXPECT_EQ(GetQosX10(even.data(), 41, 0, 4), 1000);
    EXPECT_NE(Log().find("Qos = 100.0% [10000/10000]"), std::string::npos) << Log();
    // All data in one of four slices: 0.0 %.
    Samples lumped = Regular(10, 10, 1, 1000);
    lumped.push_back({410, 0});
    EXPECT_EQ(GetQosX10(lumped.data(), 11, 0, 4), 0);
    EXPECT_NE(Log().find("Qos = 0.0%"), std::string::npos);
    // Half rate in one slice.
    Samples half = Regular(41, 10, 10, 1000);
    for (int i = 0; i < 10; ++i) half[i].bytes = 500;
    EXPECT_EQ(GetQosX10(half.data(), 41, 0, 4), 500);
    // Time 0 marks unused samples; the minimum span widens a short transfer.
    const Samples shortOne = {{0, 5000}, {100, 1000}, {200, 1000}};
    EXPECT_EQ(GetQosX10(shortOne.data(), 3, 400, 4), 0);
    // No span, no slices, no data.
    const Samples one = {{50, 10}};
    EXPECT_EQ(GetQosX10(one.data(), 1, 0, 4), -1);
    EXPECT_EQ(GetQosX10(even.data(), 41, 0, 0), -1);
    const Samples empty = {{10, 0}, {20, 0}};
    EXPECT_EQ(GetQosX10(empty.data(), 2, 0, 2), -1);
    // Byte counts that overflowed 32-bit sums.
    const Samples huge = Regular(9, 10, 10, 0xF0000000u);
    EXPECT_EQ(GetQosX10(huge.data(), 9, 0, 2), 1000);
}

TEST_F(SpeedAnalysis, EstimateMtu) {
    const Samples zeros = {{1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(EstimateMTU(zeros.data(), 3), 1520u);
    EXPECT_EQ(EstimateMTU(nullptr, 0), 1520u);
    // Packets of 1448 with coalesced reads of 2 x and 40 x that: the first pass averages them,
    // the later passes narrow the limit down to the single packets.
    Samples s = Regular(20, 1, 1, 1448);
    s.push_back({30, 2896});
    s.push_back({31, 57920});
    EXPECT_EQ(EstimateMTU(s.data(), static_cast<int>(s.size())), 1448u);
    EXPECT_NE(Log().find("Pass 1: Average packet size less than or equal to 65535 is"), std::string::npos);
    EXPECT_NE(Log().find("MTU is around 1448 bytes"), std::string::npos) << Log();
}

// The window around the most likely pause.
TEST_F(SpeedAnalysis, PauseWindowAroundTheModal) {
    struct Case {
        int32_t modal;
        const char* window;
    };
    const Case cases[] = {{1, "between 1ms and 4ms"}, {2, "between 1ms and 3ms"}, {40, "between 29ms and 51ms"}};
    for (const Case& c : cases) {
        OpenAuditLog(1 << 20);
        PauseTable table;
        for (int i = 0; i < 10; ++i) AddPause(&table, c.modal, 1000);
        EXPECT_GT(GetMaxSpeedFromPauseTab(table, 0), 0);
        EXPECT_NE(Log().find(c.window), std::string::npos) << c.modal << "\n" << Log();
    }
}

TEST_F(SpeedAnalysis, LineSpeedFromPauses) {
    // 1448 bytes every 2 ms: 5792 kbit/s.
    const Samples s = Regular(50, 10, 2, 1448);
    EXPECT_EQ(GetLineSpeedKbps(s.data(), 50, 0), 5792);
    EXPECT_NE(Log().find("Most likely pause is 2ms"), std::string::npos) << Log();
    // The floor lifts an estimate below it, never a missing one.
    EXPECT_EQ(GetLineSpeedKbps(s.data(), 50, 8000), 8000);
    EXPECT_EQ(GetLineSpeedKbps(s.data(), 50, 1000), 5792);
    EXPECT_EQ(GetLineSpeedKbps(nullptr, 0, 1000), 0);
    EXPECT_EQ(GetMaxSpeedFromPauseTab(PauseTable(), 1000), -1);
    // Coalesced bursts start no pause: the big reads are left out.
    Samples bursts = Regular(50, 10, 2, 1448);
    for (int i = 0; i < 50; i += 10) bursts[i].bytes = 50000;
    EXPECT_EQ(GetLineSpeedKbps(bursts.data(), 50, 0), 5792);
}

// A fast link delivers everything within the same millisecond: every pause is 0 ms, which is no
// estimate (it used to come out as 268435455 kbit/s).
TEST_F(SpeedAnalysis, AllPausesZeroIsNoEstimate) {
    Samples s;
    for (int i = 0; i < 30; ++i) s.push_back({5, 1448});
    EXPECT_EQ(GetLineSpeedKbps(s.data(), 30, 0), 0);
    EXPECT_EQ(GetLineSpeedKbps(s.data(), 30, 1000), 0);
    PauseTable zero;
    for (int i = 0; i < 10; ++i) AddPause(&zero, 0, 1448);
    EXPECT_EQ(GetMaxSpeedFromPauseTab(zero, 500), -1);
}

// Too few samples near the mode: the average method decides.
TEST_F(SpeedAnalysis, ScatteredPausesUseTheAverage) {
    PauseTable table;
    for (int32_t p : {3, 20, 50, 90, 140, 200}) AddPause(&table, p, 1000);
    const int speed = GetMaxSpeedFromPauseTab(table, 0);
    EXPECT_NE(Log().find("Could not establish most likely pause"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Estimating line speed from average pause [83]"), std::string::npos) << Log();
    // Pauses up to 166 ms: 5000 bytes over 303 ms.
    EXPECT_EQ(speed, RoundedRateKbps(5000, 303));
}

// A distant pause is not credited to an entry's score: 100 ms x3 would otherwise borrow the
// 400 ms pair (5) and beat the 400-402 ms cluster of four.
TEST_F(SpeedAnalysis, UnweightedModalCountsOnlyItsWindow) {
    PauseTable table;
    for (int i = 0; i < 3; ++i) AddPause(&table, 100, 1000);
    for (int i = 0; i < 2; ++i) AddPause(&table, 400, 1000);
    for (int i = 0; i < 2; ++i) AddPause(&table, 402, 1000);
    GetMaxSpeedFromPauseTab(table, 0);
    EXPECT_NE(Log().find("Unweighted modal pause is 400ms, count 2"), std::string::npos) << Log();
}

TEST_F(SpeedAnalysis, AnalyseSpeedBuckets) {
    // A single group: headings, nine empty buckets, nothing achieved.
    const Samples one = {{10, 100}, {10, 200}};
    AnalyseSpeed(one.data(), 2, "down");
    std::string log = Log();
    EXPECT_NE(log.find("\nSpeed analysis - (down)\n--------------\n"), std::string::npos);
    EXPECT_NE(log.find("Up to 5Mbps: count is 0. Speed 0.0Mbps, 0.0%"), std::string::npos);
    EXPECT_NE(log.find("Up to 1000Mbps: count is 0. Speed 0.0Mbps, 0.0%"), std::string::npos);
    EXPECT_NE(log.find("Highest achieved = 0.0\n"), std::string::npos);

    // 1 ms intervals of 1000 bytes (8 Mbit/s) three quarters of the time, 2 ms ones of 12500 bytes
    // (50 Mbit/s) a quarter; equal times are one group.
    OpenAuditLog(1 << 20);
    Samples s = {{0, 1}};
    int32_t t = 0;
    for (int i = 0; i < 30; ++i) s.push_back({t += 1, 1000});
    for (int i = 0; i < 5; ++i) {
        s.push_back({t += 2, 6250});
        s.push_back({t, 6250});
    }
    AnalyseSpeed(s.data(), static_cast<int>(s.size()), "mixed");
    log = Log();
    EXPECT_NE(log.find("Up to 10Mbps: count is 30. Speed 8.0Mbps, 75.0%"), std::string::npos) << log;
    EXPECT_NE(log.find("Up to 60Mbps: count is 5. Speed 50.0Mbps, 25.0%"), std::string::npos) << log;
    EXPECT_NE(log.find("Highest achieved = 29.0"), std::string::npos) << log;  // (50 + 8) / 2

    // Faster than 1 Gbit/s or out of order: dropped.
    SpeedBuckets b;
    setBuckets(&b, 200000, 1);
    setBuckets(&b, 1000, -5);
    setBuckets(&b, 1000, 0);
    EXPECT_EQ(b.totalMs, 0u);
    AnalyseSpeed(nullptr, 4, "none");
}

TEST_F(SpeedAnalysis, HighestAverages) {
    struct Case {
        std::vector<int32_t> averages;
        double expected;
    };
    const Case cases[] = {
        {{}, 0.0}, {{0}, 0.0}, {{7}, 7.0}, {{4, 8}, 6.0}, {{3, 9, 6}, 6.0}, {{1, 2, 3, 10}, 5.0}, {{10, 3, 2, 1}, 5.0},
    };
    for (const Case& c : cases) {
        SpeedBuckets b;
        for (int32_t a : c.averages) highestAverage(&b, a);
        EXPECT_DOUBLE_EQ(calcHighAvg(&b), c.expected) << c.averages.size();
    }
}

}  // namespace

// The DNS test's planned count and summary figures, including the cases with nothing to divide by.
#include <gtest/gtest.h>

#include <cstdint>

#include "testlib/dns_figures.h"

namespace {

using namespace Trevanta;

TEST(DnsFiguresTest, PlannedQueries) {
    struct Case {
        int64_t minutes, intervalMs;
        uint32_t planned;
    } cases[] = {
        {1, 30000, 2},
        {5, 30000, 10},
        {5, 0, 1},
        {1, 60000, 1},
        {1, 70000, 1},
        {1, 7000, 8},    // 8.57 intervals fit: whole intervals only, never rounded up
        {2, 45000, 2},   // 2.67
        {3, 40000, 4},   // 4.5
        {0, 30000, 1},
        {-3, 30000, 1},
        {5, -1, 1},
        {INT32_MAX, 1, kDnsMaxPlannedQueries},  // overflows 32 bits: bounded, not wrapped
        {INT64_MAX, 1000, kDnsMaxPlannedQueries},
        {1000, 600, kDnsMaxPlannedQueries},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DnsPlannedQueries(c.minutes, c.intervalMs), c.planned) << c.minutes << "/" << c.intervalMs;
    }
}

TEST(DnsFiguresTest, FailureAndMean) {
    EXPECT_EQ(DnsFailureTenths(4, 1), 250);
    EXPECT_EQ(DnsFailureTenths(3, 1), 333);
    EXPECT_EQ(DnsFailureTenths(3, 3), 1000);
    EXPECT_EQ(DnsFailureTenths(0, 0), 0);  // no query done
    EXPECT_EQ(DnsMeanLatency(10 + 11 + 12, 3), 11u);
    EXPECT_EQ(DnsMeanLatency(3, 2), 2u);  // rounded
    EXPECT_EQ(DnsMeanLatency(0, 0), 0u);
}

TEST(DnsFiguresTest, Progress) {
    EXPECT_EQ(DnsProgressPercent(19000, 2, 30000, 8000), 50);
    EXPECT_EQ(DnsProgressPercent(100000, 2, 30000, 8000), 100);
    EXPECT_EQ(DnsProgressPercent(0, 2, 30000, 8000), 0);
    EXPECT_EQ(DnsProgressPercent(5, 1, 30000, 0), 100);  // one query, no time-out
    EXPECT_EQ(DnsProgressPercent(INT64_MAX, 3, 1, 1), 100);
}

}  // namespace

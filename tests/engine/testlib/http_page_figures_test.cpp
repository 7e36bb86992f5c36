// The page test's figures: a fetch's result from the GET's session fields, the summary over
// fetches, and the planned number of fetches.
#include <gtest/gtest.h>

#include "testlib/http_page_figures.h"

namespace {

using namespace Trevanta;

HttpSessionInfo Got(uint32_t connect, uint32_t first, uint32_t last, int64_t body) {
    HttpSessionInfo info;
    info.connectMs = connect;
    info.firstDataMs = first;
    info.lastDataMs = last;
    info.bodySeen = body;
    info.bytesReceived = body + 100;
    return info;
}

// A 200 splits its time into connect, find and read; the rate is in tenths of kbit/s and does
// not overflow for pages past 53 MB (bytes x 80 beyond 2^32).
TEST(HttpPageFigures, FetchResult) {
    HttpFetchResult f = HttpPageFetchResult(200, Got(40, 1190, 1390, 100000), 1000, 5000);
    EXPECT_EQ(f.totalMs, 390u);
    EXPECT_EQ(f.connectMs, 40u);
    EXPECT_EQ(f.findMs, 150u);
    EXPECT_EQ(f.readMs, 200u);
    EXPECT_EQ(f.rateX10, 40000u);  // 4000.0 kbit/s
    EXPECT_EQ(f.failure, 0u);

    HttpFetchResult big = HttpPageFetchResult(200, Got(1, 1001, 2001, 100000000), 1000, 5000);
    EXPECT_EQ(big.rateX10, 8000000u);  // 800000.0 kbit/s

    struct Case {
        const char* what;
        int status;
        HttpSessionInfo info;
        int timeout;
        uint32_t failure, total;
    } cases[] = {
        {"404: failed, no times", 404, Got(40, 1100, 1200, 50), 5000, 100, 0},
        {"no reply", 0, HttpSessionInfo{}, 5000, 100, 0},
        {"empty body fails, times kept", 200, Got(40, 1100, 1100, 0), 5000, 100, 100},
        {"the time-out reached: failed, times kept", 200, Got(40, 1100, 1500, 10), 500, 100, 500},
        {"just within the time-out", 200, Got(40, 1100, 1499, 10), 500, 0, 499},
        {"read in no time: rate 0", 200, Got(40, 1100, 1100, 10), 500, 0, 100},
    };
    for (auto& c : cases) {
        HttpFetchResult r = HttpPageFetchResult(c.status, c.info, 1000, c.timeout);
        EXPECT_EQ(r.failure, c.failure) << c.what;
        EXPECT_EQ(r.totalMs, c.total) << c.what;
        EXPECT_EQ(r.connectMs + r.findMs + r.readMs, r.totalMs) << c.what;
        if (r.readMs == 0) {
            EXPECT_EQ(r.rateX10, 0u) << c.what;
        }
    }
}

// Averages over the good fetches only, failure over all; no good fetch gives zero averages
// and failure 100 (no division by zero), and so does no fetch at all.
TEST(HttpPageFigures, Summary) {
    HttpFetchResult good;
    good.failure = 0;
    good.totalMs = 100;
    good.bytes = 1000;
    good.redirects = 1;
    HttpFetchResult better = good;
    better.totalMs = 201;
    HttpFetchResult bad;
    bad.totalMs = 9000;
    bad.redirects = 4;
    HttpFetchResult s = HttpPageSummary({good, bad, better, bad});
    EXPECT_EQ(s.totalMs, 150u);  // 150.5 with the fraction dropped
    EXPECT_EQ(s.bytes, 1000u);
    EXPECT_EQ(s.redirects, 2u);
    EXPECT_EQ(s.failure, 50u);
    EXPECT_EQ(HttpPageSummary({bad, better, bad}).failure, 66u);  // 66.7

    for (auto fetches : {std::vector<HttpFetchResult>{bad, bad}, std::vector<HttpFetchResult>{}}) {
        HttpFetchResult none = HttpPageSummary(fetches);
        EXPECT_EQ(none.failure, 100u);
        EXPECT_EQ(none.totalMs + none.bytes + none.rateX10, 0u);
    }
}

TEST(HttpPageFigures, PlannedFetches) {
    EXPECT_EQ(HttpPagePlannedFetches(0, 5, 60000), 5u);
    EXPECT_EQ(HttpPagePlannedFetches(0, 5, 0), 1u);
    EXPECT_EQ(HttpPagePlannedFetches(7, 5, 60000), 7u);
    EXPECT_EQ(HttpPagePlannedFetches(0, INT32_MAX, 1), 100000u);  // bounded
    EXPECT_EQ(HttpPageKilobytes(499), 0u);
    EXPECT_EQ(HttpPageKilobytes(500), 1u);
    EXPECT_EQ(HttpPageKilobytes(UINT32_MAX), 4294967u);
}

}  // namespace

// The final stream's arrival record: indexes from the peer outside the stream are never written.
#include <gtest/gtest.h>

#include <vector>

#include "testlib/udp_capacity_data_times.h"

using namespace Trevanta;

namespace {

TEST(UdpCapacity, DownstreamPacketsOutsideTheStreamIgnored) {
    // Four slots make 0 to 3 the valid indexes. Below, 4 is the first index past the end, and
    // UINT32_MAX is one that would become -1 if it were ever narrowed to a signed type.
    std::vector<DataTime> times(4, DataTime{0, 0});
    EXPECT_TRUE(CapRecordPacket(times, 0, 10, 300));
    EXPECT_TRUE(CapRecordPacket(times, 3, 40, 300));
    EXPECT_FALSE(CapRecordPacket(times, 4, 50, 300));
    EXPECT_FALSE(CapRecordPacket(times, UINT32_MAX, 50, 300));
    EXPECT_EQ(times[0].ms, 10);
    EXPECT_EQ(times[3].bytes, 300u);
    // Slot 1 got no packet and must keep its initial zero.
    EXPECT_EQ(times[1].bytes, 0u);
}

TEST(UdpCapacity, ResultsPagesStoredWithinTheStream) {
    struct Case {
        const char* what;
        int32_t first;
        size_t entries;
        int stored;
    };
    const Case cases[] = {
        {"whole page inside", 0, 3, 3},
        {"page running past the end", 8, 5, 2},
        {"page past the end", 10, 3, 0},
        {"page far past the end", 2147483647, 3, 0},
        {"negative first index", -1, 3, 0},
    };
    for (const Case& c : cases) {
        std::vector<DataTime> times(10, DataTime{0, 0});
        CapResultsPage page;
        page.firstIndex = c.first;
        // The times 1, 2, 3 show which entry landed in which slot. With ten slots and a first
        // index of 8, entries 1 and 2 go to slots 8 and 9 and the other three are dropped.
        for (size_t i = 0; i < c.entries; ++i) page.entries.emplace_back(static_cast<int32_t>(i + 1), 300);
        EXPECT_EQ(CapStoreResultsPage(times, page), c.stored) << c.what;
        if (c.first == 8) {
            EXPECT_EQ(times[8].ms, 1);
            EXPECT_EQ(times[9].ms, 2);
        }
    }
}

}  // namespace

/*
 * Writes arrival times into a record the caller has already sized. It is not grown here, so an
 * empty one stores nothing.
 */
#include "testlib/udp_capacity_data_times.h"

#include <cstddef>

namespace Trevanta {

bool CapRecordPacket(std::vector<DataTime>& times, uint32_t index, int32_t ms, uint32_t bytes) {
    if (index >= times.size()) return false;
    times[index] = DataTime{ms, bytes};
    return true;
}

int CapStoreResultsPage(std::vector<DataTime>& times, const CapResultsPage& page) {
    if (page.firstIndex < 0) return 0;
    int stored = 0;
    for (size_t i = 0; i < page.entries.size(); ++i) {
        // Added in 64 bits, so a large first index cannot wrap round to a valid slot.
        const uint64_t index = static_cast<uint64_t>(page.firstIndex) + i;
        if (index >= times.size()) break;
        times[index] = DataTime{page.entries[i].first, static_cast<uint32_t>(page.entries[i].second)};
        ++stored;
    }
    return stored;
}

}  // namespace Trevanta

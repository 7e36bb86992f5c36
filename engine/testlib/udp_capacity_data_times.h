#pragma once
// The final stream's per-packet arrival record, one slot per packet of the stream, filled from
// downstream data packets or from the server's upstream results pages. Indexes come from the
// peer: one outside the stream is ignored, never written.

#include <cstdint>
#include <vector>

#include "testlib/data_time.h"
#include "testlib/udp_capacity_wire.h"

namespace Trevanta {

// A downstream packet of `bytes` arrived `ms` after the request. False (nothing written) for an
// index outside `times`.
bool CapRecordPacket(std::vector<DataTime>& times, uint32_t index, int32_t ms, uint32_t bytes);

// Stores a results page's entries at first index + i; entries outside `times` are dropped, and
// so is a page whose first index is negative. Returns how many entries were stored.
int CapStoreResultsPage(std::vector<DataTime>& times, const CapResultsPage& page);

}  // namespace Trevanta

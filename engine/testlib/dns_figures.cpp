/*
 * Integer arithmetic for a DNS run's planned count, failure rate, mean and progress, with the zero
 * cases answered before any division.
 */
#include "testlib/dns_figures.h"

#include <algorithm>

namespace Trevanta {

uint32_t DnsPlannedQueries(int64_t durationMinutes, int64_t intervalMs) {
    if (durationMinutes <= 0 || intervalMs <= 0) return 1;
    // Minutes beyond the cap's worth cannot raise the count; clamping first keeps the product in range.
    int64_t runMs = std::min<int64_t>(durationMinutes, INT32_MAX) * 60000;
    if (runMs <= intervalMs) return 1;
    int64_t planned = runMs / intervalMs;
    // 10 minutes at 5000 ms gives 600000 / 5000 = 120 queries.
    return static_cast<uint32_t>(std::clamp<int64_t>(planned, 1, kDnsMaxPlannedQueries));
}

int32_t DnsFailureTenths(uint32_t done, uint32_t failures) {
    if (done == 0) return 0;
    uint64_t f = std::min(failures, done);
    // Adding half the divisor rounds to nearest: 2 failures of 3 give (1 + 2000) / 3 = 667, or
    // 66.7 percent.
    return static_cast<int32_t>((done / 2 + f * 1000) / done);
}

uint32_t DnsMeanLatency(uint64_t sumMs, uint32_t answers) {
    if (answers == 0) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>((answers / 2 + sumMs) / answers, UINT32_MAX));
}

int DnsProgressPercent(int64_t elapsedMs, uint32_t planned, int64_t intervalMs, int64_t timeoutMs) {
    if (elapsedMs <= 0) return 0;
    // The last query starts planned - 1 intervals in and may use its whole time-out: 3 queries at
    // 1000 ms with a 500 ms time-out span 2500 ms.
    int64_t span = static_cast<int64_t>(planned > 0 ? planned - 1 : 0) * std::max<int64_t>(intervalMs, 0) +
                   std::max<int64_t>(timeoutMs, 0);
    if (span <= 0) return 100;
    // The first test keeps elapsedMs * 100 from overflowing.
    return static_cast<int>(std::min<int64_t>(elapsedMs > INT64_MAX / 100 ? 100 : elapsedMs * 100 / span, 100));
}

}  // namespace Trevanta

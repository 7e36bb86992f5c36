/*
 * Goes over the packets twice: the first pass yields the mean delay and the missing count, the
 * second each arrived packet's distance from that mean, for jitter and discards. Results are reset
 * first, so an early return still leaves defined values.
 */
#include "testlib/stream_stats.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace Trevanta {

namespace {

int Clamp(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

void calculateStats(StreamStats* stats, int discardMs, int skip) {
    if (!stats) return;
    stats->meanDelay = 0;
    stats->jitter = -1;
    stats->loss = 0;
    stats->discards = 0;
    if (!stats->received || !stats->sent || stats->count <= 0) return;
    skip = std::max(skip, 0);
    const int64_t m = static_cast<int64_t>(stats->count) - skip;
    if (m < 1) return;

    int64_t n = 0;
    int64_t delaySum = 0;
    int64_t missing = 0;
    for (int i = skip; i < stats->count; ++i) {
        if (stats->received[i] < 0) {
            ++missing;
            continue;
        }
        delaySum += static_cast<int64_t>(stats->received[i]) - stats->sent[i];
        ++n;
    }
    int64_t discarded = 0;
    if (n > 0) {
        // Delays of 10 and 20 ms give a mean of 1500 and a jitter of 500.
        const int64_t mean = (n / 2 + delaySum * 100) / n;
        int64_t deviationSum = 0;
        for (int i = skip; i < stats->count; ++i) {
            if (stats->received[i] < 0) continue;
            const int64_t d = std::llabs((static_cast<int64_t>(stats->received[i]) - stats->sent[i]) * 100 - mean);
            deviationSum += d;
            if (d > static_cast<int64_t>(discardMs) * 100) ++discarded;
        }
        stats->meanDelay = Clamp(mean);
        stats->jitter = Clamp((n / 2 + deviationSum) / n);
    }
    // Both shares are of all `m` packets, arrived or not: 1 missing of 3 gives 3333.
    stats->loss = Clamp((m / 2 + missing * 10000) / m);
    stats->discards = Clamp(discarded * 10000 / m);
}

}  // namespace Trevanta

#pragma once
// The DNS test's counts and summary figures, kept apart from the run so that every divisor
// is guarded in one place: the number of queries planned (64-bit arithmetic, bounded so the
// per-query result table stays small), the failure rate, the mean answer time and the
// progress. Pure functions, safe from any thread.

#include <cstdint>

namespace Trevanta {

// Most queries one run plans (one result per query is kept).
constexpr uint32_t kDnsMaxPlannedQueries = 100000;

// duration x 60000 / interval when the interval is above 0 and the duration is longer than
// one interval, else 1; at most kDnsMaxPlannedQueries.
uint32_t DnsPlannedQueries(int64_t durationMinutes, int64_t intervalMs);

// Failures in tenths of a percent of the queries done, rounded; 0 when none was done.
int32_t DnsFailureTenths(uint32_t done, uint32_t failures);

// The mean answer time in ms, rounded; 0 without answers.
uint32_t DnsMeanLatency(uint64_t sumMs, uint32_t answers);

// Percent of the run's expected length ((planned - 1) x interval + time-out) elapsed, at most
// 100; 100 when that length is 0 and time has passed.
int DnsProgressPercent(int64_t elapsedMs, uint32_t planned, int64_t intervalMs, int64_t timeoutMs);

}  // namespace Trevanta

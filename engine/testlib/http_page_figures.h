#pragma once
// The page test's figures, kept apart from the run so every divisor is guarded in one place:
// one fetch's result from the timed GET's session fields, the summary over the fetches, and
// the number of fetches a run plans. Pure functions, safe from any thread.

#include <cstdint>
#include <vector>

#include "testlib/http_session.h"

namespace Trevanta {

// One fetch (all ms, bytes of body, rate in tenths of kbit/s).
struct HttpFetchResult {
    uint32_t totalMs = 0, connectMs = 0, findMs = 0, readMs = 0;
    uint32_t redirects = 0;
    uint32_t failure = 100;  // 0 or 100
    uint32_t bytes = 0;
    uint32_t rateX10 = 0;
};

// The result of a GET that started at `startTicks` and ended with `status` and `info`. Only a
// 200 reply carries times, bytes and a rate; any other status is a failure with zero times.
// A 200 fails when no body byte came or when it took the time-out or longer (its times are
// kept then). Connect, find and read add up to the total; the rate is 0 when the read took
// no time.
HttpFetchResult HttpPageFetchResult(int status, const HttpSessionInfo& info, uint32_t startTicks, int timeoutMs);

// Times, bytes and rate averaged over the fetches that did not fail, the fraction dropped (the
// report carries whole numbers), their redirects summed; the failure is the mean failure over
// every fetch, its fraction dropped too. Without a successful fetch the averages are 0; without
// any fetch the failure is 100.
HttpFetchResult HttpPageSummary(const std::vector<HttpFetchResult>& fetches);

// `count` when above 0 (at most the planned cap), else duration x 60000 / interval, or 1.
uint32_t HttpPagePlannedFetches(int64_t count, int64_t durationMinutes, int64_t intervalMs);

// Page size in kB as reported: (bytes + 500) / 1000.
uint32_t HttpPageKilobytes(uint32_t bytes);

}  // namespace Trevanta

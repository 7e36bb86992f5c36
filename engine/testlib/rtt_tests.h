#pragma once
// Connect round-trip times: a series of TCP connects to a test server, the first of which may
// fall back to the HTTP port (through the HTTP client's connect, so a configured proxy too),
// kept open until every sample is taken. The VoIP, TCP speed and FTP tests take their RTT
// figures from it. Runs on the calling thread; `stop` may be set from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Trevanta {

// One socket is open per sample while a series runs: the count is bounded.
constexpr int kMaxRttSamples = 100;

struct RttResult {
    std::vector<int32_t> samples;  // ms; -1 for a failed connect
    int count = 0;
    int minimum = -1, mean = -1, maximum = -1;  // ms; -1 without a successful sample
    int routeSpeed = -1;                        // kbit/s; -1 without an estimate
};

// A result for `count` samples (clamped to 1..kMaxRttSamples); null for a count below 1.
RttResult* NewRttResult(int count);
void DeleteRttResult(RttResult* result);

// 0; -12 when the host does not resolve; -10 when `stop` was set before a sample.
int DoRttTests(const char* host, int port, int httpPort, bool httpFallback, RttResult* result,
               const std::atomic<bool>* stop);
// The same, for callers whose stop is more than one flag (`stopped` is asked before each sample).
int DoRttTests(const char* host, int port, int httpPort, bool httpFallback, RttResult* result,
               const std::function<bool()>& stopped);
// 65535 × 8 ÷ rtt kbit/s (a 64 KiB window per round trip); -1 below 1 ms.
int GetRouteSpeedFromRtt(int rttMs);
void ShowRttResult(const char* title, const RttResult& result);

}  // namespace Trevanta

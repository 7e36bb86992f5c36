#pragma once
// Speed figures from the samples of a data transfer: the rounded scaled division the tests use,
// how even the flow was (QoS), the pause table behind the maximum line-speed estimate, the path's
// packet size, and a bucketed speed analysis for the audit log. Pure functions: no state kept
// between calls, no lock; safe from any thread. Sums and products are 64-bit.

#include <cstdint>
#include <vector>

#include "testlib/data_time.h"

namespace Trevanta {

// value x multiplier / divisor, rounded to nearest, computed in 64 bits (at most 4294967295).
// With divisor 0 the limit 2147483647 / multiplier (2147483647 for multiplier 0).
uint32_t NormalDiv(uint32_t value, uint32_t multiplier, uint32_t divisor);

// Rounded kbit/s of `bytes` over `timeMs`; -1 (no estimate) for a time of 0 or below. At most
// 2147483647.
int RoundedRateKbps(uint64_t bytes, int64_t timeMs);

// Bytes of the samples whose time lies in [from, to].
uint64_t PktInfoGetBytes(const DataTime* samples, int count, int32_t from, int32_t to);
// Longest gap (ms) between consecutive samples carrying bytes; -1 when there is none.
int GetMaxPause(const DataTime* samples, int count);
// Average of those gaps; 0 when there is none.
int GetAvPause(const DataTime* samples, int count);

// The pause table: one entry per distinct pause length, in ascending order.
struct Pause {
    int32_t pause = 0;   // ms
    uint64_t bytes = 0;  // arrived after pauses of this length
    int32_t count = 1;
};
using PauseTable = std::vector<Pause>;

Pause NewPause(int32_t pause, uint32_t bytes);
// Adds a sample to the table: grows the entry of that pause or inserts one in order.
void AddPause(PauseTable* table, int32_t pause, uint32_t bytes);

// Largest packet size seen (bytes), narrowing in up to five passes; 1520 when nothing carried
// bytes. Logs the passes.
uint32_t EstimateMTU(const DataTime* samples, int count);
// Estimated maximum line speed (kbit/s), never below `floorKbps` once there is an estimate; 0
// when there is none. Logs the pause frequencies and the method used.
int GetLineSpeedKbps(const DataTime* samples, int count, int floorKbps);
// The line speed from a pause table; -1 when it holds no data or no estimate can be made (all
// the considered pauses 0 ms).
int GetMaxSpeedFromPauseTab(const PauseTable& table, int floorKbps);
// Evenness of the flow in tenths of a percent (1000: every slice carried the same bytes): the
// smallest over the largest of `slices` equal slices of the span (at least `minSpanMs`). -1 when
// there is no span, no slice or no data. Logs each slice.
int GetQosX10(const DataTime* samples, int count, int minSpanMs, int slices);

// Writes the speed analysis (share of time per speed bucket, highest achieved) to the audit log.
void AnalyseSpeed(const DataTime* samples, int count, const char* title);

// The working record of AnalyseSpeed, exposed for its steps.
constexpr int kSpeedBuckets = 9;
extern const uint32_t maxBits[kSpeedBuckets];  // bucket upper limits, bit/s
struct SpeedBuckets {
    uint64_t totalMs = 0;
    uint32_t count[kSpeedBuckets] = {};
    uint64_t timeMs[kSpeedBuckets] = {};
    double speedSum[kSpeedBuckets] = {};  // bit/s
    double highAverage = 0;
    int32_t high[3] = {};  // Mbit/s: third, second, first highest
};
// One interval's rate into its bucket; intervals of 0 ms or less and rates above 1 Gbit/s are
// dropped.
void setBuckets(SpeedBuckets* buckets, uint64_t bytes, int64_t intervalMs);
void highestAverage(SpeedBuckets* buckets, int32_t mbps);
double calcHighAvg(const SpeedBuckets* buckets);
void ShowSpeedAnalysis(SpeedBuckets* buckets);

}  // namespace Trevanta

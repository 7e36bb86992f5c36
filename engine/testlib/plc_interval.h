#pragma once
// One consolidation interval of the packet-loss and consistency test: the stream's data
// packets as they arrive (arrival table of the interval's packets) and the interval's
// analysis (loss, longest run, worst window, jitter, order, duplicates, consistency of
// service) with the run's aggregates. Packets come from the network: short packets, other
// streams and other message types are ignored, sequence numbers beyond the interval touch no
// entry, and the table is bounded. Every division has a guarded divisor. Not thread-safe; one
// per run.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Trevanta {

constexpr uint32_t kPlcMagic = 0xA94B6107;
constexpr uint16_t kPlcDataMessage = 5;
// Sequence numbers are 16 bits: an interval of more packets could never complete.
constexpr uint32_t kPlcMaxPacketsPerInterval = 65535;
// Consistency of service before it was computed, and when it could not be.
constexpr int32_t kPlcCosUnset = -10;
constexpr int32_t kPlcCosNotComputed = -1;

struct PlcSettings {
    uint32_t packetsPerInterval = 1000;
    uint32_t spacingMs = 200;
    uint32_t window = 10;
};

struct PlcArrival {
    bool received = false;
    bool duplicate = false;
    uint32_t ms = 0;  // since the interval started
};

struct PlcFigures {
    uint32_t maxJitter = 0;
    uint32_t maxJitterPacket = 0;
    int32_t meanJitterX10 = 0;
    uint32_t lost = 0;
    uint32_t longestRun = 0;
    uint32_t worstWindow = 0;
    uint32_t outOfOrder = 0;
    uint32_t duplicates = 0;
    int32_t cosX10 = kPlcCosUnset;
};

struct PlcAggregates {
    uint32_t maxJitter = 0;
    uint64_t lost = 0;
    uint64_t duplicates = 0;
    uint32_t longestRun = 0;
    uint32_t worstWindow = 0;
    uint64_t outOfOrder = 0;
    int32_t highestCosX10 = kPlcCosUnset;
    int32_t lowestCosX10 = kPlcCosUnset;
};

class PlcInterval {
public:
    // Starts an interval of the stream `streamId`. False (nothing set up) when packets per
    // interval is 0 or above kPlcMaxPacketsPerInterval.
    bool Reset(const PlcSettings& settings, uint16_t streamId, int64_t nowMs);

    // One datagram received at `nowMs` (the run's clock). True when its sequence number is at
    // or beyond the interval's packet count: the interval is complete.
    bool TakePayload(const uint8_t* data, size_t length, int64_t nowMs);

    // The interval's figures; also adds them to `aggregates`.
    PlcFigures Analyse(PlcAggregates* aggregates);

    const std::vector<PlcArrival>& Arrivals() const { return arrivals_; }
    // The jitter of the packet that arrived after its duplicate was counted (for the detail).
    uint32_t LastDuplicateJitter() const { return lastDuplicateJitter_; }
    uint32_t PacketsReceived() const { return received_; }
    uint32_t Duplicates() const { return figures_.duplicates; }
    // The sequence number and arrival time (ms since the interval started) of the last packet taken.
    uint32_t LastSequence() const { return previousSequence_; }
    uint32_t LastArrivalMs() const { return lastMs_; }

private:
    PlcSettings settings_;
    uint16_t streamId_ = 0;
    int64_t startMs_ = 0;
    std::vector<PlcArrival> arrivals_;
    PlcFigures figures_;
    uint32_t received_ = 0;
    bool havePrevious_ = false;
    uint32_t previousSequence_ = 0;
    bool previousInTable_ = false;
    uint32_t lastDuplicateJitter_ = 0;
    uint32_t lastMs_ = 0;
};

// Consistency of service of arrivals: the interval split into five equal periods by time,
// the received packets among the first (packets / 5) x 5 counted per period, the smallest
// count in tenths of a percent of the largest. kPlcCosNotComputed under 5 packets, with a
// zero period or with no packet counted.
int32_t PlcCosX10(const std::vector<PlcArrival>& arrivals, uint32_t spacingMs);
// The received packets counted per period for PlcCosX10; false (all 0) under 5 packets or with a
// zero period.
bool PlcCosPeriodCounts(const std::vector<PlcArrival>& arrivals, uint32_t spacingMs, uint64_t counts[5]);

// A tenths value as reports print it ("12.3"); a value not computed (negative) as "-1.0".
std::string PlcTenthsText(int64_t tenths);

}  // namespace Trevanta

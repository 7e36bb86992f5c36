#pragma once
// The figures one UDP capacity stream is sized by and yields, as pure arithmetic in 64 bits: a
// stream of no packets is never requested, an elapsed time of 0 gives no rate rather than a
// division, and a loss always lies in 0..10000 hundredths of a percent.

#include <cstdint>

namespace Trevanta {

struct CapStreamSize {
    uint32_t pps = 0;
    uint32_t totalPackets = 0;
};

// Packets per second and packet count for `bytesPerSecond` in packets of `packetSize` over
// `durationMs`. False when that is no packet at all (a rate below one packet a second, a size of
// 0, or a duration too short for one packet).
bool CapSizeStream(uint64_t bytesPerSecond, uint32_t packetSize, uint32_t durationMs, CapStreamSize* size);

// Achieved bit/s: bytes x 8000 / elapsed ms, truncated; -1 (no rate) for an elapsed time of 0 or
// below. At most 2^62.
int64_t CapAchievedBitsPerSecond(uint64_t bytes, int64_t elapsedMs);

// Achieved packets per second, rounded; -1 for an elapsed time of 0 or below or a size of 0.
int64_t CapAchievedPacketRate(uint64_t bytes, uint32_t packetSize, int64_t elapsedMs);

// Downstream loss in hundredths of a percent, rounded: packets not received of `total` sent;
// received beyond the total (duplicates) count as none lost; 10000 for a stream of no packets.
int CapDownstreamLoss(uint64_t received, uint64_t total);

}  // namespace Trevanta

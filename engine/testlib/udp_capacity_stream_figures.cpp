/*
 * Integer arithmetic that turns a byte rate into a packet rate and count before a stream, and
 * received bytes or packets into rates and a loss after it.
 */
#include "testlib/udp_capacity_stream_figures.h"

#include <algorithm>

namespace Trevanta {

bool CapSizeStream(uint64_t bytesPerSecond, uint32_t packetSize, uint32_t durationMs, CapStreamSize* size) {
    if (packetSize == 0) return false;
    const uint64_t pps = std::min<uint64_t>(bytesPerSecond / packetSize, UINT32_MAX);
    // The cap on pps keeps its product with a 32-bit duration inside 64 bits. For example, 1000000
    // bytes/s in packets of 1000 over 500 ms gives 1000 pps and 500 packets.
    const uint64_t total = std::min<uint64_t>(pps * durationMs / 1000, UINT32_MAX);
    if (pps == 0 || total == 0) return false;
    size->pps = static_cast<uint32_t>(pps);
    size->totalPackets = static_cast<uint32_t>(total);
    return true;
}

int64_t CapAchievedBitsPerSecond(uint64_t bytes, int64_t elapsedMs) {
    if (elapsedMs <= 0) return -1;
    // Bytes are capped so that x 8000 stays inside 64 bits.
    constexpr uint64_t kMaxBytes = (uint64_t{1} << 62) / 8000;
    const uint64_t bits = std::min(bytes, kMaxBytes) * 8000 / static_cast<uint64_t>(elapsedMs);
    return static_cast<int64_t>(bits);
}

int64_t CapAchievedPacketRate(uint64_t bytes, uint32_t packetSize, int64_t elapsedMs) {
    if (elapsedMs <= 0 || packetSize == 0) return -1;
    const uint64_t packets = std::min<uint64_t>(bytes / packetSize, UINT32_MAX);
    const uint64_t elapsed = static_cast<uint64_t>(elapsedMs);
    // Adding half the divisor first rounds to nearest: 3 packets in 2000 ms give (3000 + 1000) /
    // 2000 = 2.
    return static_cast<int64_t>((packets * 1000 + elapsed / 2) / elapsed);
}

int CapDownstreamLoss(uint64_t received, uint64_t total) {
    if (total == 0) return 10000;
    total = std::min<uint64_t>(total, UINT32_MAX);
    const uint64_t lost = total - std::min(received, total);
    // Losing 2 of 3 gives (1 + 20000) / 3 = 6667.
    return static_cast<int>((total / 2 + lost * 10000) / total);
}

}  // namespace Trevanta

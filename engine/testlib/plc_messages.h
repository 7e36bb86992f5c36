#pragma once
// The packet-loss test's control messages between agent and stream server (UDP port 20020),
// big-endian through the data streams: find server, server here, start stream, stream
// started, stop stream. Readers take a received datagram and accept only the message they
// expect, whole. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Trevanta {

constexpr uint16_t kPlcServerPort = 20020;

std::vector<uint8_t> BuildPlcFindServer();
std::vector<uint8_t> BuildPlcStartStream(uint32_t payloadBytes, uint32_t spacingMs, uint32_t packetsPerInterval);
std::vector<uint8_t> BuildPlcStopStream();

// A "server here" message with the magic word.
bool ReadPlcServerHere(const uint8_t* data, size_t length);
// A "stream started" message; its stream id.
bool ReadPlcStreamStarted(const uint8_t* data, size_t length, uint16_t* streamId);

}  // namespace Trevanta

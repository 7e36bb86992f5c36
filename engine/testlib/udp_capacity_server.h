#pragma once
// The server side of the UDP capacity test: one listener (a UDP socket with 2 MiB buffers on its
// own thread) answers information requests, and runs each downstream stream and each upstream
// collection on a satellite server thread that shares the listener's socket. Upstream datagrams
// reach their thread through its item queue, found by upload id.
//
// Threads: Start and Stop from any thread (one at a time, under the server mutex); the limits are
// atomics. Every wait and the stream pacing are on the library clock.

#include <cstdint>
#include <vector>

#include "testlib/handle_registry.h"
#include "testlib/udp_capacity_wire.h"

namespace Trevanta {

constexpr uint32_t kUdpCapServerMagic = 0x985170BA;
constexpr uint32_t kDefaultCapMaxPps = 10000;
constexpr uint32_t kDefaultCapMaxBytesPerTest = 100000000;
constexpr uint32_t kDefaultCapMaxBytesPerSec = 12500000;
// Largest datagram the server reads; a larger stream packet size is refused.
constexpr uint32_t kCapMaxPacketSize = 1500;
// Longest stream the server agrees to send or collect.
constexpr uint32_t kCapMaxStreamMs = 120000;

// Opens the listener (or keeps it when it runs on that port; another port replaces it). Port 0
// binds a free port (UdpCapServerGetPort). 0; -4 (no socket), -15 (bad port), -18 (no thread).
int UdpCapServerStart(TestHandle* handle, int port, int verbose);
// Stops the listener and its stream threads (waits, bounded); -3 for a bad handle.
int UdpCapServerStop(TestHandle handle);
int UdpCapServerGetPort(TestHandle handle, int* port);
// Matches the listener to `port`: 0 stops it, another port opens, keeps or restarts it.
int CheckUdpServerThread(int port);

// A non-zero value replaces each limit (the satellite configuration's), 0 restores the default.
void UdpCapSetLimits(uint32_t maxPps, uint32_t maxBytesPerTest, uint32_t maxBytesPerSec);
uint32_t UdpCapGetMaxPPS();
uint32_t UdpCapGetMaxBytesPerTest();
uint32_t UdpCapGetMaxBytesPerSec();

// Whether the server runs a stream so asked: a rate above 0 and within the packet and byte
// rates, a packet it can read, at least one packet, the whole stream within the bytes per test
// and within kCapMaxStreamMs. Products in 64 bits.
bool UdpCapStreamAllowed(const CapStreamRequest& request, const CapServerLimits& limits);

// Page `page` of the upstream results: loss clamped to 0..10000, one page without results, at
// most 255 pages of 125 (ms, bytes) pairs of the milliseconds that saw data.
CapResultsPage UdpCapResultsPage(const std::vector<uint32_t>& perMs, bool withResults, uint32_t elapsedMs,
                                 uint64_t bytes, uint64_t received, uint32_t totalPackets, int page);

}  // namespace Trevanta

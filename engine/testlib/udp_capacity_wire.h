#pragma once
// The UDP capacity test's datagrams, as pure functions over bytes. Every datagram starts with a
// 16-bit type and the client's 8-byte token; integers are big-endian. A 64-bit field that holds
// a limit, a time or a byte count carries the value in its upper 32 bits. Decoders never read
// past the datagram and return false for one that is too short.

#include <cstdint>
#include <vector>

namespace Trevanta {

enum CapPacketType : uint16_t {
    kCapStartDownstream = 513,
    kCapDownstreamData = 514,
    kCapError = 515,
    kCapInfoRequest = 516,
    kCapInfo = 517,
    kCapBeginUpstream = 518,
    kCapUpstreamReady = 519,
    kCapUpstreamData = 520,
    kCapResultsRequest = 521,
    kCapResultsPage = 522,
};

constexpr uint32_t kCapUpstreamMagic = 0x504B4958;
constexpr uint32_t kCapRefused = 4096;  // error code of a refused stream
constexpr int kCapServerIdLength = 20;
constexpr int kCapHeaderLength = 10;
constexpr int kCapMinDataPacket = 14;
constexpr int kCapEntriesPerPage = 125;

struct CapToken {
    uint8_t bytes[8] = {};
};

struct CapHeader {
    uint16_t type = 0;
    CapToken token;
};

// 513 (downstream) and 518 (upstream, with the results flag).
struct CapStreamRequest {
    char serverId[kCapServerIdLength] = {};
    uint32_t packetSize = 0;
    uint16_t pps16 = 0;
    uint32_t totalPackets = 0;
    uint8_t withResults = 0;
    uint32_t pps = 0;
};

struct CapUpstreamData {
    char serverId[kCapServerIdLength] = {};
    uint64_t uploadId = 0;
    uint32_t magic = 0;
    uint32_t index = 0;
};

struct CapResultsRequest {
    char serverId[kCapServerIdLength] = {};
    uint64_t uploadId = 0;
    uint8_t page = 0;
};

struct CapServerLimits {
    uint32_t maxBytesPerTest = 0;
    uint32_t maxBytesPerSec = 0;
    uint32_t maxPps = 0;
};

// 517: the server's id, to be echoed in every later request, and its announced limits.
struct CapInfo {
    char serverId[kCapServerIdLength] = {};
    CapServerLimits limits;
};

// One page of upstream results: (ms, bytes) pairs, at most 125.
struct CapResultsPage {
    uint32_t elapsedMs = 0;
    uint32_t bytes = 0;
    int16_t loss = 0;  // hundredths of a percent, 0..10000
    uint8_t page = 0;
    uint8_t pages = 1;
    int32_t firstIndex = 0;
    std::vector<std::pair<int32_t, int32_t>> entries;
};

bool DecodeCapHeader(const uint8_t* bytes, int length, CapHeader* header);
bool DecodeCapStreamRequest(const uint8_t* bytes, int length, bool upstream, CapStreamRequest* request);
bool DecodeCapUpstreamData(const uint8_t* bytes, int length, CapUpstreamData* data);
bool DecodeCapResultsRequest(const uint8_t* bytes, int length, CapResultsRequest* request);
// A results page as the client reads it: entries past the datagram are not read, a negative
// count or first index is refused.
bool DecodeCapResultsPage(const uint8_t* bytes, int length, CapResultsPage* page);

// Client side: 514, 515, 517, 519. The caller dispatches on the header's type; these read the
// body only.
bool DecodeCapDownstreamData(const uint8_t* bytes, int length, uint32_t* index);
bool DecodeCapError(const uint8_t* bytes, int length, uint32_t* code);
bool DecodeCapInfo(const uint8_t* bytes, int length, CapInfo* info);
bool DecodeCapUpstreamReady(const uint8_t* bytes, int length, uint64_t* uploadId);

std::vector<uint8_t> EncodeCapError(const CapToken& token, uint32_t code);
std::vector<uint8_t> EncodeCapInfo(const CapToken& token, const char* serverId, const CapServerLimits& limits);
// Index and padding up to `packetSize` (at least 14 bytes in all).
std::vector<uint8_t> EncodeCapDownstreamData(const CapToken& token, uint32_t index, uint32_t packetSize);
std::vector<uint8_t> EncodeCapUpstreamReady(const CapToken& token, uint64_t uploadId);
std::vector<uint8_t> EncodeCapResultsPage(const CapToken& token, const CapResultsPage& page);
// Client side, for tests and the client: 513/518, 516, 520, 521.
std::vector<uint8_t> EncodeCapInfoRequest(const CapToken& token);
std::vector<uint8_t> EncodeCapStreamRequest(const CapToken& token, bool upstream, const CapStreamRequest& request);
std::vector<uint8_t> EncodeCapUpstreamData(const CapToken& token, const CapUpstreamData& data, uint32_t packetSize);
std::vector<uint8_t> EncodeCapResultsRequest(const CapToken& token, const CapResultsRequest& request);

}  // namespace Trevanta

#pragma once
// The VoIP call's datagrams between agent and test server, big-endian; a "long" is written as
// DSwriteLong does (low word first). Readers never trust a length or count from the peer: a
// datagram too short for its type, or of a type the side does not expect, is refused.
// Reentrant.

#include <cstdint>
#include <vector>

namespace Trevanta {

enum VoipDatagramType : uint16_t {
    kVoipStartUpload = 1,
    kVoipUploadStarted = 2,
    kVoipVoicePacket = 3,
    kVoipPageRequest = 4,
    kVoipPage = 5,
    kVoipStartDownload = 4097,
    kVoipDownloadStarted = 4098,
};

constexpr int kVoipMaxDatagram = 1500;
constexpr int kVoipMaxBytesPerPacket = 1468;
constexpr int kVoipMaxPacketsPerTest = 10000;
constexpr int kVoipPageEntries = 256;
// Header bytes of a voice packet: up (type, session, index long) and down (plus a 32-bit index).
constexpr int kVoipUpHeader = 18;
constexpr int kVoipDownHeader = 22;

struct VoipDatagram {
    uint16_t type = 0;
    uint64_t session = 0;
    // Start upload: packets, duration, bytes per packet. Start download: bytes per packet,
    // duration, packets per second, DSCP.
    uint32_t packets = 0;
    uint32_t durationS = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t packetsPerSecond = 0;
    uint16_t dscp = 0;
    // Voice packet: its index; downstream also the server's send time (ms since the stream began).
    uint32_t index = 0;
    uint32_t sendMs = 0;
    // Page request and page: the page number; a page's receive times (at most 256).
    uint32_t page = 0;
    std::vector<int32_t> times;
};

// Writers return the datagram's bytes (empty when a field does not fit).
std::vector<uint8_t> WriteVoipStartUpload(uint64_t session, uint32_t packets, uint32_t durationS,
                                          uint32_t bytesPerPacket);
std::vector<uint8_t> WriteVoipSessionOk(uint16_t type, uint64_t session);
// An upstream voice packet of max(18, bytesPerPacket) bytes, the tail from `payload`.
std::vector<uint8_t> WriteVoipUpPacket(uint64_t session, uint32_t index, int bytesPerPacket, const uint8_t* payload);
std::vector<uint8_t> WriteVoipPageRequest(uint64_t session, uint32_t page);
std::vector<uint8_t> WriteVoipPage(uint64_t session, uint32_t page, const int32_t* times, int count);
std::vector<uint8_t> WriteVoipStartDownload(uint64_t session, uint32_t bytesPerPacket, uint32_t durationS,
                                            uint32_t packetsPerSecond, uint16_t dscp);
// A downstream voice packet of max(22, bytesPerPacket) bytes, the tail from `payload`.
std::vector<uint8_t> WriteVoipDownPacket(uint64_t session, uint32_t sendMs, uint32_t index, int bytesPerPacket,
                                         const uint8_t* payload);

// What the agent reads: upload started, download started, report page, downstream voice packet.
bool ReadVoipAgentDatagram(const uint8_t* bytes, int length, VoipDatagram* out);
// What a server reads: start upload, upstream voice packet, page request, start download (its
// DSCP is optional: 0 when absent).
bool ReadVoipServerDatagram(const uint8_t* bytes, int length, VoipDatagram* out);

}  // namespace Trevanta

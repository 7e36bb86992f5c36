#pragma once
// A TCP message buffer: capacity, bytes used and the data in one allocation. Owned by its
// maker until TcpSendPacket takes it. One thread at a time.

#include <cstdint>

namespace Trevanta {

struct SOCK;

struct tcp_pkt {
    uint32_t capacity;
    uint32_t used;
    uint8_t* data;
};

// A zeroed packet of `size` bytes; null when out of memory or size is negative.
tcp_pkt* tcp_pktalloc(int size);
void tcp_pktfree(tcp_pkt* packet);
// Appends the text without its terminator; never past the capacity (the text is cut).
// Returns the bytes appended.
int WriteStringToPacket(tcp_pkt* packet, const char* text);
// Appends the text and "\r\n" when both fit whole; returns 2, or 0 when it did not fit.
int WriteLineToPacket(tcp_pkt* packet, const char* text);
// Sends the used bytes with 10 s and frees the packet: 0 when all went, -1 otherwise.
int TcpSendPacket(SOCK* sock, tcp_pkt* packet);

}  // namespace Trevanta

/*
 * Builds outgoing TCP messages in a fixed-size buffer: text is appended at the used mark, and
 * sending consumes the packet.
 */
#include "testlib/tcp_packet.h"

#include <cstdlib>
#include <cstring>

#include "testlib/sockets.h"

namespace Trevanta {

tcp_pkt* tcp_pktalloc(int size) {
    if (size < 0) return nullptr;
    auto* packet = static_cast<tcp_pkt*>(calloc(1, sizeof(tcp_pkt) + static_cast<size_t>(size)));
    if (!packet) return nullptr;
    packet->capacity = static_cast<uint32_t>(size);
    // The data starts right behind the header in the same block, so one free releases both and
    // `data` must not be freed by itself.
    packet->data = reinterpret_cast<uint8_t*>(packet + 1);
    return packet;
}

void tcp_pktfree(tcp_pkt* packet) { free(packet); }

int WriteStringToPacket(tcp_pkt* packet, const char* text) {
    if (!packet || !text) return 0;
    size_t room = packet->capacity - packet->used;
    // With capacity 10 and 8 used, "hello" adds "he" and returns 2.
    size_t n = strnlen(text, room);
    memcpy(packet->data + packet->used, text, n);
    packet->used += static_cast<uint32_t>(n);
    return static_cast<int>(n);
}

int WriteLineToPacket(tcp_pkt* packet, const char* text) {
    if (!packet || !text) return 0;
    size_t n = strlen(text);
    if (n + 2 > packet->capacity - packet->used) return 0;
    memcpy(packet->data + packet->used, text, n);
    memcpy(packet->data + packet->used + n, "\r\n", 2);
    packet->used += static_cast<uint32_t>(n + 2);
    return 2;
}

int TcpSendPacket(SOCK* sock, tcp_pkt* packet) {
    if (!packet) return -1;
    int want = static_cast<int>(packet->used);
    int sent = SendWithTimeout(sock, 10, 0, packet->data, want);
    // Freed on a failed send as well, so the caller must not touch or resend it.
    tcp_pktfree(packet);
    return sent == want ? 0 : -1;
}

}  // namespace Trevanta

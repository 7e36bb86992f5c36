#pragma once
// The ICMP echo socket of the ping and route tests. A raw socket is opened where the process
// may (root or CAP_NET_RAW), else a datagram ICMP socket (where net.ipv4.ping_group_range
// admits the caller's group: the unprivileged path). Only when both fail is there no socket.
//
// Identifiers: a raw run draws its own 16-bit identifier, distinct from the process's other
// live raw runs, so concurrent runs and other programs' pings never credit each other's
// probes; a datagram run uses the one the kernel gives its socket (and the kernel filters
// replies by it).
//
// Time: waits are on the library clock (QV::CurrentClock(), scaled in tests); arrival stamps
// are real monotonic microseconds read when the reply is taken off the socket.
//
// An IcmpSocket is used by one thread at a time; opening and closing are safe from any thread.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testlib/icmp_reply.h"

namespace Trevanta {

enum class IcmpSocketKind { kNone, kRaw, kDatagram };

struct IcmpSocket {
    int fd = -1;
    IcmpSocketKind kind = IcmpSocketKind::kNone;
    uint16_t identifier = 0;  // as on the wire
};

// Opens the socket (non-blocking); false with the system's reason for the last kind tried.
bool OpenIcmpSocket(IcmpSocket* out, std::string* why);
// Closes it and frees a raw run's identifier. Safe on a closed socket.
void CloseIcmpSocket(IcmpSocket* socket);

// Resolves `host` (a dotted address never reaches the resolver) into `addressOut` and opens
// the socket. -1 after logging "ping: unknown host" or the socket failure; else the
// descriptor.
int icmp_socket(const char* host, sockaddr_in* addressOut, IcmpSocket* out);

// The Internet checksum: ones'-complement sum of 16-bit words in memory order, an odd last
// byte added as a low byte, carries folded, inverted.
uint16_t checksum(const void* bytes, int length);

// An echo request of 12 + size bytes: type 8, code 0, the identifier, then (after the
// sequence and a 4-byte stamp) `data` cut or padded with zero bytes to `size`; without data,
// the bytes 69.
std::vector<uint8_t> fill_icmp_data(uint16_t identifier, const char* data, int size);

// Sets the sequence and stamp, computes the checksum and sends. The real monotonic send time
// (microseconds) goes to `sentUs`. Bytes sent or -1.
int send_ping(const IcmpSocket& socket, const sockaddr_in& to, std::vector<uint8_t>& request, uint16_t sequence,
              int64_t* sentUs);
// The time-to-live of the next requests; 0 or -1.
int SetIcmpTimeToLive(const IcmpSocket& socket, int ttl);

// Reads replies for `waitMs` of the library clock (at least one non-blocking pass), handing
// each event that answers an echo request to `handler` (matching is the handler's). The
// events handled.
int ReadIcmpEvents(const IcmpSocket& socket, int64_t waitMs, const std::function<void(const IcmpEvent&)>& handler);

// Real monotonic microseconds, the time base of send and arrival stamps.
int64_t IcmpMonotonicUs();

}  // namespace Trevanta

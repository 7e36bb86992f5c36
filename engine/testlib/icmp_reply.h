#pragma once
// The one reader of ICMP replies for the ping and route tests. Two socket kinds deliver them
// differently and this hides it:
// - a raw ICMP socket hands up whole IPv4 datagrams: the IP header, then the ICMP message; an
//   error quotes the IP header and the first 8 bytes (the echo header) of the request it
//   answers;
// - a datagram ICMP socket hands up only echo replies (ICMP header on, identifier set and
//   filtered by the kernel); errors come on the error queue (IP_RECVERR, MSG_ERRQUEUE) as
//   type, code, offender and the quoted echo request.
// Every field is bounds-checked before it is read: a packet is outside input. Pure functions,
// safe from any thread.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace Trevanta {

struct IcmpEvent {
    int type = -1;             // 0 echo reply, 3 unreachable, 11 time exceeded, ...
    int code = 0;
    uint32_t source = 0;       // who sent the reply or error (network byte order)
    uint32_t destination = 0;  // echo reply: the source; error: the quoted request's destination
    uint16_t identifier = 0;   // of the echo request answered, as on the wire
    uint16_t sequence = 0;     // of the echo request answered, as on the wire
    int64_t arrivalUs = 0;     // monotonic real time of arrival (set by the receiver)
};

// A raw socket's datagram. False for anything that is not a reply to an echo request: short
// or malformed packets, header lengths outside 20..60 or past the packet, echo requests,
// errors quoting no echo request.
bool ReadRawIcmp(const uint8_t* packet, size_t length, IcmpEvent* out);

// A datagram socket's message (ICMP header first) from `from` (network order). False unless
// it is an echo reply with a full 8-byte header.
bool ReadDatagramIcmp(const uint8_t* message, size_t length, uint32_t from, IcmpEvent* out);

// An error-queue entry of a datagram socket: the ICMP type and code the kernel reports, the
// offender (network order, 0 when unknown), the original destination and the quoted request
// (the echo request as sent). False unless the quote holds an echo request header.
bool ReadQueuedIcmpError(int type, int code, uint32_t offender, uint32_t destination, const uint8_t* quoted,
                         size_t length, IcmpEvent* out);

// Whether the event answers a run's request: an echo reply must carry the run's identifier
// and come from the target; an error must quote the run's identifier and the target as the
// request's destination.
bool IcmpEventMatches(const IcmpEvent& event, uint16_t identifier, uint32_t target);

}  // namespace Trevanta

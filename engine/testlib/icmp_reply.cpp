/*
 * Turns received ICMP bytes into an IcmpEvent. Three readers, one for each way of delivery, check
 * the lengths, fill a local event and copy it to the caller's only on success, so a false return
 * leaves the output untouched. IcmpEventMatches then decides whether an event belongs to a run.
 * Addresses, identifiers and sequences stay in network byte order from packet to comparison.
 */
#include "testlib/icmp_reply.h"

#include <cstring>

namespace Trevanta {

namespace {

constexpr int kEchoReply = 0;
constexpr int kEchoRequest = 8;
constexpr size_t kEchoHeader = 8;

// Copied with memcpy because a header field may lie at an unaligned address. The bytes are not
// swapped, so the result compares only with values also kept in wire order.
uint16_t Wire16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

uint32_t Wire32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The IPv4 header length of `packet`, or 0 when it is not a well-formed IPv4 header inside
// `length` bytes.
size_t IpHeaderLength(const uint8_t* packet, size_t length) {
    if (length < 20 || (packet[0] >> 4) != 4) return 0;
    // The low four bits count 4-byte words: a first byte of 0x45 gives 5 * 4 = 20, and 0x4f gives
    // the maximum of 60.
    size_t header = static_cast<size_t>(packet[0] & 0x0f) * 4;
    if (header < 20 || header > 60 || header > length) return 0;
    return header;
}

}  // namespace

bool ReadRawIcmp(const uint8_t* packet, size_t length, IcmpEvent* out) {
    if (packet == nullptr) return false;
    size_t header = IpHeaderLength(packet, length);
    if (header == 0 || length < header + kEchoHeader) return false;
    const uint8_t* icmp = packet + header;
    IcmpEvent event;
    event.type = icmp[0];
    event.code = icmp[1];
    event.source = Wire32(packet + 12);
    if (event.type == kEchoRequest) return false;
    if (event.type == kEchoReply) {
        event.destination = event.source;
        event.identifier = Wire16(icmp + 4);
        event.sequence = Wire16(icmp + 6);
        *out = event;
        return true;
    }
    // An error: the request's IP header and its first 8 bytes follow the 8-byte ICMP header.
    const uint8_t* inner = icmp + kEchoHeader;
    size_t innerLength = length - header - kEchoHeader;
    size_t innerHeader = IpHeaderLength(inner, innerLength);
    // The shortest error accepted is 56 bytes: 20 + 8 outside, then 20 + 8 quoted.
    if (innerHeader == 0 || innerLength < innerHeader + kEchoHeader) return false;
    if (inner[9] != IPPROTO_ICMP) return false;
    const uint8_t* quoted = inner + innerHeader;
    if (quoted[0] != kEchoRequest) return false;
    event.destination = Wire32(inner + 16);
    event.identifier = Wire16(quoted + 4);
    event.sequence = Wire16(quoted + 6);
    *out = event;
    return true;
}

bool ReadDatagramIcmp(const uint8_t* message, size_t length, uint32_t from, IcmpEvent* out) {
    if (message == nullptr || length < kEchoHeader || message[0] != kEchoReply) return false;
    IcmpEvent event;
    event.type = kEchoReply;
    event.code = message[1];
    event.source = from;
    event.destination = from;
    event.identifier = Wire16(message + 4);
    event.sequence = Wire16(message + 6);
    *out = event;
    return true;
}

bool ReadQueuedIcmpError(int type, int code, uint32_t offender, uint32_t destination, const uint8_t* quoted,
                         size_t length, IcmpEvent* out) {
    if (quoted == nullptr || length < kEchoHeader || quoted[0] != kEchoRequest) return false;
    // Type 0 must not pass as an error: IcmpEventMatches would take it for a reply and compare the
    // source instead of the quoted destination.
    if (type < 0 || type > 255 || type == kEchoReply || type == kEchoRequest) return false;
    IcmpEvent event;
    event.type = type;
    event.code = code;
    event.source = offender;
    event.destination = destination;
    event.identifier = Wire16(quoted + 4);
    event.sequence = Wire16(quoted + 6);
    *out = event;
    return true;
}

bool IcmpEventMatches(const IcmpEvent& event, uint16_t identifier, uint32_t target) {
    if (event.identifier != identifier) return false;
    // An error often comes from a router on the way, so its source does not identify the target;
    // the quoted destination does.
    if (event.type == kEchoReply) return event.source == target;
    return event.destination == target;
}

}  // namespace Trevanta

#pragma once
// The VoIP call's datagram socket helpers: DSCP marking, for a socket or one datagram. Its
// receives are dated by testlib/arrival_stamps.h. Reentrant.

#include <netinet/in.h>

#include <cstdint>

namespace Trevanta {

// IP_TOS = dscp << 2 (the low 6 bits of `dscp`); true when set.
bool SetSocketDscp(int fd, int dscp);
// Sends one datagram to `to` marked with `dscp` for this datagram alone (IP_TOS ancillary
// data), so sessions sharing a listener's socket keep their own marks. True when all was sent.
bool SendToWithDscp(int fd, const void* bytes, int length, const sockaddr_in& to, int dscp);

}  // namespace Trevanta

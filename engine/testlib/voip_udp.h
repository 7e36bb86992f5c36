#pragma once
// The VoIP call's datagram socket helpers: DSCP marking, and receives stamped with the kernel's
// arrival time moved onto the engine clock, so a packet that waited while its reader was busy
// keeps the time it came. Reentrant.

#include <netinet/in.h>

#include <cstdint>

namespace Trevanta {

// IP_TOS = dscp << 2 (the low 6 bits of `dscp`); true when set.
bool SetSocketDscp(int fd, int dscp);
// Asks the kernel to stamp arrivals (SO_TIMESTAMPNS).
bool EnableArrivalStamps(int fd);
// One datagram without waiting: its length (0: none waiting, -1: failure); `*arrival` gets the
// engine-clock ticks of its arrival (now when the kernel gave no stamp), `from` the sender.
int ReceiveStamped(int fd, uint8_t* buffer, int length, uint32_t* arrival, sockaddr_in* from);

// The arrival times of one socket's datagrams in the order they are read. The socket's queue
// holds them in the order they came, but a stamp moved from the wall clock onto the engine clock
// can land a millisecond or more early (both clocks are read apart, in whole milliseconds, by a
// reader a busy machine may pause between them), which would show packets that came together as
// out of turn: no arrival is put before the one read before it.
class ArrivalOrder {
public:
    uint32_t InOrder(uint32_t arrival) {
        if (any_ && static_cast<int32_t>(arrival - last_) < 0) arrival = last_;
        any_ = true;
        last_ = arrival;
        return arrival;
    }

private:
    bool any_ = false;
    uint32_t last_ = 0;
};

// Sends one datagram to `to` marked with `dscp` for this datagram alone (IP_TOS ancillary
// data), so sessions sharing a listener's socket keep their own marks. True when all was sent.
bool SendToWithDscp(int fd, const void* bytes, int length, const sockaddr_in& to, int dscp);

}  // namespace Trevanta

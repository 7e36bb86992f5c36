#pragma once
// Datagram receives dated by the kernel's arrival stamp (SO_TIMESTAMPNS) rather than by when the
// reader got to them: a packet that waited in the socket's queue while its reader was busy (a
// loaded machine, a slow log) keeps the time it came, so rates and jitter measure the path, not
// the reader. Reentrant.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace Trevanta {

// Asks the kernel to stamp arrivals (SO_TIMESTAMPNS).
bool EnableArrivalStamps(int fd);

// Keeps the kernel stamping arrivals while it lives. The kernel stamps packets for the whole
// system only while some socket asks, and when the first one asks it turns stamping on later,
// from deferred work: a socket opened for each stream, with none open between them, may see
// its first packets come unstamped (dated when read) whenever that work runs late, which a
// busy machine makes likely. One socket that asks from the start of a run keeps stamping on for
// all its streams. Owned by the run's thread.
class ArrivalStampKeeper {
public:
    ArrivalStampKeeper();
    ~ArrivalStampKeeper();
    ArrivalStampKeeper(const ArrivalStampKeeper&) = delete;
    ArrivalStampKeeper& operator=(const ArrivalStampKeeper&) = delete;

private:
    int fd_ = -1;
};
// How long ago, in real nanoseconds, the datagram `message` holds arrived, from its stamp; false
// when it has none or the stamp cannot be trusted (a wall clock stepped since).
bool ArrivalAgeNs(const msghdr& message, int64_t* ageNs);
// One datagram without waiting: its length (0: none waiting, -1: failure, errno kept); `*arrival`
// gets the engine-clock ticks of its arrival (now when the kernel gave no stamp), `from` (may be
// null) the sender.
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

}  // namespace Trevanta

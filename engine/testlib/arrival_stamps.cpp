#include "testlib/arrival_stamps.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/clock.h"
#include "testlib/run_clock.h"

namespace Trevanta {

bool EnableArrivalStamps(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) == 0;
}

ArrivalStampKeeper::ArrivalStampKeeper() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && !EnableArrivalStamps(fd_)) {
        close(fd_);
        fd_ = -1;
    }
}

ArrivalStampKeeper::~ArrivalStampKeeper() {
    if (fd_ >= 0) close(fd_);
}

bool ArrivalAgeNs(const msghdr& message, int64_t* ageNs) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp, real;
        memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        clock_gettime(CLOCK_REALTIME, &real);
        const int64_t age = (real.tv_sec - stamp.tv_sec) * 1000000000LL + (real.tv_nsec - stamp.tv_nsec);
        // The stamp is wall-clock time: an age below zero or of many seconds means the wall
        // clock stepped meanwhile.
        if (age < 0 || age >= 10000000000LL) return false;
        *ageNs = age;
        return true;
    }
    return false;
}

int ReceiveStamped(int fd, uint8_t* buffer, int length, uint32_t* arrival, sockaddr_in* from) {
    iovec io{buffer, static_cast<size_t>(length)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    sockaddr_in sender{};
    msghdr m{};
    m.msg_name = &sender;
    m.msg_namelen = sizeof(sender);
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    ssize_t got = recvmsg(fd, &m, MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    // The stamp's age first, the engine clock after: a pause between the two reads then dates
    // the datagram late rather than early.
    int64_t ageNs = 0;
    const bool stamped = ArrivalAgeNs(m, &ageNs);
    *arrival = GetMsTicks();
    if (stamped) *arrival -= static_cast<uint32_t>(QV::CurrentClock().MsFromRealNs(ageNs));
    if (from) *from = sender;
    return static_cast<int>(got);
}

}  // namespace Trevanta

#include "testlib/voip_udp.h"

#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "testlib/run_clock.h"

namespace Trevanta {

bool SetSocketDscp(int fd, int dscp) {
    int tos = (dscp & 63) << 2;
    return setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) == 0;
}

bool EnableArrivalStamps(int fd) {
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) == 0;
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
    uint32_t now = GetMsTicks();
    *arrival = now;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp, real;
        memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
        clock_gettime(CLOCK_REALTIME, &real);
        int64_t ageMs = (real.tv_sec - stamp.tv_sec) * 1000LL + (real.tv_nsec - stamp.tv_nsec) / 1000000;
        // A stamp from a stepped wall clock is not trusted.
        if (ageMs > 0 && ageMs < 10000) *arrival = now - static_cast<uint32_t>(ageMs);
    }
    if (from) *from = sender;
    return static_cast<int>(got);
}

bool SendToWithDscp(int fd, const void* bytes, int length, const sockaddr_in& to, int dscp) {
    iovec io{const_cast<void*>(bytes), static_cast<size_t>(length)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_name = const_cast<sockaddr_in*>(&to);
    m.msg_namelen = sizeof(to);
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_TOS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    int tos = (dscp & 63) << 2;
    memcpy(CMSG_DATA(c), &tos, sizeof(tos));
    return sendmsg(fd, &m, MSG_NOSIGNAL) == length;
}

}  // namespace Trevanta

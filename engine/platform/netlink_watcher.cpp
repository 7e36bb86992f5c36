/*
 * Keeps one non-blocking rtnetlink socket and boils its traffic down to a single yes or no. Open
 * must succeed before Drain can report anything; Drain then empties the queue and looks only at
 * message types, so the caller has to read the new state elsewhere.
 */
#include "platform/netlink_watcher.h"

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/qvresult.h"
#include "foundation/tracer.h"

namespace QV {

NetlinkWatcher::~NetlinkWatcher() {
    if (fd_ >= 0) ::close(fd_);
}

bool NetlinkWatcher::Open() {
    if (fd_ >= 0) return true;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceError,
                                         "netlink socket failed: errno %d", errno);
        return false;
    }
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceError,
                                         "netlink bind failed: errno %d", errno);
        ::close(fd);
        return false;
    }
    // Stored only once bound, so after a failure Fd() stays -1 and Open can be tried again.
    fd_ = fd;
    return true;
}

bool NetlinkWatcher::Drain() {
    if (fd_ < 0) return false;
    bool changed = false;
    // Aligned because the bytes are read in place through nlmsghdr pointers.
    alignas(nlmsghdr) char buf[16384];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {  // events were lost: something changed
                changed = true;
                continue;
            }
            break;  // EAGAIN: drained
        }
        if (n == 0) break;
        int len = static_cast<int>(n);
        // One datagram can hold several messages. NLMSG_NEXT lowers `len` as it advances, and
        // NLMSG_OK ends the walk at a remainder too short for a whole message.
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(len));
             h = NLMSG_NEXT(h, len)) {
            switch (h->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                changed = true;
                break;
            default:
                break;
            }
        }
    }
    return changed;
}

}  // namespace QV

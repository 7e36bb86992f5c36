/*
 * Marks IPv4 datagrams with a DSCP value, either by a socket option that lasts for later sends or
 * by a control message attached to one sendmsg call.
 */
#include "testlib/voip_udp.h"

#include <sys/socket.h>

#include <cstring>

namespace Trevanta {

bool SetSocketDscp(int fd, int dscp) {
    // The mask keeps the value in 0 to 63 and the shift leaves the two ECN bits zero: 46 becomes
    // 184.
    int tos = (dscp & 63) << 2;
    return setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) == 0;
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
    // The length leaves out the trailing padding that CMSG_SPACE counted for the buffer.
    c->cmsg_len = CMSG_LEN(sizeof(int));
    int tos = (dscp & 63) << 2;
    memcpy(CMSG_DATA(c), &tos, sizeof(tos));
    return sendmsg(fd, &m, MSG_NOSIGNAL) == length;
}

}  // namespace Trevanta

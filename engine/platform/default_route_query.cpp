/*
 * Sends one route dump request over a netlink socket and walks the kernel's reply message by
 * message. An IPv4 unicast default route becomes a Candidate filled from its attributes, and
 * Better decides whether it replaces the best one so far. The choice is settled only once reading
 * ends, since a later route may still win. The caller's string is written only on success.
 */
#include "platform/default_route_query.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QV {

namespace {

// A zero metric also stands for a route without RTA_PRIORITY, so at equal preference such a route
// beats one with a positive metric. found is set only once a gateway address has been copied.
struct Candidate {
    bool found = false;
    in_addr gateway{};
    int oif = 0;
    uint32_t metric = 0;
};

// True when a should replace b. With preferred 3, a route on interface 3 with metric 600 beats one
// on interface 2 with metric 100; with preferred 0 the metric 100 wins. A tie keeps b, the route
// seen first.
bool Better(Candidate const& a, Candidate const& b, int preferred) {
    if (!b.found) return true;
    bool aPref = preferred > 0 && a.oif == preferred;
    bool bPref = preferred > 0 && b.oif == preferred;
    if (aPref != bPref) return aPref;
    return a.metric < b.metric;
}

}  // namespace

bool QueryDefaultGatewayV4(int preferredIfIndex, std::string& gateway) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    timeval tv{2, 0};  // the kernel answers at once; this only bounds a broken socket
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));

    struct {
        nlmsghdr h;
        rtmsg r;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.r.rtm_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) < 0) {
        ::close(fd);
        return false;
    }

    Candidate best;
    bool done = false;
    alignas(nlmsghdr) char buf[16384];
    // A routing table is finite, but a bound keeps a misbehaving socket from looping forever.
    for (int reads = 0; !done && reads < 10000; ++reads) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        int len = static_cast<int>(n);
        // One recv may return several messages; NLMSG_NEXT steps to the next one and lowers len,
        // which ends the walk.
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(len));
             h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
            rtmsg* r = static_cast<rtmsg*>(NLMSG_DATA(h));
            if (r->rtm_family != AF_INET || r->rtm_dst_len != 0 || r->rtm_type != RTN_UNICAST) continue;
            // rtm_table has only eight bits; RTA_TABLE below replaces it with the full 32-bit id,
            // which is why the table is tested after the attribute loop.
            uint32_t table = r->rtm_table;
            Candidate c;
            int attrLen = static_cast<int>(RTM_PAYLOAD(h));
            for (rtattr* a = RTM_RTA(r); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
                switch (a->rta_type) {
                case RTA_GATEWAY:
                    if (RTA_PAYLOAD(a) == sizeof(in_addr)) {
                        std::memcpy(&c.gateway, RTA_DATA(a), sizeof(in_addr));
                        c.found = true;
                    }
                    break;
                case RTA_OIF:
                    if (RTA_PAYLOAD(a) == sizeof(int)) std::memcpy(&c.oif, RTA_DATA(a), sizeof(int));
                    break;
                case RTA_PRIORITY:
                    if (RTA_PAYLOAD(a) == sizeof(uint32_t)) std::memcpy(&c.metric, RTA_DATA(a), sizeof(uint32_t));
                    break;
                case RTA_TABLE:
                    if (RTA_PAYLOAD(a) == sizeof(uint32_t)) std::memcpy(&table, RTA_DATA(a), sizeof(uint32_t));
                    break;
                default:
                    break;
                }
            }
            if (table != RT_TABLE_MAIN || !c.found) continue;
            if (Better(c, best, preferredIfIndex)) best = c;
        }
    }
    ::close(fd);
    if (!best.found) return false;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &best.gateway, text, sizeof(text)) == nullptr) return false;
    gateway = text;
    return true;
}

}  // namespace QV

/*
 * Opens an ICMP socket, sends echo requests on it and collects the answers. A run gets its socket
 * and address from icmp_socket, builds one request with fill_icmp_data, and passes that same
 * buffer to send_ping for each probe. ReadIcmpEvents then drains the socket, lets the readers of
 * icmp_reply parse what came and hands the events to the caller's handler. The socket's kind, set
 * at opening, decides which reader is used and whether the identifier must be released at closing.
 * The set of live raw identifiers is shared by the whole process.
 */
#include "testlib/icmp_socket.h"

#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/sockets.h"

namespace Trevanta {

namespace {

std::mutex gIdentifiersMutex;
std::set<uint16_t> gLiveIdentifiers;  // raw runs' identifiers; guarded by gIdentifiersMutex

// Draws until the set accepts a value, so two live raw runs never hold the same identifier. The
// mutex also guards the static generator.
uint16_t DrawIdentifier() {
    std::lock_guard<std::mutex> lock(gIdentifiersMutex);
    static std::mt19937 random{std::random_device{}()};
    for (;;) {
        auto id = static_cast<uint16_t>(random());
        if (gLiveIdentifiers.insert(id).second) return id;
    }
}

void ReleaseIdentifier(uint16_t id) {
    std::lock_guard<std::mutex> lock(gIdentifiersMutex);
    gLiveIdentifiers.erase(id);
}

// Ample for parsing, as longer datagrams are merely cut: the readers need at most 60 + 8 + 60 + 8
// = 136 bytes, two full IP headers each followed by 8 bytes of ICMP.
constexpr size_t kReceiveBytes = 1024;

// One error-queue entry of a datagram socket, or false when there is none.
bool ReadQueuedError(int fd, IcmpEvent* event) {
    uint8_t quoted[kReceiveBytes];
    uint8_t control[512];
    sockaddr_in destination{};
    iovec io{quoted, sizeof quoted};
    msghdr msg{};
    msg.msg_name = &destination;
    msg.msg_namelen = sizeof destination;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Reading removes the entry from the queue, so from here on the function returns true even
    // when the entry proves useless. msg_name receives the destination of the packet that caused
    // the error.
    ssize_t n = recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return false;
    *event = IcmpEvent{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
        sock_extended_err ee;
        memcpy(&ee, CMSG_DATA(c), sizeof ee);
        // Errors raised by the local system rather than by an ICMP message carry another origin
        // and are skipped.
        if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
        uint32_t offender = 0;
        // The offender's address directly follows the error structure in the control data. When it
        // is absent or not IPv4, the offender stays 0.
        if (c->cmsg_len >= CMSG_LEN(sizeof ee + sizeof(sockaddr_in))) {
            sockaddr_in from;
            memcpy(&from, CMSG_DATA(c) + sizeof ee, sizeof from);
            if (from.sin_family == AF_INET) offender = from.sin_addr.s_addr;
        }
        if (ReadQueuedIcmpError(ee.ee_type, ee.ee_code, offender, destination.sin_addr.s_addr, quoted,
                                static_cast<size_t>(n), event))
            return true;
    }
    // The type -1 tells ReadIcmpEvents to skip this entry yet keep reading, which a false return
    // would not do.
    event->type = -1;  // taken off the queue, but nothing of ours
    return true;
}

}  // namespace

int64_t IcmpMonotonicUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool OpenIcmpSocket(IcmpSocket* out, std::string* why) {
    *out = IcmpSocket{};
    int fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) {
        out->fd = fd;
        out->kind = IcmpSocketKind::kRaw;
        out->identifier = DrawIdentifier();
        return true;
    }
    // Saved as text now, because the next socket call may overwrite errno.
    std::string rawError = strerror(errno);
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        if (why) *why = "raw: " + rawError + "; datagram: " + strerror(errno);
        return false;
    }
    // Binding port 0 makes the kernel pick the identifier now, so replies can be matched on it
    // before the first send returns.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    int on = 1;
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    // Without IP_RECVERR this socket kind would not queue ICMP errors, and ReadQueuedError would
    // find nothing.
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
        setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        if (why) *why = std::string("datagram: ") + strerror(errno);
        close(fd);
        return false;
    }
    out->fd = fd;
    out->kind = IcmpSocketKind::kDatagram;
    out->identifier = bound.sin_port;  // the kernel writes the port as the wire identifier
    return true;
}

// The identifier is released only after the descriptor is closed. Resetting the struct leaves fd
// -1 and kind kNone, so a second call does nothing and cannot free an identifier that another run
// has since drawn.
void CloseIcmpSocket(IcmpSocket* socket) {
    if (socket->fd >= 0) close(socket->fd);
    if (socket->kind == IcmpSocketKind::kRaw) ReleaseIdentifier(socket->identifier);
    *socket = IcmpSocket{};
}

int icmp_socket(const char* host, sockaddr_in* addressOut, IcmpSocket* out) {
    // StringToIp gives host order, with 0 meaning failure; htonl below restores the order that
    // sockets expect.
    uint32_t address = StringToIp(host ? host : "");
    if (address == 0) {
        AuditLog("ping: unknown host %s\n", host ? host : "");
        return -1;
    }
    std::string why;
    if (!OpenIcmpSocket(out, &why)) {
        AuditLog("ping: socket: %s\n", why.c_str());
        AuditLog("Failed to create raw socket.\nMay require administrator/root privilege\n");
        return -1;
    }
    *addressOut = sockaddr_in{};
    addressOut->sin_family = AF_INET;
    addressOut->sin_addr.s_addr = htonl(address);
    return out->fd;
}

uint16_t checksum(const void* bytes, int length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t sum = 0;
    int i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        memcpy(&word, p + i, 2);
        sum += word;
    }
    if (i < length) {
        uint16_t last = 0;
        memcpy(&last, p + i, 1);  // the odd byte as the low-addressed byte of a word
        sum += last;
    }
    // Two folds are needed because the first can carry again: 0x1ffff becomes 0x1 + 0xffff =
    // 0x10000, and the second makes it 0x10001, whose low 16 bits are 1. Inverted, that gives
    // 0xfffe.
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> fill_icmp_data(uint16_t identifier, const char* data, int size) {
    if (size < 0) size = 0;
    // The 12 bytes are the 8-byte ICMP header and the 4-byte stamp. Zero filling supplies the
    // padding after short data; checksum, sequence and stamp stay zero until send_ping sets them.
    std::vector<uint8_t> request(12 + static_cast<size_t>(size), 0);
    request[0] = 8;
    request[1] = 0;
    memcpy(&request[4], &identifier, 2);
    if (data == nullptr) {
        memset(request.data() + 12, 69, static_cast<size_t>(size));
    } else {
        size_t n = std::min(strlen(data), static_cast<size_t>(size));
        memcpy(request.data() + 12, data, n);
    }
    return request;
}

int send_ping(const IcmpSocket& socket, const sockaddr_in& to, std::vector<uint8_t>& request, uint16_t sequence,
              int64_t* sentUs) {
    if (socket.fd < 0 || request.size() < 12) return -1;
    // The buffer is reused, so the previous checksum must be cleared before summing. Sequence and
    // stamp are written first because the sum covers them too.
    request[2] = request[3] = 0;
    memcpy(&request[6], &sequence, 2);
    auto stamp = static_cast<uint32_t>(clock());
    memcpy(&request[8], &stamp, 4);
    uint16_t sum = checksum(request.data(), static_cast<int>(request.size()));
    memcpy(&request[2], &sum, 2);
    // Read just before sending, so that even an immediate reply is stamped no earlier than its
    // request.
    if (sentUs) *sentUs = IcmpMonotonicUs();
    ssize_t n = sendto(socket.fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : static_cast<int>(n);
}

int SetIcmpTimeToLive(const IcmpSocket& socket, int ttl) {
    return setsockopt(socket.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 ? 0 : -1;
}

// Alternates between draining the socket and waiting for more, until the time is up. The handler
// runs on the calling thread and its time counts against waitMs.
int ReadIcmpEvents(const IcmpSocket& socket, int64_t waitMs, const std::function<void(const IcmpEvent&)>& handler) {
    if (socket.fd < 0) return 0;
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    int handled = 0;
    uint8_t buffer[kReceiveBytes];
    for (;;) {
        // Take everything queued now.
        for (;;) {
            IcmpEvent event;
            bool got = false;
            if (socket.kind == IcmpSocketKind::kDatagram && ReadQueuedError(socket.fd, &event)) {
                event.arrivalUs = IcmpMonotonicUs();
                got = event.type >= 0;
                if (got) {
                    handler(event);
                    ++handled;
                }
                // The entry is off the queue whether or not it was ours, and more may follow, so
                // the error queue is emptied before an ordinary read.
                continue;
            }
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(socket.fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &fromLength);
            if (n < 0 && errno == EINTR) continue;
            // Normally this means nothing is queued; any other receive error ends the pass as
            // well.
            if (n <= 0) break;
            int64_t arrival = IcmpMonotonicUs();
            got = socket.kind == IcmpSocketKind::kRaw
                      ? ReadRawIcmp(buffer, static_cast<size_t>(n), &event)
                      : ReadDatagramIcmp(buffer, static_cast<size_t>(n), from.sin_addr.s_addr, &event);
            if (!got) continue;
            event.arrivalUs = arrival;
            handler(event);
            ++handled;
        }
        // Recomputed from the start on each pass: with waitMs 1000 and 300 ms gone, 700 remain. A
        // waitMs of 0 ends here after the first drain.
        int64_t left = waitMs - (clock.NowSteadyMs() - start);
        if (left <= 0) return handled;
        if (WaitForSocket(socket.fd, false, left) < 0) return handled;
    }
}

}  // namespace Trevanta

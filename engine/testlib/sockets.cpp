/*
 * Wraps IPv4 sockets in SOCK objects and gives connect, send and receive time limits measured on
 * the engine clock. Blocking steps go through WaitForSocket, which polls in short slices, and the
 * transfers then use non-blocking calls so that a limit holds on a blocking socket too. Failed
 * transfers set the `closed` flag on the SOCK, which later sends and SocketHasClosed read.
 * Addresses are kept in host order in the process-wide atomics and in network order inside `addr`.
 * A client calls fillAddr before connectTimeOut; TcpConnectGetRttSetBuffers does the whole
 * sequence.
 */
#include "testlib/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/ip_text.h"
#include "testlib/random_payload.h"
#include "testlib/run_clock.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

// Host order; 0 means no chosen interface, so sockets bind to any address.
std::atomic<uint32_t> localEndpoint{0};
// Host order; the local side of the latest successful connect, 0 before one or after
// ForgetLocalIPAddress.
std::atomic<uint32_t> localIpAddress{0};
// Where the next SendTcpSpeedData slice starts in the random payload.
std::atomic<uint32_t> payloadOffset{0};

constexpr int kPayloadSize = 65535;

// Widens before multiplying, so large second counts do not overflow. Fractions of a millisecond
// are dropped: 0 s and 100000 us give 100, 0 s and 999 us give 0.
int64_t ToMs(int seconds, int microseconds) {
    return static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
}

void SetBlocking(SOCK* sock) { SetSocketNonBlocking(sock->fd, false); }

}  // namespace

SOCK* CreateSOCK() { return new (std::nothrow) SOCK; }

// The caller owns the result and releases it with CloseSocket. Null covers both a failed accept
// and a lack of memory; in the latter case the accepted descriptor is closed here, as nobody else
// would know of it.
SOCK* AcceptSOCK(int listenFd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    SOCK* sock = CreateSOCK();
    if (!sock) {
        close(fd);
        return nullptr;
    }
    sock->fd = fd;
    sock->addr = peer;
    return sock;
}

int SetLocalEndpoint(const char* text) {
    // Only the first three letters are compared, in either case; null, empty or "ALL" text lifts
    // the restriction.
    if (!text || !*text || strncasecmp(text, "ALL", 3) == 0) {
        localEndpoint.store(0);
        return 0;
    }
    uint32_t address = IpAddr(text);
    // Stored before the check, so text that IpAddr turns into 0 also clears the earlier endpoint
    // while the call reports kBadParameter.
    localEndpoint.store(address);
    return address ? 0 : kBadParameter;
}

uint32_t GetLocalEndpoint() { return localEndpoint.load(); }
std::string GetLocalEndpointString() { return IpAddrToString(localEndpoint.load()); }

// Returns 1 only when a bind took place. No endpoint and a failed bind both give 0, and just the
// latter is logged. The port stays 0, which leaves its choice to the kernel.
int BindToLocalEndpoint(int fd) {
    uint32_t endpoint = localEndpoint.load();
    if (!endpoint) return 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(endpoint);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        AuditLog("BindToLocalEndpoint: Failed to bind to local endpoint\n");
        return 0;
    }
    return 1;
}

SOCK* NewSocketAndBind(int type, int protocol, int localPort, bool forceBind) {
    SOCK* sock = CreateSOCK();
    if (!sock) {
        ShowLastError("no memory for socket");
        return nullptr;
    }
    sock->fd = socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (sock->fd < 0) {
        ShowLastError("cannot create socket");
        delete sock;
        return nullptr;
    }
    uint32_t endpoint = localEndpoint.load();
    if (type == SOCK_STREAM && localPort != 0) {
        // A stream socket bound to a chosen port is a listener: it must open again while the
        // connections of its last run wait out TIME_WAIT.
        int on = 1;
        setsockopt(sock->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // An outgoing socket with no endpoint and no port skips the bind, and the kernel picks both at
    // connect. `forceBind` is for sockets that must have a port at once, even an ephemeral one.
    if (forceBind || endpoint != 0 || localPort != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(endpoint);
        local.sin_port = htons(static_cast<uint16_t>(localPort));
        // The range is tested before bind runs because the 16-bit cast would fold a bad port into
        // another one: 70000 would become 4464.
        if (localPort < 0 || localPort > 65535 ||
            bind(sock->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            AuditLog("\nFailed to bind to local port/interface\n");
            close(sock->fd);
            delete sock;
            return nullptr;
        }
    }
    if (type == SOCK_STREAM) SetNoSigPipe(sock->fd);
    return sock;
}

SOCK* NewSocket(int type, int protocol, int localPort) { return NewSocketAndBind(type, protocol, localPort, false); }

// Nothing to set per socket here: the sends in SendWithTimeout and udp_sendto pass MSG_NOSIGNAL
// instead.
int SetNoSigPipe(int) { return 1; }

// Frees the SOCK as well as the descriptor, so the pointer is dead afterwards. A SOCK whose
// descriptor was never opened is just freed, and null is ignored.
void CloseSocketOptShutdown(SOCK* sock, bool shutdownFirst) {
    if (!sock) return;
    if (sock->fd >= 0) {
        // Shutdown acts on the connection itself, so a thread still waiting on it wakes up; close
        // alone only drops this descriptor.
        if (shutdownFirst) shutdown(sock->fd, SHUT_RDWR);
        close(sock->fd);
    }
    delete sock;
}

void CloseSocket(SOCK* sock) { CloseSocketOptShutdown(sock, true); }

// Reports what earlier transfers recorded and does not probe the connection; null counts as
// closed.
bool SocketHasClosed(const SOCK* sock) { return !sock || sock->closed.load() != 0; }

uint32_t GetLocalIPAddress() { return localIpAddress.load(); }

void ForgetLocalIPAddress() { localIpAddress.store(0); }

uint32_t GetFarAddress(const SOCK* sock) { return sock ? ntohl(sock->addr.sin_addr.s_addr) : 0; }

// Fills `addr` for a later connect or send and returns 1, or 0 when no address is found. Only an
// IPv4 address can result.
int fillAddr(const char* host, int port, SOCK* sock) {
    if (!sock || !host) return 0;
    std::string name(host);
    name = name.substr(0, name.find(':'));
    uint32_t address = IpAddr(name.c_str());
    // Names take this path only when IpAddr yields 0. The lookup blocks for as long as the
    // resolver takes, outside the engine clock's limits.
    if (!address && !name.empty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Without a socket type the resolver would list an address once per type. Only the address
        // is taken, so the result serves UDP as well.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found) {
            address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
        }
        if (found) freeaddrinfo(found);
    }
    if (!address) {
        AuditLog("Failed to resolve name (gethostbyname())\n");
        return 0;
    }
    sock->addr = sockaddr_in{};
    sock->addr.sin_family = AF_INET;
    sock->addr.sin_addr.s_addr = htonl(address);
    sock->addr.sin_port = htons(static_cast<uint16_t>(port));
    return 1;
}

// Returns 1 when the descriptor is ready, 0 when the time ran out and -1 on failure. A timeout of
// 0 or less still polls once, which makes it a plain readiness test.
int WaitForSocket(int fd, bool forWrite, int64_t timeoutMs) {
    if (fd < 0) return -1;
    QV::Clock& clock = QV::CurrentClock();
    const bool realClock = &clock == &QV::SystemClock();
    // Clock ms per real ms: above 1 for a clock that runs steadily faster than real time, whose
    // wait is that many times shorter in real time.
    const int64_t perRealMs = realClock ? 1 : clock.MsFromRealNs(1000000);
    const int64_t start = clock.NowSteadyMs();
    pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        int64_t left = timeoutMs - (clock.NowSteadyMs() - start);
        // The last round polls with 0 ms, so data that arrived just as the time ran out is still
        // seen.
        if (left < 0) left = 0;
        // The real clock waits in 100 ms slices. Another clock may jump, so it is re-read every
        // 2 ms of real time; a faster one in the real time its wait takes, if longer: many
        // threads waking every 2 ms (relays on a clock 20 times real time) kept a core busy.
        int64_t const scaled = perRealMs > 1 ? (left + perRealMs - 1) / perRealMs : 0;
        // On a clock running 20 times real time, 100 ms left gives (100 + 19) / 20 = 5 ms of real
        // polling, while 3000 ms left gives 150, cut to 100. Taking the minimum with `left` keeps
        // the final slices short and ends at 0.
        int slice = static_cast<int>(std::min<int64_t>(left, realClock ? 100 : std::clamp<int64_t>(scaled, 2, 100)));
        p.revents = 0;
        int r = poll(&p, 1, slice);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r > 0) {
            // The descriptor is not open, so no following call could report anything useful.
            if ((p.revents & POLLNVAL) != 0) return -1;
            return 1;  // readable, writable, or an error/hang-up the next call will report
        }
        // `left` was taken before the poll, so the loop ends only after a poll made with no time
        // remaining.
        if (left == 0) return 0;
    }
}

int connectionReady(int fd, int seconds, int microseconds) { return WaitForSocket(fd, false, ToMs(seconds, microseconds)); }
int connectionReadyForWrite(int fd, int seconds, int microseconds) {
    return WaitForSocket(fd, true, ToMs(seconds, microseconds));
}

namespace {

// Waits up to `ms` for the connect under way on `fd`, in turns of 100 ms when `stopped` is given,
// so that a stop need not wait for a peer that never answers. WaitForSocket's result; a stop reads
// as a time-out.
int WaitForConnect(int fd, int ms, const std::function<bool()>& stopped) {
    // Without a stop test there is nothing to check between turns, so one wait covers the whole
    // time.
    if (!stopped) return WaitForSocket(fd, true, ms);
    const uint32_t start = GetMsTicks();
    for (;;) {
        if (stopped()) return 0;
        const int left = ms - static_cast<int>(TicksSince(start));
        if (left <= 0) return 0;
        // With 30 ms left the turn is at most 30 ms, so slicing does not stretch the limit.
        const int ready = WaitForSocket(fd, true, std::min(left, kStopCheckMs));
        if (ready != 0) return ready;
    }
}

}  // namespace

// Connects to the address already in `sock->addr`. Returns 1 when connected, 0 on a time-out or
// stop and -1 on failure; the SOCK stays the caller's in each case.
int connectTimeOut(SOCK* sock, int seconds, int microseconds, const std::function<bool()>& stopped) {
    if (!sock || sock->fd < 0) return -1;
    // A blocking connect would last as long as the kernel's own retries; non-blocking, it returns
    // at once and the wait below sets the limit.
    SetSocketNonBlocking(sock->fd, true);
    if (connect(sock->fd, reinterpret_cast<sockaddr*>(&sock->addr), sizeof sock->addr) != 0) {
        if (errno != EINPROGRESS && errno != EWOULDBLOCK && errno != EAGAIN) return -1;
        int ready = WaitForConnect(sock->fd, ToMs(seconds, microseconds), stopped);
        if (ready <= 0) {
            SetBlocking(sock);
            return ready;
        }
        // Writable only means that the attempt has finished. SO_ERROR tells whether it succeeded,
        // and a refused connection shows up here.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            SetBlocking(sock);
            return -1;
        }
    }
    SetBlocking(sock);
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // After a connect the kernel has settled which interface carries the traffic, so this is how
    // the machine's own address is learnt.
    if (getsockname(sock->fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        localIpAddress.store(ntohl(local.sin_addr.s_addr));
    }
    return 1;
}

SOCK* TcpConnectGetRttSetBuffers(const char* host, int port, int* rttOut, int receiveBuffer, int sendBuffer,
                                 const std::function<bool()>& stopped) {
    if (!host || !*host) return nullptr;
    std::string name(host);
    name = name.substr(0, name.find(':'));
    SOCK* sock = NewSocketAndBind(SOCK_STREAM, 0, 0, false);
    if (!sock) {
        if (rttOut) *rttOut = -1;
        return nullptr;
    }
    if (port <= 0 || port > 65535) {
        AuditLog("TcpConnect: Bad port (%d)\n", port);
        CloseSocket(sock);
        if (rttOut) *rttOut = -1;
        return nullptr;
    }
    // Set before the connect because TCP agrees on its window scaling during the handshake; a
    // larger receive buffer set later could not be fully advertised.
    if (receiveBuffer > 0) SetSocketBufferSize(sock->fd, 0, receiveBuffer);
    if (sendBuffer > 0) SetSocketBufferSize(sock->fd, 1, sendBuffer);
    if (!fillAddr(name.c_str(), port, sock)) {
        CloseSocket(sock);
        if (rttOut) *rttOut = -1;
        return nullptr;
    }
    AuditLog("TcpConnect: Connecting to %s port %d...\n", name.c_str(), port);
    // Started after fillAddr, so the time for a name lookup is not counted in the round trip.
    uint32_t start = GetMsTicks();
    int result = connectTimeOut(sock, kTcpConnectSeconds, 0, stopped);
    int elapsed = static_cast<int>(TicksSince(start));
    if (result != 1) {
        // Only failures are logged here; a result of 0, from a time-out or a stop, passes without
        // this line.
        if (result < 0) AuditLog("Connect failed [%s:%d]\n", name.c_str(), port);
        CloseSocket(sock);
        if (rttOut) *rttOut = -1;
        return nullptr;
    }
    AuditLog("TcpConnect: Socket %d connected OK. Rtt=%d\n", sock->fd, elapsed);
    // A connect quicker than the clock's step is reported as 1 ms, so a success is never 0.
    if (rttOut) *rttOut = elapsed > 0 ? elapsed : 1;
    return sock;
}

SOCK* TcpConnectGetRtt(const char* host, int port, int* rttOut) {
    return TcpConnectGetRttSetBuffers(host, port, rttOut, 0, 0);
}

SOCK* TcpConnect(const char* host, int port) { return TcpConnectGetRttSetBuffers(host, port, nullptr, 0, 0); }

int MeasureRtt(const char* host, int port, bool viaHttp) {
    if (viaHttp) return HttpConnectRtt(host, port);
    int rtt = -1;
    SOCK* sock = TcpConnectGetRttSetBuffers(host, port, &rtt, 0, 0);
    if (!sock) return -1;
    CloseSocket(sock);
    return rtt;
}

// Reads the flags first and changes just the one bit, leaving the others as they were. Returns 1
// on success and 0 on failure.
int SetSocketNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return 0;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0 ? 1 : 0;
}

int SetNonBlocking(SOCK* sock, bool on) { return sock ? SetSocketNonBlocking(sock->fd, on) : 0; }

int SetSocketBufferSize(int fd, int isSend, int size) {
    // A size below 1 means that the system's default is kept, which counts as success.
    if (size < 1) return 1;
    if (setsockopt(fd, SOL_SOCKET, isSend == 1 ? SO_SNDBUF : SO_RCVBUF, &size, sizeof size) != 0) {
        AuditLog("Error %d setting socket buffer size\n", errno);
        return 0;
    }
    return 1;
}

int SetSockBufferSize(SOCK* sock, int isSend, int size) { return sock ? SetSocketBufferSize(sock->fd, isSend, size) : 0; }
int SetSendBufferSize(SOCK* sock, int size) { return SetSockBufferSize(sock, 1, size); }
int SetRecvBufferSize(SOCK* sock, int size) { return SetSockBufferSize(sock, 0, size); }

// Linux reports twice the size that was set, as it adds room for its own bookkeeping: 65536 reads
// back as 131072 if the system limit allows it.
int GetSocketBufferSize(int fd, int isSend) {
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd, SOL_SOCKET, isSend == 1 ? SO_SNDBUF : SO_RCVBUF, &size, &length) != 0) {
        AuditLog("Error %d getting socket buffer size\n", errno);
        return -1;
    }
    return size;
}

int GetSendBufferSize(SOCK* sock) { return sock ? GetSocketBufferSize(sock->fd, 1) : -1; }
int GetRecvBufferSize(SOCK* sock) { return sock ? GetSocketBufferSize(sock->fd, 0) : -1; }

// Reading SO_ERROR also clears it, so a second call in a row gives 0 unless a new error came up.
// -1 means that it could not be read.
int GetSocketError(SOCK* sock) {
    int error = 0;
    socklen_t size = sizeof error;
    if (!sock || getsockopt(sock->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        AuditLog("Error %d getting socket error\n", errno);
        return -1;
    }
    return error;
}

int recvfromTimeOut(int fd, int seconds, int microseconds, void* buffer, int length, sockaddr_in* from,
                    socklen_t* fromLength) {
    if (length <= 0 || !buffer) return 0;
    int ready = WaitForSocket(fd, false, ToMs(seconds, microseconds));
    // Passes on 0 for a time-out and -1 for a failed wait, the same meanings as the results below.
    if (ready <= 0) return ready;
    ssize_t n;
    do {
        // Poll can report a datagram that the kernel then drops for a bad checksum. MSG_DONTWAIT
        // turns that into the 0 below instead of an unlimited wait.
        n = recvfrom(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from),
                     fromLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // A stream closed by its peer reads as 0 bytes; it becomes -1 here so that it differs from a
    // time-out.
    if (n <= 0) return -1;
    return static_cast<int>(n);
}

int recvWithTimeOut(int fd, int seconds, int microseconds, void* buffer, int length) {
    return recvfromTimeOut(fd, seconds, microseconds, buffer, length, nullptr, nullptr);
}

int ReceiveWithTimeout(SOCK* sock, int seconds, int microseconds, void* buffer, int length) {
    if (!sock) return -1;
    int n = recvWithTimeOut(sock->fd, seconds, microseconds, buffer, length);
    // A time-out returns 0 and leaves the flag alone, so the caller may try again.
    if (n < 0) sock->closed.store(1);
    return n;
}

// Makes a single read of at most `length` bytes; whatever lies beyond that stays queued.
int FlushWithTimeout(SOCK* sock, int seconds, int microseconds, void* buffer, int length) {
    return ReceiveWithTimeout(sock, seconds, microseconds, buffer, length);
}

// Gathers `length` bytes and returns how many came. The time limit starts anew for each piece, so
// with 1 s and a peer sending one byte every 900 ms, 4 bytes take about 3.6 s. After a short
// count, the `closed` flag tells a lost connection from a time-out.
int ReceiveBlockWithTimeout(SOCK* sock, int seconds, int microseconds, void* buffer, int length) {
    if (!sock || length < 1) return 0;
    int got = 0;
    while (got < length) {
        int n = recvWithTimeOut(sock->fd, seconds, microseconds, static_cast<char*>(buffer) + got, length - got);
        if (n == 0) break;
        if (n < 0) {
            sock->closed.store(1);
            break;
        }
        got += n;
    }
    return got;
}

// Returns the bytes handed to the kernel, which may be fewer than `length`; callers compare the
// two. The limit covers the whole buffer, not each piece, and a time-out does not mark the socket
// closed.
int SendWithTimeout(SOCK* sock, int seconds, int microseconds, const void* buffer, int length) {
    if (!sock || !buffer || length <= 0) return 0;
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    const int64_t limit = ToMs(seconds, microseconds);
    const char* p = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length && !sock->closed.load()) {
        int64_t left = limit - (clock.NowSteadyMs() - start);
        if (left <= 0) break;
        // Waits of at most 100 ms let the loop notice when another thread sets `closed`.
        int ready = WaitForSocket(sock->fd, true, std::min<int64_t>(left, 100));
        if (ready < 0) {
            sock->closed.store(1);
            break;
        }
        if (ready == 0) continue;
        // MSG_DONTWAIT makes the kernel take what fits and return, where a blocking socket could
        // hold a large send beyond the limit.
        ssize_t n = send(sock->fd, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS || errno == EINTR)) {
            // These errors pass: the loop tries again, and the time check at its top bounds the
            // retries.
            clock.SleepMs(0);
        } else {
            sock->closed.store(1);
        }
    }
    return sent;
}

int SendToSock(SOCK* sock, const void* buffer, int length) { return SendWithTimeout(sock, 10, 0, buffer, length); }
int TcpSendBuffer(SOCK* sock, const void* buffer, int length) { return SendWithTimeout(sock, 10, 0, buffer, length); }

// Sends the next slice of a shared random payload, so successive calls do not repeat the same
// bytes at once. One call sends at most kPayloadSize bytes and may send fewer, as it has 100 ms.
int SendTcpSpeedData(SOCK* sock, int length) {
    if (length <= 0) return 0;
    length = std::min(length, kPayloadSize);
    const uint8_t* payload = GetRandomData(kPayloadSize);
    uint32_t start = payloadOffset.load();
    // Goes back to the beginning when the slice would reach the end: at 40000, a length of 30000
    // gives 70000, so the slice is 0 to 30000 and the next one starts at 30000. Threads racing on
    // the offset may send the same slice, but each checks its own `start` and stays inside the
    // buffer.
    if (start + static_cast<uint32_t>(length) >= kPayloadSize) start = 0;
    payloadOffset.store(start + static_cast<uint32_t>(length));
    return SendWithTimeout(sock, 0, 100000, payload + start, length);
}

SOCK* UdpClientSocket(const char* host, int port, int localPort) {
    SOCK* sock = NewSocketAndBind(SOCK_DGRAM, 0, localPort, false);
    // Without a host the socket comes back with no far address filled in.
    if (!sock || !host) return sock;
    if (!fillAddr(host, port, sock)) {
        // The datagram socket was never connected, so there is no connection to shut down.
        CloseSocketOptShutdown(sock, false);
        return nullptr;
    }
    return sock;
}

// Bound even when `localPort` is 0, so it can receive before it has sent anything. `peer` only
// fills in the far address and does not filter who may send.
SOCK* UdpServerSocket(int localPort, const sockaddr_in* peer) {
    SOCK* sock = NewSocketAndBind(SOCK_DGRAM, 0, localPort, true);
    if (sock && peer) sock->addr = *peer;
    return sock;
}

// `address` is in host order. A length of 0 is allowed and sends an empty datagram.
int udp_sendto(int fd, const void* buffer, int length, uint32_t address, int port) {
    if (length < 0 || port < 0 || port > 65535) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(static_cast<uint16_t>(port));
    return static_cast<int>(
        sendto(fd, buffer, static_cast<size_t>(length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

int udp_recvfrom(int fd, void* buffer, int length, uint32_t* address, int* port) {
    if (length < 0) return -1;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // No flags are passed, so on a blocking descriptor this waits without limit; a caller that
    // needs one waits for readiness first.
    ssize_t n = recvfrom(fd, buffer, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&from), &size);
    // On failure `*address` and `*port` keep their old values. A result of 0 is an empty datagram,
    // not an end of data.
    if (n >= 0) {
        if (address) *address = ntohl(from.sin_addr.s_addr);
        if (port) *port = ntohs(from.sin_port);
    }
    return static_cast<int>(n);
}

int UdpSendTo(int fd, const char* dottedAddress, int port, const void* buffer, int length) {
    uint32_t address = IpAddr(dottedAddress);
    // Names are not looked up as in fillAddr: text that IpAddr turns into 0 is refused.
    if (!address) return -1;
    return udp_sendto(fd, buffer, length, address, port);
}

int UdpSend(SOCK* sock, const char* dottedAddress, int port, const void* buffer, int length) {
    return sock ? UdpSendTo(sock->fd, dottedAddress, port, buffer, length) : -1;
}

}  // namespace Trevanta

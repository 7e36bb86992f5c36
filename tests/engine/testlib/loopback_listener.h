#pragma once
// A TCP socket listening on a free loopback port (a test that never accepts on it sees connections
// complete in the kernel's queue and wait, and the port stays taken for a server's bind), a
// client connection to a loopback port, and whether a server holds a port.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace TestlibTest {

inline sockaddr_in LoopbackAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// The listening descriptor on `address` (host order; INADDR_ANY for every address of the
// namespace), the caller closes it, and its port in `*port`; -1 on failure.
inline int ListenOn(uint32_t address, int backlog, int* port) {
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(0);
    a.sin_addr.s_addr = htonl(address);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The listening descriptor (the caller closes it) and its port in `*port`; -1 on failure.
inline int ListenOnLoopback(int backlog, int* port) { return ListenOn(INADDR_LOOPBACK, backlog, port); }

// A client socket connected to `port` on loopback (-1 on failure); the caller closes it.
inline int ConnectToLoopback(int port) {
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in const a = LoopbackAddress(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when a TCP connection to `port` on loopback completes.
inline bool TcpListens(int port) {
    int const fd = ConnectToLoopback(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// True when a datagram socket holds `port` (a loopback bind to it fails).
inline bool UdpPortTaken(int port) {
    int const fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in const a = LoopbackAddress(port);
    bool const taken = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0;
    close(fd);
    return taken;
}

}  // namespace TestlibTest

#pragma once
// The datagram sockets of a loopback relay: the client-side socket it listens on, and one socket
// per client connected to the server's port, so the server sees one peer per client as without
// the relay.

#include <sys/socket.h>
#include <unistd.h>

#include "loopback_listener.h"

namespace TestlibTest {

// A datagram socket bound to a free loopback port (-1 on failure); `bufferBytes` > 0 asks for
// that much room each way. The caller closes it.
inline int BoundRelaySocket(int bufferBytes = 0) {
    int const fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in const a = LoopbackAddress(0);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    if (fd >= 0 && bufferBytes > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    }
    return fd;
}

// A bound datagram socket connected to `serverPort` on loopback (-1 on failure).
inline int RelaySocketTo(int serverPort, int bufferBytes = 0) {
    int const fd = BoundRelaySocket(bufferBytes);
    sockaddr_in const server = LoopbackAddress(serverPort);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The port `fd` is bound to (0 when it cannot be read).
inline int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) return 0;
    return ntohs(a.sin_port);
}

}  // namespace TestlibTest

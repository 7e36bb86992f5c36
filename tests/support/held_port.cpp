/*
 * Binds a loopback socket to a port the kernel picks and keeps it open until Release() or
 * destruction.
 */
#include "support/held_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QVTest {

HeldPort::HeldPort(int type) {
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int on = 1;
    if (type == SOCK_STREAM) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still zero, which asks for a free port; getsockname then tells which one was
    // given.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port_ = ntohs(a.sin_port);
    } else {
        Release();
    }
}

HeldPort::~HeldPort() { Release(); }

void HeldPort::Release() {
    if (fd_ >= 0) close(fd_);
    // Resetting the descriptor keeps the destructor from closing it twice.
    fd_ = -1;
}

}  // namespace QVTest

/*
 * Accepts connections on a background thread and keeps their descriptors in a list that the
 * counting methods inspect under a mutex. The listener's shutdown is what ends the thread.
 */
#include "support/silent_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QVTest {

bool SilentHost::Start() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            int const connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The lock is taken only after accept returns, so the counters never wait for a
            // client.
            if (connection < 0) return;  // shut down
            std::lock_guard<std::mutex> lock(mu_);
            held_.push_back(connection);
        }
    });
    return true;
}

SilentHost::~SilentHost() {
    // Shutdown wakes the blocked accept, which closing the descriptor would not reliably do. After
    // the join, held_ can be read without the lock.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    for (int connection : held_) close(connection);
}

std::string SilentHost::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int SilentHost::Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return int(held_.size());
}

int SilentHost::Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    int closed = 0;
    for (int connection : held_) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        // End of file shows only after pending bytes are drained, and it repeats, so a closed
        // connection is counted again on the next call. An open, idle one gives -1.
        if (n == 0) ++closed;
    }
    return closed;
}

}  // namespace QVTest

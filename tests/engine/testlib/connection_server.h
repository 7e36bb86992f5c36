#pragma once
// A TCP server on a free loopback port (or another address of the namespace) that serves every connection on a thread of its own with
// the function it was given (which closes the connection), so parallel sessions are served
// together. The destructor stops accepting and joins every connection's thread: a serving
// function that may outlive its client reads `stopping()`.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_listener.h"

namespace TestlibTest {

class ConnectionServer {
public:
    // `segmentBytes`: the largest segment its connections carry (0: loopback's own, some 64 KB).
    // `address`: where it listens (host order), in the calling thread's namespace.
    explicit ConnectionServer(std::function<void(int)> serve, int backlog = 64, int segmentBytes = 0,
                              uint32_t address = INADDR_LOOPBACK)
        : serve_(std::move(serve)) {
        fd_ = ListenOn(address, backlog, &port_);
        if (fd_ >= 0 && segmentBytes > 0) setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segmentBytes, sizeof segmentBytes);
        if (fd_ >= 0) thread_ = std::thread([this] { Accept(); });
    }
    ~ConnectionServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::thread& t : clients_) t.join();
        if (fd_ >= 0) close(fd_);
    }
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    int port() const { return port_; }  // 0 when the server could not listen
    bool stopping() const { return stop_; }

private:
    void Accept() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            int const c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            clients_.emplace_back([this, c] { serve_(c); });
        }
    }

    std::function<void(int)> const serve_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> clients_;  // guarded by mutex_
};

}  // namespace TestlibTest

#pragma once
// A small HTTP front for tests: one listening port whose connections go, by their request head,
// either to a handler that takes the connection over (the speed server's HTTP form) or, byte for
// byte in both directions, to a back-end port on the same address (the fake test controller).
//
// Owned by the test thread; each accepted connection is read and routed (or relayed) on a thread
// of its own, all joined by Stop (or the destructor), which shuts their sockets down first.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

class HttpFront {
public:
    // Whether the handler takes a request with this head.
    using Route = std::function<bool(const std::string& head)>;
    // Takes over `fd` (it must close it) with the head and the body bytes read after it.
    using HandOver = std::function<void(int fd, const std::string& head, const std::string& rest)>;

    HttpFront(Route route, HandOver handOver) : route_(std::move(route)), handOver_(std::move(handOver)) {}
    ~HttpFront() { Stop(); }
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Listens on `address`, relaying other requests to `backendPort` there; false on failure.
    bool Start(const std::string& address, int backendPort);
    void Stop();
    int Port() const { return port_; }
    // Connections handed to the handler and relayed so far.
    int HandedOver() const { return handedOver_.load(); }
    int Relayed() const { return relayed_.load(); }

private:
    void Accept();
    void Serve(int fd);
    void Relay(int client, const std::string& head);

    Route route_;
    HandOver handOver_;
    std::string address_;
    int backendPort_ = 0;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> handedOver_{0};
    std::atomic<int> relayed_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<std::thread> workers_;  // guarded by mu_
    std::vector<int> open_;             // guarded by mu_: client and back-end sockets in use
};

}  // namespace QVTest

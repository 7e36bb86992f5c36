/*
 * Accepts connections on a port the kernel picks, reads the HTTP request head of each, then gives
 * the socket to a callback or pipes it to a back-end port. Start binds and launches the accept
 * loop, which gives each connection a thread of its own to read, route and serve it. These threads
 * share a stop flag and, under mu_, the list of sockets in use. Stop ends the accept loop first,
 * then shuts the listed sockets down so that blocked reads return, and joins the threads.
 */
#include "support/http_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace QVTest {

namespace {

constexpr size_t kMaxHeadBytes = 16384;
constexpr int kHeadWaitMs = 5000;

sockaddr_in FrontAddress(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

bool SendAllFront(int fd, const char* data, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error; the default SIGPIPE would
        // end the whole test process.
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

bool HttpFront::Start(const std::string& address, int backendPort) {
    address_ = address;
    backendPort_ = backendPort;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 asks the kernel for a free port; getsockname then writes the chosen one back into
    // `a`.
    sockaddr_in a = FrontAddress(address, 0);
    socklen_t n = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
    return true;
}

void HttpFront::Stop() {
    if (listenFd_ < 0) return;
    stopping_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        // No worker can be added once the acceptor is joined, so the swap gets them all. They are
        // joined outside the lock because a finishing worker takes mu_ itself.
        std::lock_guard<std::mutex> lock(mu_);
        for (int fd : open_) shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    close(listenFd_);
    listenFd_ = -1;
}

void HttpFront::Accept() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mu_);
        open_.push_back(fd);
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

void HttpFront::Serve(int fd) {
    auto forget = [this](int f) {
        std::lock_guard<std::mutex> lock(mu_);
        open_.erase(std::remove(open_.begin(), open_.end(), f), open_.end());
    };
    std::string head;
    char buffer[4096];
    size_t end = std::string::npos;
    while (end == std::string::npos && head.size() < kMaxHeadBytes && !stopping_) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kHeadWaitMs) != 1) break;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
        end = head.find("\r\n\r\n");
    }
    if (end == std::string::npos) {
        forget(fd);
        close(fd);
        return;
    }
    // Cut before the resize drops these bytes: for "GET / HTTP/1.1\r\n\r\nabc", end is 14, head
    // keeps 18 bytes and rest is "abc".
    const std::string rest = head.substr(end + 4);
    head.resize(end + 4);
    if (route_(head)) {
        ++handedOver_;
        forget(fd);  // the handler owns it now
        handOver_(fd, head, rest);
        return;
    }
    ++relayed_;
    Relay(fd, head + rest);
    // Taken off the list before the close, or Stop could shut down an unrelated socket that had
    // since been given the same number.
    forget(fd);
    close(fd);
}

void HttpFront::Relay(int client, const std::string& head) {
    const int backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = FrontAddress(address_, backendPort_);
    if (backend < 0 || connect(backend, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (backend >= 0) close(backend);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        open_.push_back(backend);
    }
    if (SendAllFront(backend, head.data(), head.size())) {
        char buffer[16384];
        bool open[2] = {true, true};  // client to back end, back end to client
        while ((open[0] || open[1]) && !stopping_) {
            // An end of file stays readable, so a finished direction stops asking for POLLIN;
            // otherwise poll would return at once on every round.
            pollfd p[2] = {{client, static_cast<short>(open[0] ? POLLIN : 0), 0},
                           {backend, static_cast<short>(open[1] ? POLLIN : 0), 0}};
            if (poll(p, 2, 100) < 0) break;
            for (int side = 0; side < 2; ++side) {
                if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int from = side == 0 ? client : backend;
                const int to = side == 0 ? backend : client;
                const ssize_t n = recv(from, buffer, sizeof buffer, 0);
                if (n <= 0 || !SendAllFront(to, buffer, static_cast<size_t>(n))) {
                    open[side] = false;
                    // Ends this direction only: the half-close passes the end of file on while the
                    // other direction can still carry an answer.
                    shutdown(to, SHUT_WR);
                }
            }
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    open_.erase(std::remove(open_.begin(), open_.end(), backend), open_.end());
    close(backend);
}

}  // namespace QVTest

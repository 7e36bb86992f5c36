/*
 * Plays scripted bytes to TCP clients, using one accept thread and one worker thread per
 * connection. The accept loop pairs each connection with the next queued script, or the default
 * one, and Serve() then records the request, sends the pieces and ends the connection as scripted.
 * mu_ guards the scripts, records and flags, and the one condition variable announces new
 * requests, a release and the stop alike, so each waiter checks its own predicate. Stop() wakes
 * everything, joins the accept thread, then the workers, and closes the server's descriptors last.
 */
#include "testserver/raw_reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace QVTest {

namespace {

// Announced body length of a request head, 0 when none.
size_t ContentLengthOf(const std::string& head) {
    size_t at = 0;
    // Only text after a newline is compared, so the request line is never taken for a header. The
    // match ignores case, and a value that is not a number counts as 0.
    while ((at = head.find('\n', at)) != std::string::npos) {
        ++at;
        if (strncasecmp(head.c_str() + at, "Content-Length:", 15) == 0) return strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    return 0;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of a SIGPIPE that would end the process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string RawHttpReply(const std::string& statusLine, const std::string& headers, const std::string& body,
                         long long claimedLength) {
    std::string reply = statusLine + "\r\n" + headers;
    // For the body "hi", -2 announces 2, while a claim of 10 leaves the client waiting for 8 bytes
    // that never come.
    if (claimedLength == -2) {
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    } else if (claimedLength >= 0) {
        reply += "Content-Length: " + std::to_string(claimedLength) + "\r\n";
    }
    return reply + "\r\n" + body;
}

RawReplyServer::~RawReplyServer() { Stop(); }

bool RawReplyServer::Start() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed Start() leaves its descriptors in the members, where Stop() closes them.
    if (listenFd_ < 0 || pipe2(wakeFds_, O_CLOEXEC) != 0) return false;
    // The port stays zero, so the kernel picks a free one and getsockname() reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return false;
    }
    port_ = ntohs(a.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void RawReplyServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // stopping_ is never cleared, so an object serves for one Start() and Stop() only.
        if (stopping_) return;
        stopping_ = true;
    }
    cv_.notify_all();
    if (wakeFds_[1] >= 0) {
        char one = 1;
        ssize_t ignored = write(wakeFds_[1], &one, 1);
        (void)ignored;
    }
    // Joined before the workers are collected, because this thread is the one that adds them.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
    for (int* fd : {&listenFd_, &wakeFds_[0], &wakeFds_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void RawReplyServer::SetScript(RawScript script) {
    std::lock_guard<std::mutex> lock(mu_);
    script_ = std::move(script);
}

void RawReplyServer::QueueScript(RawScript script) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.push_back(std::move(script));
}

void RawReplyServer::Release() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Stays set, so connections that reach their hold later do not wait either.
        released_ = true;
    }
    cv_.notify_all();
}

std::vector<std::string> RawReplyServer::Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

bool RawReplyServer::WaitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

size_t RawReplyServer::Connections() const {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
}

bool RawReplyServer::Pause(int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    // Other events notify cv_ too; the predicate keeps them from cutting the pause short.
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
    return !stopping_;
}

void RawReplyServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // Tested before the listening socket, so a stop wins over a connection that is already
        // waiting.
        if (fds[1].revents) return;
        if (!fds[0].revents) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mu_);
        ++connections_;
        RawScript script = script_;
        if (!queued_.empty()) {
            script = std::move(queued_.front());
            queued_.pop_front();
        }
        // A finished thread stays in the list until Stop() joins it.
        workers_.emplace_back([this, fd, script = std::move(script)] { Serve(fd, script); });
    }
}

void RawReplyServer::Serve(int fd, RawScript script) {
    std::string request;
    if (script.readRequest) {
        char buffer[4096];
        size_t headEnd = std::string::npos;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // With a head of 60 bytes announcing 5 more, reading ends once 65 bytes are in.
            if (headEnd != std::string::npos && request.size() >= headEnd + ContentLengthOf(request.substr(0, headEnd))) break;
            pollfd p{fd, POLLIN, 0};
            // Polls in slices of 50 ms so that a stop is noticed while the client is silent.
            if (poll(&p, 1, 50) <= 0) {
                std::lock_guard<std::mutex> lock(mu_);
                if (stopping_) break;
                continue;
            }
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
            if (headEnd == std::string::npos) {
                // Searches all the bytes so far, since the blank line may be split between two
                // reads.
                size_t at = request.find("\r\n\r\n");
                if (at != std::string::npos) headEnd = at + 4;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Recorded before the answer goes out, and even if incomplete because the client
            // closed, the deadline passed or the server is stopping.
            requests_.push_back(request);
        }
        cv_.notify_all();
    }
    bool live = true;
    for (const RawPiece& piece : script.pieces) {
        if (piece.pauseMs > 0 && !Pause(piece.pauseMs)) {
            live = false;
            break;
        }
        if (!SendAll(fd, piece.bytes)) {
            live = false;
            break;
        }
    }
    if (live && script.end == RawEnd::Hold) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return stopping_ || released_; });
    }
    if (script.end == RawEnd::Reset) {
        // Lingering for zero seconds makes close() send a reset instead of an orderly end.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
        shutdown(fd, SHUT_WR);
    }
    close(fd);
}

}  // namespace QVTest

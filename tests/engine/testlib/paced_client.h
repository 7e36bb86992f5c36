#pragma once
// A raw HTTP client of the agent web server that connects from a loopback address of its choice
// (127.0.0.0/8 gives a test as many client addresses as it needs) and paces its request's body
// and its reading of the answer on the library clock: a slow reader, a body a little above or
// below a floor rate, a trickler, a client that sends all its body before it reads. It runs on
// a thread of its own until destroyed.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/clock.h"

namespace TestlibTest {

// A socket connected from `from` (a loopback address) to `port` on 127.0.0.1, -1 on failure; a
// positive `receiveBuffer` asks for that small a receive buffer first. The caller closes it.
inline int ConnectFrom(const char* from, int port, int receiveBuffer = 0) {
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class PacedClient {
public:
    struct Plan {
        std::string from = "127.0.0.1";
        std::string head;           // sent at once
        size_t bodyBytes = 0;       // then this much body ...
        double sendRate = 0;        // ... at this pace (bytes per library second; 0: none of it)
        size_t firstBurst = 0;      // of which this much goes at once
        double readRate = 0;        // the answer is read at this pace (0: as it comes)
        int receiveBuffer = 0;      // a small receive buffer for a slow reader
        // Real ms between two turns of pacing. Short turns keep a slow reader's pace fine; a
        // sender that only trickles its body may take long ones: each turn costs a wake-up here
        // and one in every hop behind it, and many senders on a fast clock would otherwise keep
        // a core busy by themselves. The answer's arrival ends a turn at once.
        int turnMs = 2;
    };

    PacedClient(int port, Plan plan) : plan_(std::move(plan)) {
        fd_ = ConnectFrom(plan_.from.c_str(), port, plan_.receiveBuffer);
        if (fd_ < 0) return;
        started_ = Now();
        Send(plan_.head);
        thread_ = std::thread([this] { Run(); });
    }
    ~PacedClient() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    PacedClient(const PacedClient&) = delete;
    PacedClient& operator=(const PacedClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // The first bytes of the answer (up to 300).
    std::string Answer() const {
        std::lock_guard<std::mutex> lock(mu_);
        return answer_;
    }
    // Library ms from the connect to the answer's first byte; -1 before it.
    int64_t AnsweredAfterMs() const { return answeredAfter_.load(); }
    size_t BytesRead() const { return read_.load(); }
    size_t BodySent() const { return sent_.load(); }
    // The server closed (or reset) the connection.
    bool Ended() const { return ended_.load(); }
    // Waits up to `realMs` of real time for the answer's first byte; true when it came.
    bool WaitForAnswer(int realMs) const {
        for (int i = 0; i < realMs / 5 && answeredAfter_.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return answeredAfter_.load() >= 0;
    }

private:
    static int64_t Now() { return QV::CurrentClock().NowSteadyMs(); }

    bool Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void Run() {
        std::string const piece(16384, 'x');
        char buffer[16384];
        bool sending = plan_.sendRate > 0 && plan_.bodyBytes > 0;
        while (!stop_.load() && !ended_.load()) {
            double const seconds = static_cast<double>(Now() - started_) / 1000.0;
            if (sending) {
                size_t const due = std::min(plan_.bodyBytes, plan_.firstBurst + static_cast<size_t>(plan_.sendRate * seconds));
                size_t const want = std::min(due - std::min(due, sent_.load()), piece.size());
                if (want > 0) {
                    ssize_t const n = send(fd_, piece.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n > 0) sent_ += static_cast<size_t>(n);
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) sending = false;
                }
                if (sent_.load() >= plan_.bodyBytes) sending = false;
            }
            size_t room = sizeof buffer;
            if (plan_.readRate > 0) {
                size_t const due = static_cast<size_t>(plan_.readRate * seconds);
                room = std::min(room, due - std::min(due, read_.load()));
            }
            if (room > 0) {
                ssize_t const n = recv(fd_, buffer, room, MSG_DONTWAIT);
                if (n > 0) {
                    int64_t const after = Now() - started_;
                    {
                        std::lock_guard<std::mutex> lock(mu_);
                        answer_.append(buffer, std::min(static_cast<size_t>(n), 300 - std::min<size_t>(300, answer_.size())));
                    }
                    read_ += static_cast<size_t>(n);
                    // Published once the bytes are in answer_: a waiter that saw the time reads them.
                    if (answeredAfter_.load() < 0) answeredAfter_ = after;
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ended_ = true;
                }
            }
            pollfd p{fd_, static_cast<short>(room > 0 ? POLLIN : 0), 0};
            poll(&p, 1, std::max(1, plan_.turnMs));
        }
    }

    const Plan plan_;
    int fd_ = -1;
    int64_t started_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<size_t> sent_{0};
    std::atomic<size_t> read_{0};
    std::atomic<int64_t> answeredAfter_{-1};
    mutable std::mutex mu_;
    std::string answer_;  // guarded by mu_
    std::thread thread_;
};

}  // namespace TestlibTest

#pragma once
// A datagram relay on loopback between the capacity client and the library's capacity server that
// holds a named thread (QVTest::ThreadHolder) before it passes on the first datagram of a run of
// one type, either way: the client's reader just before a stream's first packet comes (hold at the
// stream request), or the server's collecting thread just before an upload's first packet does
// (hold at the server's ready answer, which the upload waits for). The hold is always asked before
// any stream data flows: while the relay waits for a thread to be held it passes nothing on, and
// data it kept back meanwhile would reach its receiver late and in a bunch, which no dating by
// arrival can undo. Each client socket gets a server-side socket of its own, so the server sees
// one peer per stream, as without the relay.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/thread_holder.h"
#include "relay_sockets.h"
#include "testlib/udp_capacity_wire.h"

namespace TestlibTest {

class HoldingRelay {
public:
    HoldingRelay(int serverPort, uint16_t holdBefore, std::string threadName, QVTest::ThreadHolder* holder)
        : serverPort_(serverPort), holdBefore_(holdBefore), threadName_(std::move(threadName)), holder_(holder) {}
    ~HoldingRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Peer& p : peers_) close(p.toServer);
        if (fd_ >= 0) close(fd_);
    }
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    // Binds the client-side port and starts relaying; false when no socket could be had.
    bool Start() {
        fd_ = BoundRelaySocket();
        if (fd_ < 0) return false;
        port_ = BoundPort(fd_);
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    int Port() const { return port_; }
    int Holds() const { return holds_.load(); }
    int Misses() const { return misses_.load(); }

private:
    struct Peer {
        sockaddr_in client;
        int toServer;
        uint16_t lastType;       // of the client's last datagram
        uint16_t lastReplyType;  // of the server's last datagram
    };

    Peer* PeerOf(const sockaddr_in& client) {
        for (Peer& p : peers_)
            if (p.client.sin_port == client.sin_port && p.client.sin_addr.s_addr == client.sin_addr.s_addr) return &p;
        int const s = RelaySocketTo(serverPort_);
        if (s < 0) return nullptr;
        peers_.push_back({client, s, 0, 0});
        return &peers_.back();
    }

    void Run() {
        uint8_t buffer[2048];
        while (!stop_.load()) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (const Peer& p : peers_) fds.push_back({p.toServer, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t n = sizeof from;
                ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
                Peer* p = got > 0 ? PeerOf(from) : nullptr;
                if (p) {
                    HoldAtFirst(buffer, got, &p->lastType);
                    send(p->toServer, buffer, static_cast<size_t>(got), 0);
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0) continue;
                Peer& p = peers_[i - 1];
                HoldAtFirst(buffer, got, &p.lastReplyType);
                sendto(fd_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&p.client),
                       sizeof(sockaddr_in));
            }
        }
    }

    // Holds the thread when this datagram is the first of the held type on its way.
    void HoldAtFirst(const uint8_t* bytes, ssize_t length, uint16_t* lastType) {
        Trevanta::CapHeader header;
        const uint16_t type = Trevanta::DecodeCapHeader(bytes, static_cast<int>(length), &header) ? header.type : 0;
        if (type == holdBefore_ && *lastType != holdBefore_) ++(holder_->Hold(threadName_) ? holds_ : misses_);
        *lastType = type;
    }

    const int serverPort_;
    const uint16_t holdBefore_;
    const std::string threadName_;
    QVTest::ThreadHolder* const holder_;
    int fd_ = -1;
    int port_ = 0;
    std::vector<Peer> peers_;  // the relay thread's own
    std::atomic<bool> stop_{false};
    std::atomic<int> holds_{0}, misses_{0};
    std::thread thread_;
};

}  // namespace TestlibTest

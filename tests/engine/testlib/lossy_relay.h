#pragma once
// A datagram relay on loopback between the capacity client and the library's capacity server that
// loses datagrams at random, each way with its own chance, as a lossy path does: requests,
// answers and result pages as well as stream data. Each client socket gets a server-side socket
// of its own, so the server sees one peer per stream, as without the relay; a peer quiet for a
// while (its stream long over) is let go. The dice are seeded, so a run that went wrong can be
// replayed with its seed. Set before Start, it can also lose the first tries of every request of
// a type, one whole stream (every datagram that carries the token of a given stream request,
// either way), or everything from a given datagram (or the final stream's request) on, as when a
// server goes away.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/clock.h"
#include "relay_sockets.h"
#include "testlib/udp_capacity_wire.h"

namespace TestlibTest {

class LossyRelay {
public:
    // `toServer` and `toClient`: the chance (0..1) that a datagram going that way is lost.
    LossyRelay(int serverPort, double toServer, double toClient, uint32_t seed)
        : serverPort_(serverPort), toServer_(toServer), toClient_(toClient), dice_(seed) {}
    ~LossyRelay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Peer& p : peers_) close(p.toServer);
        if (fd_ >= 0) close(fd_);
    }
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // Loses the first `n` copies of every datagram of `type` (a request and its repeats are the
    // same bytes).
    void LoseFirstTries(uint16_t type, int n) { firstTries_[type] = n; }
    // Loses every datagram, either way, that carries the token of the `nth` stream request of
    // `type` (a request and its repeats count once).
    void LoseStream(uint16_t type, int nth) { lostStream_ = {type, nth, {}}; }
    // Loses everything from the first datagram with the `nth` token seen in datagrams of `type`
    // on, that one too unless `passIt`.
    void DieAt(uint16_t type, int nth, bool passIt) {
        death_ = {type, nth, {}};
        deathPasses_ = passIt;
    }
    // Loses everything from the first stream request of `type` (start downstream or begin
    // upstream) that asks for a stream of `streamMs` on, that one too: the request of the final
    // stream, whose length differs from the pre-test's, however many pre-test streams a loaded
    // machine's losses called for.
    void DieAtStreamOf(uint16_t type, uint32_t streamMs) {
        deathStreamType_ = type;
        deathStreamMs_ = streamMs;
    }
    // Binds the client-side port and starts relaying; false when no socket could be had.
    bool Start() {
        fd_ = BoundRelaySocket(kRoom);
        if (fd_ < 0) return false;
        port_ = BoundPort(fd_);
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    int Port() const { return port_; }
    // Datagrams passed on and lost, towards the server and towards the client.
    long long PassedToServer() const { return passed_[0].load(); }
    long long LostToServer() const { return lost_[0].load(); }
    long long PassedToClient() const { return passed_[1].load(); }
    long long LostToClient() const { return lost_[1].load(); }
    // When it began losing everything (DieAt, DieAtStreamOf), on the library's current clock; -1
    // while it has not (the relay is dead from then on).
    int64_t DiedAtMs() const { return diedAtMs_.load(); }

private:
    using Steady = std::chrono::steady_clock;
    static constexpr auto kPeerIdle = std::chrono::seconds(30);

    // The `nth` token seen in datagrams of `type`.
    struct Trigger {
        uint16_t type = 0;
        int nth = 0;
        std::set<uint64_t> tokens;
        // True when this datagram brings the nth token.
        bool Fires(const Trevanta::CapHeader& h, uint64_t token) {
            return nth > 0 && h.type == type && tokens.insert(token).second && static_cast<int>(tokens.size()) == nth;
        }
    };

    struct Peer {
        sockaddr_in client;
        int toServer;
        Steady::time_point lastUsed;
    };

    // Room for a stream's bursts: the relay itself should lose only what the dice say.
    static constexpr int kRoom = 4 * 1024 * 1024;

    Peer* PeerOf(const sockaddr_in& client) {
        for (Peer& p : peers_)
            if (p.client.sin_port == client.sin_port && p.client.sin_addr.s_addr == client.sin_addr.s_addr) return &p;
        int const s = RelaySocketTo(serverPort_, kRoom);
        if (s < 0) return nullptr;
        peers_.push_back({client, s, Steady::now()});
        return &peers_.back();
    }

    // True when the datagram going `way` (0 to the server, 1 to the client) is to be lost.
    bool Lose(int way, const uint8_t* bytes, ssize_t length) {
        bool lost = diedAtMs_.load() >= 0;
        Trevanta::CapHeader h;
        if (!lost && Trevanta::DecodeCapHeader(bytes, static_cast<int>(length), &h)) {
            uint64_t token = 0;
            for (uint8_t b : h.token.bytes) token = token << 8 | b;
            if (death_.Fires(h, token)) {
                Die();
                lost = !deathPasses_;
            }
            Trevanta::CapStreamRequest stream;
            if (deathStreamType_ != 0 && h.type == deathStreamType_ &&
                Trevanta::DecodeCapStreamRequest(bytes, static_cast<int>(length), h.type == Trevanta::kCapBeginUpstream,
                                                 &stream) &&
                stream.pps > 0 && static_cast<uint64_t>(stream.totalPackets) * 1000 / stream.pps == deathStreamMs_) {
                Die();
                lost = true;
            }
            if (lostStream_.Fires(h, token)) {
                lostToken_ = token;
                haveLostToken_ = true;
            }
            if (haveLostToken_ && token == lostToken_) lost = true;
            auto tries = firstTries_.find(h.type);
            if (tries != firstTries_.end() &&
                ++copies_[std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))] <= tries->second)
                lost = true;
        }
        if (!lost) {
            std::bernoulli_distribution lose(way == 0 ? toServer_ : toClient_);
            lost = lose(dice_);
        }
        ++(lost ? lost_ : passed_)[way];
        return lost;
    }

    void Die() {
        if (diedAtMs_.load() < 0) diedAtMs_ = QV::CurrentClock().NowSteadyMs();
    }

    void ForgetIdlePeers() {
        const auto now = Steady::now();
        for (size_t i = 0; i < peers_.size();) {
            if (now - peers_[i].lastUsed > kPeerIdle) {
                close(peers_[i].toServer);
                peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }

    void Run() {
        uint8_t buffer[2048];
        while (!stop_.load()) {
            ForgetIdlePeers();
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (const Peer& p : peers_) fds.push_back({p.toServer, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            // Each socket is read dry before the next poll, so a stream's packets wait in no queue
            // but the kernel's.
            if (fds[0].revents & POLLIN) {
                for (;;) {
                    sockaddr_in from{};
                    socklen_t n = sizeof from;
                    ssize_t got = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                           &n);
                    if (got < 0) break;
                    Peer* p = PeerOf(from);
                    if (!p) continue;
                    p->lastUsed = Steady::now();
                    if (!Lose(0, buffer, got)) send(p->toServer, buffer, static_cast<size_t>(got), 0);
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                Peer& p = peers_[i - 1];
                for (;;) {
                    ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got < 0) break;
                    p.lastUsed = Steady::now();
                    if (!Lose(1, buffer, got))
                        sendto(fd_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<const sockaddr*>(&p.client),
                               sizeof(sockaddr_in));
                }
            }
        }
    }

    const int serverPort_;
    const double toServer_, toClient_;
    std::mt19937 dice_;  // the relay thread's own, as are the triggers and what they did
    Trigger lostStream_, death_;
    std::map<uint16_t, int> firstTries_;
    std::map<std::string, int> copies_;  // of each datagram of those types seen
    bool deathPasses_ = false;
    uint16_t deathStreamType_ = 0;
    uint32_t deathStreamMs_ = 0;
    std::atomic<int64_t> diedAtMs_{-1};
    uint64_t lostToken_ = 0;
    bool haveLostToken_ = false;
    int fd_ = -1;
    int port_ = 0;
    std::vector<Peer> peers_;  // the relay thread's own
    std::atomic<bool> stop_{false};
    std::atomic<long long> passed_[2] = {0, 0}, lost_[2] = {0, 0};
    std::thread thread_;
};

}  // namespace TestlibTest

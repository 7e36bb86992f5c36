#include "socket_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "peer_process.h"
#include "refusal_log.h"
#include "stop_signals.h"
#include "update_request.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace TamselHelper {
namespace {

// A connection waiting for its request.
struct Connection {
    int fd = -1;
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    int pidfd = -1;
    int64_t deadlineMs = 0;
};

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string Describe(const Connection& c) {
    return "pid " + std::to_string(c.pid) + " (uid " + std::to_string(c.uid) + ")";
}

// Replies never wait: a peer that does not read its reply only loses it.
void SendPacket(int fd, const std::string& packet) { send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }

void Close(Connection& c) {
    if (c.pidfd >= 0) close(c.pidfd);
    close(c.fd);
    c.fd = c.pidfd = -1;
}

// A pidfd of the connected peer: from the socket itself when the kernel offers it (no window
// for pid reuse), else opened by pid while the peer still holds the connection.
int PeerPidfd(int conn, pid_t pid) {
    int fd = -1;
    socklen_t len = sizeof fd;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) == 0 && fd >= 0) return fd;
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Reads the request of a connection that poll found ready (`hungUp`: the peer has closed).
// True when the connection is done with; false when its packet has not come yet.
bool ServeReady(Connection& c, bool hungUp, Patchling& patchling, RefusalLog& refusals) {
    std::vector<char> buf(kMaxPacketBytes + 1);
    ssize_t const n = recv(c.fd, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n < 0) {
        refusals.Write(c.uid, "no request from " + Describe(c) + ": " + std::strerror(errno), NowMs());
        return true;
    }
    if (n == 0) {
        // A zero-length packet reads like the end of the connection; either way the peer hears
        // no, instead of waiting for a reply that would never come.
        SendPacket(c.fd, EncodeReply(kRefusalText));
        refusals.Write(c.uid, "refused request from " + Describe(c) + (hungUp ? ": closed without a request" : ": empty packet"),
                       NowMs());
        return true;
    }
    SendPacket(c.fd, EncodeReply());
    std::string const why =
        static_cast<size_t>(n) > kMaxPacketBytes
            ? "packet too long"
            : patchling.Handle(std::string_view(buf.data(), static_cast<size_t>(n)), c.pid, c.uid, c.gid, c.pidfd);
    if (!why.empty()) refusals.Write(c.uid, "refused request from " + Describe(c) + ": " + why, NowMs());
    return true;
}

// Takes a new connection into `open`, or refuses it: no peer ids, or its uid's cap reached.
void Admit(int conn, std::vector<Connection>& open, RefusalLog& refusals) {
    Connection c;
    c.fd = conn;
    if (!ReadSocketPeer(conn, c.pid, c.uid, c.gid)) {
        refusals.Write(kUnknownUid, "refused connection: no peer credentials", NowMs());
        close(conn);
        return;
    }
    size_t const ofUid = static_cast<size_t>(
        std::count_if(open.begin(), open.end(), [&](const Connection& o) { return o.uid == c.uid; }));
    if (ofUid >= kMaxConnectionsPerUid) {
        SendPacket(conn, EncodeReply(kRefusalText));
        refusals.Write(c.uid, "refused connection from " + Describe(c) + ": " + std::to_string(ofUid) + " connections of its uid open",
                       NowMs());
        close(conn);
        return;
    }
    c.pidfd = PeerPidfd(conn, c.pid);
    c.deadlineMs = NowMs() + kRequestWaitMs;
    open.push_back(c);
}

// What a listener's poll bits say went wrong with it.
std::string ListenerFault(int listenFd, short revents) {
    if (revents & POLLNVAL) return "not open";
    if (revents & POLLERR) {
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(listenFd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0) return std::strerror(error);
        return "socket error";
    }
    return "shut down";
}

}  // namespace

int OpenListener(const HelperConfig& config, std::string& why) {
    int const passed = sd_listen_fds(1);
    if (passed > 1) {
        why = "systemd passed more than one socket";
        return -1;
    }
    if (passed == 1) {
        if (sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_SEQPACKET, 1, nullptr, 0) <= 0) {
            why = "the socket systemd passed is not a listening SOCK_SEQPACKET Unix socket";
            return -1;
        }
        return SD_LISTEN_FDS_START;
    }
    // Bound and listening under a temporary name first, then renamed into place: a client never
    // finds the path before connections are accepted.
    std::string const temp = config.socketPath + ".new";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (config.socketPath.empty() || temp.size() >= sizeof addr.sun_path) {
        why = "socket path too long";
        return -1;
    }
    std::memcpy(addr.sun_path, temp.c_str(), temp.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat st{};
    if (lstat(temp.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(temp.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(temp.c_str(), 0666) != 0 ||
        listen(fd, 16) != 0 || rename(temp.c_str(), config.socketPath.c_str()) != 0) {
        why = config.socketPath + ": " + std::strerror(errno);
        unlink(temp.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int Serve(int listenFd, const HelperConfig& config, Patchling& patchling, const LogSink& log, int stopFd) {
    RefusalLog refusals(log);
    // Every way out first writes the summary of what the refusal log left out: the count is the
    // one trace of a flood, and a stop or a failure must not swallow it.
    auto const end = [&](int status, const std::string& why) {
        refusals.Flush(NowMs(), true);
        if (!why.empty()) log(why);
        return status;
    };
    // Accepting must never block the loop (a peer may give up between poll and accept).
    int const flags = fcntl(listenFd, F_GETFL);
    if (flags < 0 || fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return end(1, std::string("listening socket failed: ") + std::strerror(errno));
    }
    int64_t const idleMs = static_cast<int64_t>(config.idleExitSeconds) * 1000;
    std::vector<Connection> open;
    std::vector<pollfd> fds;
    // fds[0] the listener, fds[1] the stop signals (ignored by poll when -1), then `open`.
    size_t constexpr kFirstConnection = 2;
    int64_t lastActivityMs = NowMs();
    while (true) {
        int64_t now = NowMs();
        int64_t wakeMs = lastActivityMs + idleMs;
        if (!open.empty()) {
            wakeMs = open.front().deadlineMs;
            for (auto const& c : open) wakeMs = std::min(wakeMs, c.deadlineMs);
        }
        wakeMs = std::min(wakeMs, refusals.NextFlushMs());
        // POLLRDHUP too: a listener shut down for reading only shows no other bit than POLLIN.
        fds.assign(1, pollfd{listenFd, static_cast<short>((open.size() < kMaxConnections ? POLLIN : 0) | POLLRDHUP), 0});
        fds.push_back(pollfd{stopFd, POLLIN, 0});
        for (auto const& c : open) fds.push_back(pollfd{c.fd, POLLIN, 0});
        int const r = poll(fds.data(), fds.size(), static_cast<int>(std::clamp<int64_t>(wakeMs - now, 0, 60000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return end(1, std::string("listening socket failed: ") + std::strerror(errno));
        if (fds[1].revents & POLLIN) {
            std::string const signal = ReadStopSignal(stopFd);
            if (!signal.empty()) return end(0, "stopped by " + signal);
        }
        // Requests first, then deadlines.
        for (size_t i = 0; i < open.size(); ++i) {
            short const ev = fds[i + kFirstConnection].revents;
            if (ev == 0) continue;
            if (ServeReady(open[i], (ev & (POLLHUP | POLLERR)) != 0, patchling, refusals)) Close(open[i]);
        }
        // Handling a request may have taken longer than another connection's deadline (a slow
        // authorisation): a packet that came in meanwhile is served, not timed out; only a
        // connection still silent is closed.
        now = NowMs();
        for (auto& c : open) {
            if (c.fd < 0 || now < c.deadlineMs) continue;
            pollfd p{c.fd, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 && ServeReady(c, (p.revents & (POLLHUP | POLLERR)) != 0, patchling, refusals)) {
                Close(c);
                continue;
            }
            refusals.Write(c.uid, "no request from " + Describe(c) + " within " + std::to_string(kRequestWaitMs) + " ms", now);
            Close(c);
        }
        size_t const before = open.size();
        std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
        if (open.size() != before) lastActivityMs = now;
        // The hang-up and error bits come first: a listener shut down still polls readable while
        // accept finds nothing, so behind the POLLIN branch they would never be seen and the
        // loop would spin.
        if (fds[0].revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) {
            return end(1, "listening socket failed: " + ListenerFault(listenFd, fds[0].revents));
        }
        if (fds[0].revents & POLLIN) {
            while (open.size() < kMaxConnections) {
                int const conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (conn < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    return end(1, std::string("accept failed: ") + std::strerror(errno));
                }
                Admit(conn, open, refusals);
                lastActivityMs = NowMs();
            }
        }
        refusals.Flush(NowMs());
        if (open.empty() && NowMs() - lastActivityMs >= idleMs) return end(0, "");
    }
}

}  // namespace TamselHelper

#include "socket_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "peer_process.h"
#include "update_request.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace TamselHelper {
namespace {

constexpr int kReadTimeoutSeconds = 5;

// A pidfd of the connected peer: from the socket itself when the kernel offers it (no window
// for pid reuse), else opened by pid while the peer still holds the connection.
int PeerPidfd(int conn, pid_t pid) {
    int fd = -1;
    socklen_t len = sizeof fd;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) == 0 && fd >= 0) return fd;
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void ServeConnection(int conn, Patchling& patchling, const LogSink& log) {
    timeval tv{kReadTimeoutSeconds, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ReadSocketPeer(conn, pid, uid, gid)) {
        log("refused connection: no peer credentials");
        return;
    }
    int const pidfd = PeerPidfd(conn, pid);
    std::vector<char> buf(kMaxPacketBytes + 1);
    ssize_t n;
    do {
        n = recv(conn, buf.data(), buf.size(), MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        log("no request from pid " + std::to_string(pid) + (n < 0 ? std::string(": ") + std::strerror(errno) : ""));
    } else {
        std::string const reply = EncodeReply();
        send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (static_cast<size_t>(n) > kMaxPacketBytes) {
            log("refused request from pid " + std::to_string(pid) + " (uid " + std::to_string(uid) + "): packet too long");
        } else {
            patchling.Handle(std::string_view(buf.data(), static_cast<size_t>(n)), pid, uid, gid, pidfd);
        }
    }
    if (pidfd >= 0) close(pidfd);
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

int Serve(int listenFd, const HelperConfig& config, Patchling& patchling, const LogSink& log) {
    while (true) {
        pollfd p{listenFd, POLLIN, 0};
        int const r = poll(&p, 1, config.idleExitSeconds * 1000);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            log(std::string("listening socket failed: ") + std::strerror(errno));
            return 1;
        }
        if (r == 0) return 0;
        int conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            log(std::string("accept failed: ") + std::strerror(errno));
            return 1;
        }
        ServeConnection(conn, patchling, log);
        close(conn);
    }
}

}  // namespace TamselHelper

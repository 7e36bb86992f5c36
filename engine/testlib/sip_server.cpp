#include "testlib/sip_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/sip_session.h"
#include "testlib/sockets.h"

namespace Trevanta {

struct SipServer {
    SOCK* sock = nullptr;
    int port = 0;
    std::atomic<int> stop{0};
    std::atomic<int> listening{0};
    std::atomic<int> sessions{0};
};

namespace {

struct SessionStart {
    std::shared_ptr<SipServer> server;
    SOCK* sock;
};

void SessionThread(void* argument) {
    std::unique_ptr<SessionStart> start(static_cast<SessionStart*>(argument));
    ServeSipConnection(start->sock, &start->server->stop, kSipSessionLimitMs);
    CloseSocket(start->sock);
    --start->server->sessions;
}

void ListenerThread(void* argument) {
    std::unique_ptr<std::shared_ptr<SipServer>> holder(static_cast<std::shared_ptr<SipServer>*>(argument));
    const std::shared_ptr<SipServer>& server = *holder;
    AuditLog("SIPServerRun: listening on port %d\n", server->port);
    while (!server->stop.load()) {
        if (WaitForSocket(server->sock->fd, false, 100) <= 0) continue;
        int fd = accept4(server->sock->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        SOCK* sock = CreateSOCK();
        sock->fd = fd;
        SetSocketNonBlocking(fd, false);
        ++server->sessions;
        auto* start = new SessionStart{server, sock};
        if (!StartThread(SessionThread, start, false, nullptr, "trv-sip-session")) {
            --server->sessions;
            CloseSocket(sock);
            delete start;
        }
    }
    server->listening = 0;
}

}  // namespace

std::shared_ptr<SipServer> SIPServerStart(int port) {
    auto server = std::make_shared<SipServer>();
    server->sock = NewSocketAndBind(SOCK_STREAM, 0, port, true);
    if (!server->sock) {
        AuditLog("SIPServerRun: failed to create socket\n");
        return nullptr;
    }
    int on = 1;
    setsockopt(server->sock->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (listen(server->sock->fd, 64) != 0) {
        AuditLog("SIPServerRun: listen failed on port\n");
        CloseSocket(server->sock);
        return nullptr;
    }
    SetSocketNonBlocking(server->sock->fd, true);
    sockaddr_in local{};
    socklen_t n = sizeof(local);
    getsockname(server->sock->fd, reinterpret_cast<sockaddr*>(&local), &n);
    server->port = ntohs(local.sin_port);
    auto* holder = new std::shared_ptr<SipServer>(server);
    if (!StartThread(ListenerThread, holder, false, &server->listening, "trv-sip-listen")) {
        delete holder;
        CloseSocket(server->sock);
        return nullptr;
    }
    return server;
}

void SIPServerStop(const std::shared_ptr<SipServer>& server) {
    if (!server) return;
    AuditLog("Terminating Server Thread\n");
    server->stop = 1;
    while (server->listening.load() || server->sessions.load() > 0) Suspend(100);
    AuditLog("Server Thread Terminated\n");
    CloseSocket(server->sock);
    server->sock = nullptr;
}

int SipServerPort(const SipServer& server) { return server.port; }

}  // namespace Trevanta

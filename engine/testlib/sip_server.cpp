/*
 * Listens on a TCP port and hands accepted connections to session threads that answer SIP
 * requests. SIPServerStart binds the socket and passes the listener thread its own shared
 * reference to the server. The two sides then talk through atomics: `stop` asks the listener to
 * end, and `listening` at 0 tells SIPServerStop that it has. Only then are the sessions stopped
 * and the listening socket closed.
 */
#include "testlib/sip_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>

#include "testlib/audit_log.h"
#include "testlib/test_errors.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_threads.h"
#include "testlib/sip_session.h"
#include "testlib/sockets.h"

namespace Trevanta {

struct SipServer {
    SOCK* sock = nullptr;
    int port = 0;
    std::atomic<int> stop{0};
    std::atomic<int> listening{0};
    SatServerThreadList sessions;  // guarded by the thread-list mutex
};

namespace {

void SIPServerSessionThread(SatServerThread* record) {
    SatServerThreadInit(record);
    SIPServerSession(record->socket, &record->stop, record->timeLimit);
    SatServerThreadExit(record);
}

// An accepted connection's session on a satellite thread ("SIPServerSession", 180 s at most). A
// refused start closes the socket itself.
void StartSIPServerThread(SipServer& server, SOCK* sock) {
    StartSatServThread(sock, 0, 0, 0, &server.sessions, SIPServerSessionThread, "SIPServerSession", kSipSessionLimitMs,
                       nullptr);
}

void SIPServerRun(void* argument) {
    // Takes over the heap-held reference made by SIPServerStart, so the server outlives this
    // thread even once the caller's handle is empty.
    std::unique_ptr<std::shared_ptr<SipServer>> holder(static_cast<std::shared_ptr<SipServer>*>(argument));
    SipServer& server = **holder;
    AuditLog("SIPServerRun: listening on port %d\n", server.port);
    while (!server.stop.load()) {
        if (WaitForSocket(server.sock->fd, false, 100) <= 0) continue;
        SOCK* sock = AcceptSOCK(server.sock->fd);
        if (sock) StartSIPServerThread(server, sock);
    }
    // Comes after the last use of `server.sock`: SIPServerStop closes that socket once it reads 0
    // here.
    server.listening = 0;
}

}  // namespace

int SIPServerStart(std::shared_ptr<SipServer>* handle, int port, int verbosity) {
    if (!handle) return kInvalidHandle;
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    // `port` holds the number the kernel really bound, so a request for port 0 never matches and
    // opens a fresh listener.
    if (*handle && port != 0 && (*handle)->port == port) return 0;
    if (*handle) SIPServerStop(handle);
    auto server = std::make_shared<SipServer>();
    server->sock = NewSocketAndBind(SOCK_STREAM, 0, port, true);
    if (!server->sock) {
        AuditLog("SIPServerRun: failed to create socket\n");
        return kSocketFailed;
    }
    if (listen(server->sock->fd, 64) != 0) {
        AuditLog("SIPServerRun: listen failed on port\n");
        CloseSocket(server->sock);
        return kSocketFailed;
    }
    // A connection can vanish between the poll and the accept; non-blocking, the accept then fails
    // at once instead of holding the thread past a stop.
    SetSocketNonBlocking(server->sock->fd, true);
    sockaddr_in local{};
    socklen_t n = sizeof(local);
    getsockname(server->sock->fd, reinterpret_cast<sockaddr*>(&local), &n);
    server->port = ntohs(local.sin_port);
    auto* holder = new std::shared_ptr<SipServer>(server);
    if (!StartThread(SIPServerRun, holder, false, &server->listening, "SIPServerRun")) {
        // No thread took the holder over, so it is still ours to free.
        delete holder;
        CloseSocket(server->sock);
        return kThreadFailed;
    }
    *handle = std::move(server);
    return 0;
}

int SIPServerStop(std::shared_ptr<SipServer>* handle) {
    if (!handle || !*handle) return kInvalidHandle;
    std::shared_ptr<SipServer> server = std::move(*handle);
    handle->reset();
    AuditLog("Terminating Server Thread\n");
    server->stop = 1;
    while (server->listening.load()) Suspend(10);
    // The listener has ended by now, so no new session can join the list while it is being
    // stopped.
    StopSatServerThreads(&server->sessions);
    WaitForSatServerThreadList(&server->sessions, 60000);
    AuditLog("Server Thread Terminated\n");
    CloseSocket(server->sock);
    server->sock = nullptr;
    return 0;
}

int SipServerPort(const SipServer& server) { return server.port; }

}  // namespace Trevanta

/*
 * Runs a small HTTP server on one thread that polls the listening socket and the open connections
 * in turn. A connection goes from AddSession to Waiting, where bytes collect until Dispatch has a
 * whole request and passes it to a handler or the embedded files. The reply fields filled there
 * are sent piece by piece in Sending; then the session waits again, drains or closes. Other
 * threads reach the server through atomics, the state text under its mutex, and the held flag,
 * which lends a session to a holder. Handlers must be installed before the start, and the record
 * is deleted only after the thread has reported its end.
 */
#include "testlib/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/sockets.h"
#include "testlib/web_files.h"
#include "testlib/web_session_share.h"

namespace Trevanta {

// Allocated by StartWebServer and deleted by StopWebServer once threadEnded is set. The atomics
// and the state text are what other threads may read while the server runs.
struct WebServer {
    int requestedPort = 0;
    uint32_t bindAddress = 0;  // host order
    WebHandlers handlers;
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> threadEnded{false};
    std::atomic<int> boundPort{0};
    // 0 while nothing has failed; BindListener sets -2 for the socket, -3 for a bind given up at a
    // stop, and -4 for listen. ServeLoop runs only while it is 0.
    std::atomic<int> status{0};
    mutable std::mutex stateMutex;
    std::string stateText = "Initialising";  // guarded by stateMutex
    int listenFd = -1;                       // server thread only
    std::array<WebSession, kWebSessions> sessions;  // server thread (and holders, see header)
    uint32_t lastPeriodic = 0;
    // Makes the first turn run the periodic handler whatever the tick count is; lastPeriodic alone
    // could not tell "never ran" from "ran at tick 0".
    bool periodicRan = false;
};

namespace {

// Where both mutexes are needed, this one is taken first and a server's stateMutex inside it; the
// reverse order could deadlock.
std::mutex serverMutex;
WebServer* runningServer = nullptr;  // guarded by serverMutex
WebHandlers installedHandlers;       // guarded by serverMutex
std::atomic<uint32_t> trustedProxy{0};
std::atomic<int> filesNotFound{0};
std::string lastState;  // guarded by serverMutex

constexpr size_t kReceiveChunk = 4096;

void SetState(WebServer* server, const char* text) {
    std::lock_guard<std::mutex> lock(server->stateMutex);
    server->stateText = text;
}

// replyData may point into replyOwned or into what replyKeep holds, so they are reset together and
// no pointer outlives its bytes. pendingUid is left alone, because replies are built by clearing
// first and adding the cookie after.
void ClearReply(WebSession& s) {
    s.replyHeader.clear();
    s.replyOwned.clear();
    s.replyOwned.shrink_to_fit();
    s.replyKeep.reset();
    s.replyData = nullptr;
    s.replySize = 0;
    s.replySent = 0;
    s.replySet = false;
}

void FreeSession(WebSession& s) {
    // The socket is already null when a handler took the connection with HttpInvalidateSession;
    // then only the slot is reclaimed and the connection lives on with its new owner.
    if (s.sock) CloseSocket(s.sock);
    s.sock = nullptr;
    ClearReply(s);
    s.received.clear();
    s.received.shrink_to_fit();
    s.body.clear();
    s.pendingUid.clear();
    s.requestedAddress.clear();
    s.request = HttpRequest{};
    s.drain = false;
    s.state = WebSession::State::Free;
}

// Takes a session for the connection, within its address's share (web_session_share.h): a free
// one, or one closed for it. False when it gets none.
bool AddSession(WebServer* server, int fd, const sockaddr_in& peer) {
    uint32_t const address = ntohl(peer.sin_addr.s_addr);
    uint32_t const now = GetMsTicks();
    std::array<WebSessionSlot, kWebSessions> slots{};
    for (size_t i = 0; i < slots.size(); ++i) {
        const WebSession& s = server->sessions[i];
        bool const held = s.held.load(std::memory_order_acquire);
        // A connection with part of a request received is not idle, so it is not offered as one
        // merely kept alive.
        bool const idle = s.state == WebSession::State::Waiting && s.received.empty() && s.requestStarted == 0;
        // A held session counts as taken but not as replaceable, even when it is old: its holder
        // may still be writing the reply into it.
        slots[i] = {s.state != WebSession::State::Free || held, s.state != WebSession::State::Free && !held, idle,
                    s.peerAddress, s.lastActivity};
    }
    WebSessionChoice const choice = ChooseWebSession(slots, address, now, kWebSessionsPerAddress);
    // On false the descriptor still belongs to AcceptAll, which closes it. It passes to the
    // session's SOCK only on the way to returning true.
    if (choice.kind == WebSessionChoice::Kind::Refuse) return false;
    WebSession& s = server->sessions[static_cast<size_t>(choice.index)];
    if (choice.kind == WebSessionChoice::Kind::Replace) FreeSession(s);
    SOCK* sock = CreateSOCK();
    if (!sock) return false;
    sock->fd = fd;
    sock->addr = peer;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    s.localAddress = getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? ntohl(local.sin_addr.s_addr) : 0;
    s.peerAddress = address;
    s.sock = sock;
    s.state = WebSession::State::Waiting;
    s.keepAlive = true;
    s.drain = false;
    s.keepAliveMs = kWebKeepAliveMs;
    s.lastActivity = now;
    // FreeSession does not reset the stamps. A requestStarted left from the slot's former
    // connection would make the new one look like a stalled request and get it closed.
    s.requestStarted = 0;
    return true;
}

void AcceptAll(WebServer* server) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // The listener does not block, so the loop ends when the backlog is empty. It also ends on
        // other errors; connections still queued make the next poll report the listener again.
        int const fd = accept4(server->listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // A connection refused a session is closed at once rather than left in the backlog.
        if (!AddSession(server, fd, peer)) close(fd);
    }
}

// Sends what the socket takes now, header and data in one call (two writes of a small reply
// would wait for the peer's delayed acknowledgement). False when the connection failed.
bool SendSome(WebSession& s) {
    size_t const headerSize = s.replyHeader.size();
    // replySent counts over header and data together. With a 200-byte header and 1000 bytes of
    // data, 150 sent leaves two parts of 50 and 1000 bytes; 250 sent leaves one part, the data
    // from byte 50 on, 950 bytes long.
    while (s.replySent < headerSize + s.replySize) {
        iovec parts[2];
        int count = 0;
        if (s.replySent < headerSize) {
            parts[count++] = {s.replyHeader.data() + s.replySent, headerSize - s.replySent};
        }
        size_t const dataSent = s.replySent > headerSize ? s.replySent - headerSize : 0;
        if (dataSent < s.replySize) parts[count++] = {const_cast<char*>(s.replyData) + dataSent, s.replySize - dataSent};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return;
        // without it SIGPIPE would by default end the whole process.
        ssize_t const n = sendmsg(s.sock->fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            s.replySent += static_cast<size_t>(n);
            continue;
        }
        // A full socket buffer is not a failure. True therefore does not mean finished:
        // StepSending compares replySent with the total to find out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        s.sock->closed.store(1);
        return false;
    }
    return true;
}

void StepSending(WebSession& s) {
    size_t const sentBefore = s.replySent;
    if (!SendSome(s)) {
        s.state = WebSession::State::Closing;
        return;
    }
    if (s.replySent < s.replyHeader.size() + s.replySize) {
        // A client that takes nothing of its reply for kWebStallMs loses its connection.
        if (s.replySent != sentBefore) {
            s.lastActivity = GetMsTicks();
        } else if (TicksSince(s.lastActivity) >= kWebStallMs) {
            s.state = WebSession::State::Closing;
        }
        return;
    }
    ClearReply(s);
    if (!s.keepAlive) {
        if (s.drain) {
            // No more to say; what the client still sends is read until it closes.
            shutdown(s.sock->fd, SHUT_WR);
            s.state = WebSession::State::Draining;
            s.lastActivity = GetMsTicks();
            return;
        }
        s.state = WebSession::State::Closing;
        return;
    }
    // The received bytes are kept, since they may already hold the next request. Bytes present
    // with requestStarted at 0 are the sign by which ServeLoop and StepWaiting know to dispatch
    // without waiting for the socket.
    s.state = WebSession::State::Waiting;
    s.lastActivity = GetMsTicks();
    s.requestStarted = 0;
}

// Reads and drops what the client still sends after a refusal; closes once it closed, fails,
// or kWebDrainMs passed.
void StepDraining(WebSession& s, short events) {
    if (events & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[kReceiveChunk];
        // At most 16 reads of 4096 bytes, 64 KiB, per turn, so a client that sends without pause
        // cannot keep the thread from the other sessions.
        for (int i = 0; i < 16; ++i) {
            ssize_t const n = recv(s.sock->fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            s.state = WebSession::State::Closing;
            return;
        }
    }
    // lastActivity was set when draining began and is not renewed by what arrives, so the limit
    // covers the whole drain and not the gap between two reads.
    if (TicksSince(s.lastActivity) >= kWebDrainMs) s.state = WebSession::State::Closing;
}

// A reply with `close` refuses: the connection closes after it, draining the client's rest.
void Answer(WebSession& s, std::string reply, bool close) {
    ClearReply(s);
    if (close) {
        s.keepAlive = false;
        s.drain = true;
    }
    s.replyOwned = std::move(reply);
    // The pointer must be taken after the move: a short string keeps its characters inside the
    // string object, so its address changes when it is moved.
    s.replyData = s.replyOwned.data();
    s.replySize = s.replyOwned.size();
    s.replySet = true;
}

// Offers a request whose head has arrived to the take-over handler; true when it took it.
bool OfferHead(WebServer* server, WebSession& s) {
    if (!server->handlers.takeOver) return false;
    size_t const end = s.received.find("\r\n\r\n");
    // A head that is unfinished or longer than kMaxRequestHead is not offered; it goes on to the
    // parser. A request whose body comes in pieces is offered again with each piece for as long as
    // the handler returns false.
    if (end == std::string::npos || end + 4 > kMaxRequestHead) return false;
    if (!server->handlers.takeOver(s.received.substr(0, end + 4), s)) return false;
    if (s.sock && s.replySet) {
        // Refused at its head: the answer goes out, the body is drained.
        s.received.clear();
        s.keepAlive = false;
        s.drain = true;
        s.state = WebSession::State::Sending;
        StepSending(s);
        return true;
    }
    // Reached when the handler took the socket away, or returned true without a reply. Closing
    // lets the next step free the slot, and FreeSession closes the socket only if it is still
    // there.
    s.state = WebSession::State::Closing;
    return true;
}

// Parses what was received; answers a whole request.
void Dispatch(WebServer* server, WebSession& s) {
    if (OfferHead(server, s)) return;
    HttpRequest request;
    switch (ParseHttpRequestHead(s.received, &request)) {
        case HeadParse::NeedMore:
            // Zero means that no request is pending, so the lowest bit is forced on: tick 4000 is
            // stored as 4001 and tick 0 as 1. The stamp stays at the first piece, so sending
            // slowly does not extend the time allowed.
            if (s.requestStarted == 0) s.requestStarted = GetMsTicks() | 1;
            return;
        case HeadParse::Unsupported:
            s.state = WebSession::State::Closing;
            return;
        case HeadParse::BadRequest:
            // After a head that cannot be parsed nothing tells where a next request would begin,
            // so the buffer is dropped and the connection is not reused.
            s.received.clear();
            Answer(s, BuildBadRequestReply(), true);
            s.state = WebSession::State::Sending;
            StepSending(s);
            return;
        case HeadParse::LengthRequired:
            s.received.clear();
            Answer(s, BuildClosingReply("411 Length Required"), true);
            s.state = WebSession::State::Sending;
            StepSending(s);
            return;
        case HeadParse::Complete:
            break;
    }
    // Nothing is consumed until the request is whole; the head is parsed anew when more arrives. A
    // 200-byte head announcing 1000 bytes waits for 1200.
    if (s.received.size() < request.headLength + request.contentLength) {
        if (s.requestStarted == 0) s.requestStarted = GetMsTicks() | 1;
        return;
    }
    s.body = s.received.substr(request.headLength, request.contentLength);
    // Removes just this request. Of 1500 bytes received with a 200-byte head and a 1000-byte body,
    // the last 300 stay as the start of the next one.
    s.received.erase(0, request.headLength + request.contentLength);
    s.request = std::move(request);
    s.requestStarted = 0;
    s.keepAlive = s.request.keepAlive;
    s.keepAliveMs = s.keepAlive ? kWebKeepAliveMs : 0;
    ClearReply(s);
    // A copy, so that the handler's path argument stays valid whatever it does to the session's
    // request.
    std::string const path = s.request.path;
    bool taken = false;
    if (s.request.method == HttpMethod::Get) {
        taken = server->handlers.get && server->handlers.get(path, s);
        if (!taken) HttpSendStaticFile(s, path);
    } else {
        taken = server->handlers.post && server->handlers.post(path, s);
        if (!taken) FileNotFound(PagePathOf(path), s);
    }
    // The state is set to Sending while the holder works, so that after the release StepSession
    // either sends the reply or, if none was set, closes the connection.
    if (s.held.load(std::memory_order_acquire)) {
        s.state = WebSession::State::Sending;
        return;
    }
    // Also the way out for a handler that called HttpInvalidateSession, since that clears the
    // reply.
    if (!s.replySet) {
        s.state = WebSession::State::Closing;
        return;
    }
    s.state = WebSession::State::Sending;
    StepSending(s);
}

void StepWaiting(WebServer* server, WebSession& s, short events) {
    uint32_t const now = GetMsTicks();
    if (events & (POLLIN | POLLHUP | POLLERR)) {
        size_t const room = kMaxRequestHead + kMaxRequestBody - s.received.size();
        char buffer[kReceiveChunk];
        // The room left caps the read, so received never grows beyond one largest head plus one
        // largest body.
        ssize_t const n = recv(s.sock->fd, buffer, std::min(room, sizeof buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            s.sock->closed.store(1);
            s.state = WebSession::State::Closing;
            return;
        }
        if (n > 0) {
            s.received.append(buffer, static_cast<size_t>(n));
            s.lastActivity = now;
            // Dispatch may leave the session in another state, so this turn ends here rather than
            // going on to the checks meant for a waiting one.
            Dispatch(server, s);
            return;
        }
    }
    // A pipelined request received with the previous one is answered now.
    if (!s.received.empty() && s.requestStarted == 0) {
        Dispatch(server, s);
        return;
    }
    // An idle connection past its keep-alive, or a request trickled in for longer, is closed.
    uint32_t const limit = s.keepAlive ? s.keepAliveMs : kWebKeepAliveMs;
    // The request's stamp is "now | 1", possibly a millisecond ahead of `now`: 0 ms old, not 49 days.
    bool const idleOver = s.received.empty() && TicksBetween(s.lastActivity, now) >= limit;
    // Checked only in turns that brought no bytes. As the stamp is not renewed by later pieces, a
    // request that trickles in still runs out of time.
    bool const requestOver = s.requestStarted != 0 && TicksBetween(s.requestStarted, now) >= kWebStallMs;
    if (idleOver || requestOver) s.state = WebSession::State::Closing;
}

void StepSession(WebServer* server, WebSession& s, short events) {
    // The acquire pairs with the release in HttpReleaseSession: once held reads false, the reply
    // fields written by the holder's thread are visible here.
    if (s.held.load(std::memory_order_acquire)) return;
    switch (s.state) {
        case WebSession::State::Free:
            return;
        // Closing is just a mark until this step frees the session, so code that sets it can still
        // use the session and its socket for the rest of its own turn.
        case WebSession::State::Closing:
            FreeSession(s);
            return;
        case WebSession::State::Sending:
            if (!s.replySet) {
                // A holder released the session without a reply.
                s.state = WebSession::State::Closing;
                return;
            }
            if (events & (POLLERR | POLLHUP)) {
                s.state = WebSession::State::Closing;
                return;
            }
            StepSending(s);
            return;
        case WebSession::State::Waiting:
            StepWaiting(server, s, events);
            return;
        case WebSession::State::Draining:
            StepDraining(s, events);
            return;
    }
}

// Blocks the server thread until the port can be bound or a stop is requested. A bind failure is
// retried, while a failure of socket or listen is final.
bool BindListener(WebServer* server) {
    int const fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        server->status = -2;
        AuditLog("WebServer: Failed to create socket\n");
        return false;
    }
    int on = 1;
    // Lets a restarted server bind its port while connections of the previous one still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    SetState(server, "Binding");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server->requestedPort));
    address.sin_addr.s_addr = htonl(server->bindAddress);
    while (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        AuditLog("Webserver: bind failed on port %d\n", server->requestedPort);
        // Waits a second between attempts in 20 slices of 50 ms, so a stop request is noticed
        // within about one slice.
        for (int waited = 0; waited < 1000 && !server->stopRequest.load(); waited += 50) Suspend(50);
        if (server->stopRequest.load()) {
            SetState(server, "Bind failed");
            server->status = -3;
            close(fd);
            return false;
        }
    }
    AuditLog("WebServer active on port %d\n", server->requestedPort);
    if (listen(fd, 64) != 0) {
        SetState(server, "Listen failed");
        server->status = -4;
        AuditLog("WebServer: listen failed\n");
        close(fd);
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    server->listenFd = fd;
    // Read back from the socket because a requested port of 0 lets the system choose. It is stored
    // before RunWebServer sets "Active", so whoever sees that state also finds the port.
    server->boundPort = ntohs(bound.sin_port);
    return true;
}

void RunPeriodic(WebServer* server) {
    if (!server->handlers.periodic) return;
    uint32_t const now = GetMsTicks();
    // Unsigned subtraction stays right when the tick counter wraps: from 4294967000 to 59704 is
    // 60000 ms.
    if (server->periodicRan && now - server->lastPeriodic < kWebPeriodicMs) return;
    server->periodicRan = true;
    server->lastPeriodic = now;
    server->handlers.periodic();
}

void ServeLoop(WebServer* server) {
    std::array<pollfd, kWebSessions + 1> fds{};
    // Maps each poll entry back to its session, because free, held and closing sessions are left
    // out and positions in fds shift from turn to turn. The listener is entry 0, with owner -1.
    std::array<int, kWebSessions + 1> owner{};
    while (!server->stopRequest.load() && server->status.load() == 0) {
        size_t n = 0;
        fds[n] = {server->listenFd, POLLIN, 0};
        owner[n++] = -1;
        bool busy = false;
        for (WebSession& s : server->sessions) {
            if (s.state == WebSession::State::Free || s.held.load(std::memory_order_acquire)) continue;
            if (s.state == WebSession::State::Closing) {
                busy = true;
                continue;
            }
            // Bytes already read from the socket do not make poll report it, so a pipelined
            // request needs a turn without waiting.
            if (s.state == WebSession::State::Waiting && !s.received.empty() && s.requestStarted == 0) busy = true;
            fds[n] = {s.sock->fd, static_cast<short>(s.state == WebSession::State::Sending ? POLLOUT : POLLIN), 0};
            owner[n++] = s.index;
        }
        // The 10 ms ceiling is what gets released sessions, timeouts and a stop request noticed
        // when no socket has anything to report.
        if (poll(fds.data(), n, busy ? 0 : 10) < 0 && errno != EINTR) Suspend(1);
        std::array<short, kWebSessions> events{};
        // Starts at 1 because the listener's owner, -1, is no valid index.
        for (size_t i = 1; i < n; ++i) events[static_cast<size_t>(owner[i])] = fds[i].revents;
        // Sessions without an event are stepped too, with 0, since their time limits are checked
        // in the step.
        for (WebSession& s : server->sessions) StepSession(server, s, events[static_cast<size_t>(s.index)]);
        // After the steps: a session closed for a newcomer takes no event of the one it replaced.
        if (fds[0].revents & POLLIN) AcceptAll(server);
        RunPeriodic(server);
    }
}

void RunWebServer(void* argument) {
    auto* server = static_cast<WebServer*>(argument);
    server->status = 0;
    if (BindListener(server)) {
        SetState(server, "Active");
        ServeLoop(server);
        // A holder still answering (its own waits are bounded) gets a bounded time to hand its
        // session back; if it never does, the record must outlive it: the thread ends without
        // saying so, and the stop leaves the record allocated.
        uint32_t const start = GetMsTicks();
        // The start time is shared, so kWebStopWaitMs bounds the wait for all holders together and
        // not for each.
        for (WebSession& s : server->sessions) {
            while (s.held.load(std::memory_order_acquire)) {
                if (TicksSince(start) >= kWebStopWaitMs) {
                    SetState(server, "Stopped");
                    return;
                }
                Suspend(5);
            }
        }
        for (WebSession& s : server->sessions) {
            if (s.state != WebSession::State::Free && !s.held.load()) FreeSession(s);
        }
        close(server->listenFd);
        server->listenFd = -1;
        server->boundPort = 0;
    }
    {
        // The inner block releases the mutex before threadEnded is set; after that the record, and
        // the mutex in it, may be deleted. The two failure texts are kept so that
        // LastWebServerState can report them.
        std::lock_guard<std::mutex> lock(server->stateMutex);
        if (server->stateText != "Bind failed" && server->stateText != "Listen failed") server->stateText = "Stopped";
    }
    // Must stay the last access to the record, because StopWebServer deletes it as soon as it sees
    // the flag.
    server->threadEnded.store(true, std::memory_order_release);
}

// Returns host order, which BindListener converts back with htonl; INADDR_LOOPBACK is in host
// order already.
uint32_t DecodeBindAddress(const char* text) {
    in_addr address{};
    if (!text || !*text || inet_pton(AF_INET, text, &address) != 1 || address.s_addr == 0) return INADDR_LOOPBACK;
    return ntohl(address.s_addr);
}

}  // namespace

void SetWebHandlers(WebHandlers handlers) {
    std::lock_guard<std::mutex> lock(serverMutex);
    installedHandlers = std::move(handlers);
}

// Returns once the thread is started, before the port is bound, so a bind or listen failure shows
// only in the server's state. The mutex is held throughout, which keeps two callers from both
// starting a server.
WebServer* StartWebServer(int port, const char* localAddressText) {
    std::lock_guard<std::mutex> lock(serverMutex);
    if (runningServer || port < 0 || port > 65535) return nullptr;
    auto* server = new WebServer();
    server->requestedPort = port;
    server->bindAddress = DecodeBindAddress(localAddressText);
    server->handlers = installedHandlers;
    // Set before the thread starts, as ServeLoop uses the index to match events to sessions.
    for (int i = 0; i < kWebSessions; ++i) server->sessions[static_cast<size_t>(i)].index = i;
    if (!StartThread(RunWebServer, server, false, nullptr, "webserver")) {
        SetState(server, "Thread failed");
        delete server;
        return nullptr;
    }
    runningServer = server;
    return server;
}

// Must not be called from a handler: the server thread would wait for its own end until the time
// limit. The server mutex is held during the wait, so starting a server, installing handlers and
// LastWebServerState block meanwhile.
void StopWebServer(WebServer* server) {
    std::lock_guard<std::mutex> lock(serverMutex);
    // The pointer is compared and not followed, so one to an already deleted server does nothing.
    if (!server || server != runningServer) return;
    runningServer = nullptr;
    SetState(server, "Stopping");
    server->stopRequest = true;
    uint32_t const start = GetMsTicks();
    while (!server->threadEnded.load(std::memory_order_acquire)) {
        if (TicksSince(start) >= kWebStopWaitMs) {
            // The thread may still use the record: it stays allocated.
            AuditLog("WebServer: thread did not end\n");
            return;
        }
        Suspend(10);
    }
    // Read before the record is deleted. When the wait above runs out, lastState keeps its former
    // value.
    lastState = WebServerState(server);
    delete server;
}

std::string WebServerState(const WebServer* server) {
    if (!server) return "Stopped";
    std::lock_guard<std::mutex> lock(server->stateMutex);
    return server->stateText;
}

std::string LastWebServerState() {
    std::lock_guard<std::mutex> lock(serverMutex);
    return lastState;
}

int WebServerPort(const WebServer* server) { return server ? server->boundPort.load() : 0; }

// Ends on "Active" or at the time limit and on nothing else, so a server that failed, or a null
// pointer, takes the full time to return false.
bool WaitForWebServerActive(const WebServer* server, int timeoutMs) {
    uint32_t const start = GetMsTicks();
    for (;;) {
        if (WebServerState(server) == "Active") return true;
        if (static_cast<int>(GetMsTicks() - start) >= timeoutMs) return false;
        Suspend(5);
    }
}

void SetWebTrustedProxy(uint32_t address) { trustedProxy = address; }

uint32_t HttpGetClientAddress(const WebSession& session) {
    return HttpGetClientAddress(session.peerAddress, session.request.forwardedFor);
}

uint32_t HttpGetClientAddress(uint32_t peerAddress, uint32_t forwardedFor) {
    uint32_t const proxy = trustedProxy.load();
    // The forwarded address is believed only when the peer itself is the configured proxy;
    // otherwise a client could name any address it likes in its header. 0 means that none was
    // given.
    if (proxy != 0 && peerAddress == proxy && forwardedFor != 0) return forwardedFor;
    return peerAddress;
}

void HttpSendFileResponse(WebSession& session, std::string_view statusLine, std::string_view fileName,
                          std::string content) {
    ClearReply(session);
    // Without a file name no header is built and a pending cookie stays pending; the content is
    // then sent as the entire reply.
    if (!fileName.empty()) {
        session.replyHeader = FormatHttpResponseHeader(statusLine, fileName, content.size());
        if (!session.pendingUid.empty()) {
            // Two bytes before the end is just ahead of the CRLF that closes the head, so the
            // cookie becomes its last line.
            session.replyHeader.insert(session.replyHeader.size() - 2, SetCookieLine(session.pendingUid));
            session.pendingUid.clear();
        }
    }
    session.replyOwned = std::move(content);
    session.replyData = session.replyOwned.data();
    session.replySize = session.replyOwned.size();
    session.replySet = true;
}

void HttpSendFile(WebSession& session, std::string_view fileName, std::string content) {
    HttpSendFileResponse(session, "HTTP/1.1 200 OK\r\n", fileName, std::move(content));
}

void HttpSendData(WebSession& session, std::string_view fileName, std::string_view data) {
    // An empty name would make HttpSendFileResponse leave out the header, hence the substitute.
    HttpSendFile(session, fileName.empty() ? ".txt" : fileName, std::string(data));
}

void HttpSendFileNode(WebSession& session, FileNodeRef node) {
    ClearReply(session);
    session.replyHeader = FormatHttpResponseHeader("HTTP/1.1 200 OK\r\n", node->name, node->data.size());
    session.replyData = node->data.data();
    session.replySize = node->data.size();
    // Moved last, since the lines above still read through node. Moving the reference does not
    // move the file's data, so replyData stays valid while replyKeep holds it.
    session.replyKeep = std::move(node);
    session.replySet = true;
}

void HttpFileOk(WebSession& session) { HttpSendFile(session, "ok.htm", "OK\r\n"); }

void ForbiddenError(std::string_view, WebSession& session) {
    HttpSendFileResponse(session, "HTTP/1.1 403 Forbidden\r\n", "forb.htm", "Forbidden");
}

void FileNotFoundError(std::string_view, WebSession& session) {
    ++filesNotFound;
    HttpSendFileResponse(session, "HTTP/1.1 404 Not Found\r\n", "fnf.htm", NotFoundPageBody());
}

void FileNotFound(std::string_view name, WebSession& session) {
    if (name != "isettings.ini" && name != "speeddialview.jpg" && name != "speeddialviewparts.png") {
        // The name comes from the request, so at most 200 characters of it reach the log. The copy
        // also supplies the terminating zero that a string_view lacks.
        std::string const shown(name.substr(0, 200));
        AuditLog("File not found '%s'\n", shown.c_str());
    }
    FileNotFoundError(name, session);
}

void HttpRedirect(WebSession& session, std::string_view host, std::string_view path1, std::string_view path2) {
    ClearReply(session);
    // Head included, the whole reply is in replyOwned, and replyHeader stays empty.
    session.replyOwned = BuildRedirectReply(host, path1, path2, session.pendingUid);
    session.pendingUid.clear();
    session.replyData = session.replyOwned.data();
    session.replySize = session.replyOwned.size();
    session.replySet = true;
}

void HttpSendStaticFile(WebSession& session, std::string_view path) {
    // The query is cut before the last slash is looked for, so a slash inside it does not count:
    // "a/b.css?x=/y" gives "b.css".
    std::string_view name = path.substr(0, path.find('?'));
    size_t const slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const std::string* reply = EmbeddedFileResponse(name);
    if (!reply) {
        FileNotFound(name, session);
        return;
    }
    ClearReply(session);
    // Points straight at the embedded string, which is sent with no separate header and must
    // therefore hold the complete reply. Nothing is put in replyKeep, so the string has to outlive
    // the sending.
    session.replyData = reply->data();
    session.replySize = reply->size();
    session.replySet = true;
}

SOCK* HttpInvalidateSession(WebSession& session) {
    SOCK* const sock = session.sock;
    // With the socket gone, FreeSession has nothing to close. The received bytes stay until that
    // step, so a handler taking the connection must fetch the start of the body before it returns.
    session.sock = nullptr;
    session.keepAlive = false;
    ClearReply(session);
    return sock;
}

// Call it in the handler, before the other thread can release the session; Dispatch looks at the
// flag as soon as the handler returns.
void HttpHoldSession(WebSession& session) { session.held.store(true, std::memory_order_release); }

// The holder must not touch the session after this call: the server thread may at once send from
// it, free it or give it to a new connection.
void HttpReleaseSession(WebSession& session) { session.held.store(false, std::memory_order_release); }

int WebFilesNotFound() { return filesNotFound.load(); }

}  // namespace Trevanta

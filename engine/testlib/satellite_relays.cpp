#include "testlib/satellite_relays.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/http_client.h"
#include "testlib/http_request.h"
#include "testlib/http_session.h"
#include "testlib/ip_text.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_record.h"
#include "testlib/sockets.h"

namespace Trevanta {
namespace {

// A controller answers a report in a line or two.
constexpr size_t kMaxRelayReply = 64 * 1024;
constexpr size_t kRelayPiece = 16384;
// Each wait for a socket is short, so a stop, a displacement or a gone client is seen soon.
constexpr int kRelayPollMs = 100;
constexpr int kClientSendSeconds = 10;
// A file's client socket holds at most this much unsent (the kernel doubles it): what a reader
// has not read is bounded, and it meets its floor rate once that is full rather than after
// megabytes its own kernel took for it.
constexpr int kFileSendBuffer = 64 * 1024;
// After a refusal of a body not yet whole, what the client still sends is dropped this long
// before the close, so that it reads the answer rather than a reset.
constexpr int kRelayLingerMs = 500;

// Retries of a relay waiting for a place.
constexpr int kPlaceRetryMs = 20;

// A relay's place (or its wait for one) and its client's progress; guarded by relayMutex.
struct Place {
    uint32_t client = 0;      // the client's address
    bool holding = false;     // holds a place (else waits for one)
    uint32_t started = 0;     // ms ticks of the claim, then of the body's first read
    bool report = false;
    bool reading = false;     // report: the relay reads the body (its controller connected or failed)
    size_t bodyExpected = 0;  // report: the client's body (its Content-Length)
    size_t bodyReceived = 0;  // report: of it, arrived so far
    // A file's reader is paced from its first wait: what its buffers took at once is no reading.
    bool pacing = false;      // file: a piece had to wait for the reader
    size_t delivered = 0;     // file: bytes the reader took since
    uint32_t waitedMs = 0;    // file: time the relay waited for it (waits ended)
    bool waiting = false;     // file: a wait for the reader runs, since waitSince
    uint32_t waitSince = 0;
    bool displaced = false;   // a new relay took the place: end with 408
};

std::mutex relayMutex;
std::list<Place*> places;   // guarded by relayMutex: the relays holding a place
std::list<Place*> waiters;  // guarded by relayMutex: the relays waiting for one
int threads = 0;            // guarded by relayMutex: relays started and not ended (displaced too)
SatelliteRelayLimits limits;  // guarded by relayMutex
// Stops waiting now (guarded by relayMutex): relays are refused while any waits, so one stop
// ending never lets relays in under another still waits; running relays end.
int stoppers = 0;

struct Relay {
    bool report = false;
    std::string path;          // with its leading "/"
    SOCK* client = nullptr;    // owned: the relay answers and closes it
    std::string start;         // report: the insert and the body bytes that came with the head
    size_t expected = 0;       // report: the insert and the client's body
    bool expectContinue = false;  // report: the client waits for "100 Continue" before its body
    std::string reply;         // report: the controller's answer (at most kMaxRelayReply)
    bool replyTooLong = false; // report: the answer went past kMaxRelayReply (answered 502)
    bool headSent = false;     // file: the reply head went to the client
    bool chunksAllowed = false;  // file: the client's request was HTTP/1.1
    bool inChunks = false;     // file: the reply goes out in chunks (the controller gave no length)
    bool clientGone = false;   // file: a send to the client failed, or the reader was cut off
    std::unique_ptr<char[]> piece{new char[kRelayPiece]};  // what the relay reads, either side
    Place place;
};

// The time a client has used against its floor rate (ms) and the bytes it moved meanwhile: a
// report's body since the relay reads it, a file's reader while the relay waited for it. Nothing
// for a whole body, a body not yet read, or a reader never waited for.
struct Pace {
    uint32_t spentMs = 0;
    size_t bytes = 0;
};

Pace PaceOf(const Place& place, uint32_t now) {
    if (place.report) {
        if (!place.reading || place.bodyReceived >= place.bodyExpected) return {};
        return {TicksBetween(place.started, now), place.bodyReceived};
    }
    if (!place.pacing) return {};
    uint64_t const waited = place.waitedMs + (place.waiting ? uint64_t{TicksBetween(place.waitSince, now)} : 0);
    return {static_cast<uint32_t>(std::min<uint64_t>(waited, UINT32_MAX)), place.delivered};
}

// What a client may have used so far: the grace, then one second per floor-rate bytes.
uint32_t AllowanceMs(size_t bytes) {
    uint64_t const allowed = kRelayGraceMs + static_cast<uint64_t>(bytes) * 1000 / kRelayFloorRate;
    return static_cast<uint32_t>(std::min<uint64_t>(allowed, kRelayMaxMs));
}

// How far a client is behind its floor rate (ms).
uint32_t BehindMs(const Place& place, uint32_t now) {
    Pace const pace = PaceOf(place, now);
    uint64_t const due = static_cast<uint64_t>(pace.bytes) * 1000 / kRelayFloorRate;
    return pace.spentMs > due ? static_cast<uint32_t>(pace.spentMs - due) : 0;
}

// A client past its allowance: it is cut off.
bool OverFloor(const Place& place) {
    std::lock_guard<std::mutex> lock(relayMutex);
    Pace const pace = PaceOf(place, GetMsTicks());
    return pace.spentMs >= AllowanceMs(pace.bytes);
}

int CountOf(const std::list<Place*>& list, uint32_t client) {
    return static_cast<int>(std::count_if(list.begin(), list.end(), [client](const Place* p) { return p->client == client; }));
}

enum class Claim { Held, Wait, Refused };

// A place for a relay: a free one, else the one of the relay furthest behind its floor; none
// while its client holds its share. Caller holds relayMutex.
Claim ClaimLocked(Place* mine) {
    if (stoppers > 0) return Claim::Refused;
    if (CountOf(places, mine->client) >= limits.placesPerClient) return Claim::Wait;
    uint32_t const now = GetMsTicks();
    if (places.size() >= static_cast<size_t>(limits.places)) {
        auto slowest = places.end();
        uint32_t most = kRelayDisplaceBehindMs;
        for (auto it = places.begin(); it != places.end(); ++it) {
            uint32_t const behind = BehindMs(**it, now);
            if (behind > most) {
                most = behind;
                slowest = it;
            }
        }
        if (slowest == places.end()) return Claim::Wait;
        (*slowest)->displaced = true;
        places.erase(slowest);
    }
    mine->holding = true;
    mine->started = now;
    places.push_back(mine);
    return Claim::Held;
}

// On the web server's thread: a place, or a turn to wait for one; counts the relay's thread
// unless refused.
Claim ClaimOrQueue(Place* mine) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (threads >= limits.Threads()) return Claim::Refused;
    Claim claim = ClaimLocked(mine);
    if (claim == Claim::Wait) {
        if (waiters.size() < static_cast<size_t>(limits.waiters) &&
            CountOf(waiters, mine->client) < limits.waitsPerClient) {
            waiters.push_back(mine);
        } else {
            claim = Claim::Refused;
        }
    }
    if (claim != Claim::Refused) ++threads;
    return claim;
}

// On the relay's thread, for one that waits: true once it holds a place; false when none came
// in kRelayPlaceWaitMs or a stop was asked.
bool AwaitPlace(Place* mine) {
    uint32_t const start = GetMsTicks();
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(relayMutex);
            Claim const claim = ClaimLocked(mine);
            bool const over = TicksSince(start) >= static_cast<uint32_t>(kRelayPlaceWaitMs);
            if (claim != Claim::Wait || over) {
                waiters.remove(mine);
                return claim == Claim::Held;
            }
        }
        Suspend(kPlaceRetryMs);
    }
}

void GivePlace(Place* mine) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (mine->holding && !mine->displaced) places.remove(mine);
    waiters.remove(mine);
    --threads;
}

// Why a relay must end now: 0 when it need not, 503 for a stop, 408 when displaced.
int EndAsked(const Place& place) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (stoppers > 0) return 503;
    return place.displaced ? 408 : 0;
}

// The body's clock starts once the relay reads it: the time the controller took to connect is
// not the client's.
void StartBodyClock(Place& place) {
    std::lock_guard<std::mutex> lock(relayMutex);
    place.started = GetMsTicks();
    place.reading = true;
}

void CountBody(Place& place, size_t bytes) {
    std::lock_guard<std::mutex> lock(relayMutex);
    place.bodyReceived += bytes;
}

// A file's reader took `bytes`: counted once it is paced.
void CountDelivered(Place& place, size_t bytes) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (place.pacing) place.delivered += bytes;
}

void BeginReaderWait(Place& place) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (place.waiting) return;
    place.pacing = true;
    place.waiting = true;
    place.waitSince = GetMsTicks();
}

void EndReaderWait(Place& place) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (!place.waiting) return;
    place.waiting = false;
    place.waitedMs += TicksSince(place.waitSince);
}

// The reply's file name (its type): the path's last component before "?".
std::string ReplyFileName(const std::string& path) {
    std::string const plain = path.substr(0, path.find('?'));
    size_t const slash = plain.rfind('/');
    return slash == std::string::npos ? plain : plain.substr(slash + 1);
}

bool SendToClient(Relay& relay, std::string_view bytes) {
    int const n = static_cast<int>(bytes.size());
    return n == 0 || SendWithTimeout(relay.client, kClientSendSeconds, 0, bytes.data(), n) == n;
}

const char* StatusText(int status) {
    switch (status) {
        case 408: return "408 Request Timeout";
        case 502: return "502 Bad Gateway";
        case 503: return "503 Service Unavailable";
        default: return "404 Not Found";
    }
}

// 200 with the body; 404 the not-found page; 408, 502 and 503 a refusal that closes.
void AnswerClient(Relay& relay, int status, std::string_view fileName, std::string_view body) {
    if (status == 200) {
        SendToClient(relay, FormatHttpResponseHeader("HTTP/1.1 200 OK\r\n", fileName, body.size()));
        SendToClient(relay, body);
    } else if (status == 404) {
        std::string const& page = NotFoundPageBody();
        SendToClient(relay, FormatHttpResponseHeader("HTTP/1.1 404 Not Found\r\n", "fnf.htm", page.size()));
        SendToClient(relay, page);
    } else {
        SendToClient(relay, BuildClosingReply(StatusText(status)));
    }
}

// The answer went out before the body was whole: the rest is dropped for a while, until the
// client closes, before the connection is closed.
void Linger(Relay& relay) {
    shutdown(relay.client->fd, SHUT_WR);
    char piece[4096];
    uint32_t const start = GetMsTicks();
    while (TicksSince(start) < static_cast<uint32_t>(kRelayLingerMs)) {
        int const ready = WaitForSocket(relay.client->fd, false, kRelayPollMs);
        if (ready < 0) return;
        if (ready == 0) continue;
        ssize_t const n = recv(relay.client->fd, piece, sizeof piece, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    }
}

// The 503 reply of a relay that found no place (the web server sends it).
void RefuseBusy(WebSession& session) {
    std::string const reply = BuildClosingReply(StatusText(503));
    size_t const head = reply.find("\r\n\r\n") + 4;
    HttpSendFileResponse(session, "HTTP/1.1 503 Service Unavailable\r\n", "busy.htm", reply.substr(head));
}

// Receives the controller's reply into the session until it is complete, `idleMs` pass without
// data, the peer closes, or a stop is asked (or the file's client is gone, or a report's answer
// is past its bound). The controller's silence is timed on the real clock, like every socket
// wait: it is another machine's answer, and a clock sped up for the floor rates must not make a
// busy controller look gone.
void PumpReply(SOCK* controller, HttpSession* session, int idleMs, const Relay& relay) {
    char* const piece = relay.piece.get();
    auto const idleLimit = std::chrono::milliseconds(idleMs);
    auto idleSince = std::chrono::steady_clock::now();
    while (!session->info.complete && !relay.clientGone && !relay.replyTooLong && EndAsked(relay.place) == 0) {
        int const ready = WaitForSocket(controller->fd, false, kRelayPollMs);
        if (ready < 0) break;
        if (ready == 0) {
            if (std::chrono::steady_clock::now() - idleSince >= idleLimit) break;
            continue;
        }
        ssize_t const n = recv(controller->fd, piece, kRelayPiece, MSG_DONTWAIT);
        if (n == 0) {
            HttpPeerClosed(session);
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        HttpProcessData(session, piece, static_cast<int>(n));
        // The controller's idle time starts after the piece went on: a file's wait for its reader
        // is the reader's, held to its floor rate, not the controller's.
        idleSince = std::chrono::steady_clock::now();
    }
}

// Hands `bytes` to a file's reader, waiting for it in polls; the waits count against its floor.
// False (clientGone set) when it is gone, falls beyond its allowance, or the relay must end.
bool Deliver(Relay& relay, std::string_view bytes) {
    size_t sent = 0;
    bool ok = true;
    while (sent < bytes.size()) {
        ssize_t const n = send(relay.client->fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            CountDelivered(relay.place, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            ok = false;
            break;
        }
        BeginReaderWait(relay.place);
        if (EndAsked(relay.place) != 0) {
            ok = false;
            break;
        }
        if (OverFloor(relay.place)) {
            AuditLog("FileRelay: reader too slow\n");
            ok = false;
            break;
        }
        if (WaitForSocket(relay.client->fd, true, kRelayPollMs) < 0) {
            ok = false;
            break;
        }
    }
    EndReaderWait(relay.place);
    if (!ok) relay.clientGone = true;
    return ok;
}

// A piece of the file: the first one of a 200 reply sends the head (with the controller's
// length when it gave one), each goes on to the client at once. Without the controller's length
// (its reply chunked, or ended by its close) an HTTP/1.1 client gets the file in chunks, so that
// one cut short lacks the last chunk and is never taken for whole; an HTTP/1.0 one gets it up to
// the close.
int StreamPiece(const char* bytes, int length, void* context, HttpSession* session) {
    Relay& relay = *static_cast<Relay*>(context);
    if (relay.clientGone || session->info.status != 200) return length;
    if (!relay.headSent) {
        std::string const name = ReplyFileName(relay.path);
        std::string head;
        if (session->info.contentLength >= 0 && !session->chunked) {
            head = FormatHttpResponseHeader("HTTP/1.1 200 OK\r\n", name, static_cast<size_t>(session->info.contentLength));
        } else {
            relay.inChunks = relay.chunksAllowed;
            head = std::string("HTTP/1.1 200 OK\r\nServer: Trevanta\r\nCache-control: no-cache\r\nContent-Type: ") +
                   ContentTypeForFileName(name) + (relay.inChunks ? "\r\nTransfer-Encoding: chunked" : "") +
                   "\r\nConnection: close\r\n\r\n";
        }
        relay.headSent = true;
        if (!Deliver(relay, head)) return length;
    }
    if (relay.inChunks) {
        char size[24];
        snprintf(size, sizeof size, "%x\r\n", static_cast<unsigned>(length));
        if (Deliver(relay, size) && Deliver(relay, std::string_view(bytes, static_cast<size_t>(length))))
            Deliver(relay, "\r\n");
        return length;
    }
    Deliver(relay, std::string_view(bytes, static_cast<size_t>(length)));
    return length;
}

// The controller's answer to a report, piece by piece as it arrives. One longer than
// kMaxRelayReply is never passed on cut to its bound as if whole: the relay stops reading it and
// answers the client 502.
int KeepReply(const char* bytes, int length, void* context, HttpSession* session) {
    Relay& relay = *static_cast<Relay*>(context);
    if (relay.replyTooLong || length <= 0) return length;
    if (static_cast<size_t>(length) > kMaxRelayReply - relay.reply.size()) {
        relay.replyTooLong = true;
        relay.reply = std::string();
        return length;
    }
    AppendReplyBody(bytes, length, &relay.reply, session);
    return length;
}

void RelayFile(Relay& relay) {
    int const sendBuffer = kFileSendBuffer;
    setsockopt(relay.client->fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    ServerRecord const controller = GetTargetServer();
    std::string const host = ServerHost(controller);
    HttpSession* const session = NewHTTPSession(StreamPiece, &relay, false);
    SOCK* const sock = host.empty() || !session ? nullptr : HttpConnect(session, host.c_str(), controller.port);
    if (!sock) AuditLog("FileRelayThread: Failed to connect to server\n");
    if (sock) {
        std::string const head = FormatGetRequest(host.c_str(), relay.path.c_str(), controller.port);
        if (!head.empty() && SendToSock(sock, head.data(), static_cast<int>(head.size())) == static_cast<int>(head.size()))
            PumpReply(sock, session, kFileRelayTimeoutMs, relay);
        CloseSocket(sock);
    }
    // An empty file has no piece to send its head; a refused one gets the not-found page, one
    // cut by a stop 503. A file cut short after its head is told by closing early: short of its
    // length, or without the last chunk.
    if (relay.inChunks && !relay.clientGone && session && HttpResultStatus(session) == 200) Deliver(relay, "0\r\n\r\n");
    if (!relay.headSent) {
        int const status = session ? HttpResultStatus(session) : 0;
        int const ended = EndAsked(relay.place);
        AnswerClient(relay, status != 200 && ended != 0 ? ended : status, ReplyFileName(relay.path), "");
    }
    if (session) DeleteHTTPSession(session);
}

void RelayReport(Relay& relay) {
    ServerRecord const controller = GetTargetServer();
    std::string const host = ServerHost(controller);
    uint32_t const start = GetMsTicks();
    // Pieces rather than the whole body: the session would hold up to a MiB of it.
    HttpSession* const session = NewHTTPSession(KeepReply, &relay, false);
    SOCK* const sock = host.empty() || !session ? nullptr : HttpConnect(session, host.c_str(), controller.port);
    if (!sock) AuditLog("ReportRelayThread: failed to connect to server\n");
    std::string const head =
        sock ? FormatPostRequest(host.c_str(), relay.path.c_str(), static_cast<int>(relay.expected), controller.port)
             : std::string();
    int const startSize = static_cast<int>(relay.start.size());
    bool forwarding = !head.empty() &&
                      SendToSock(sock, head.data(), static_cast<int>(head.size())) == static_cast<int>(head.size()) &&
                      SendToSock(sock, relay.start.data(), startSize) == startSize;
    size_t relayed = forwarding ? relay.start.size() : 0;
    // The rest of the body, piece by piece as the client sends it, as long as it keeps up with
    // the floor rate; without a controller it is still read to the end, so the client gets its
    // answer.
    size_t fromClient = relay.start.size();
    relay.start = std::string();
    StartBodyClock(relay.place);
    if (relay.expectContinue && fromClient < relay.expected) SendToClient(relay, "HTTP/1.1 100 Continue\r\n\r\n");
    char* const piece = relay.piece.get();
    uint32_t idleSince = GetMsTicks();
    int cut = 0;  // the body was given up: 408 too slow or displaced, 503 stopped
    while (fromClient < relay.expected) {
        if ((cut = EndAsked(relay.place)) != 0) break;
        uint32_t const elapsed = TicksSince(relay.place.started);
        uint32_t const allowed = AllowanceMs(relay.place.bodyReceived);
        if (elapsed >= allowed || TicksSince(idleSince) >= static_cast<uint32_t>(kReportRelayTimeoutMs)) {
            cut = 408;
            break;
        }
        int const ready = WaitForSocket(relay.client->fd, false, std::min<uint32_t>(kRelayPollMs, allowed - elapsed));
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t const n = recv(relay.client->fd, piece, std::min(kRelayPiece, relay.expected - fromClient), MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        idleSince = GetMsTicks();
        fromClient += static_cast<size_t>(n);
        CountBody(relay.place, static_cast<size_t>(n));
        if (forwarding && SendToSock(sock, piece, static_cast<int>(n)) == static_cast<int>(n)) {
            relayed += static_cast<size_t>(n);
        } else {
            forwarding = false;
        }
    }
    if (cut == 408) {
        AuditLog("ReportRelay: body too slow, %d of %d bytes\n", static_cast<int>(fromClient),
                 static_cast<int>(relay.expected));
    }
    // The controller answers only a whole body.
    if (cut == 0 && forwarding && relayed == relay.expected) PumpReply(sock, session, kReportRelayTimeoutMs, relay);
    int status = session ? HttpResultStatus(session) : 0;
    if (relay.replyTooLong) {
        AuditLog("ReportRelay: answer over %d bytes\n", static_cast<int>(kMaxRelayReply));
        status = 502;
    } else if (sock && status == 0 && cut == 0) {
        AuditLog("ReportRelay Timed out\n");
    }
    AuditLog("Ending report relay\n%d of %d bytes relayed in %dms\n", static_cast<int>(relayed),
             static_cast<int>(relay.expected), static_cast<int>(TicksSince(start)));
    if (sock) CloseSocket(sock);
    if (session) DeleteHTTPSession(session);
    if (cut != 0) {
        AnswerClient(relay, cut, "", "");
        Linger(relay);
        return;
    }
    if (status != 200 && EndAsked(relay.place) == 503) status = 503;
    AnswerClient(relay, status == 200 || status == 502 || status == 503 ? status : 404, "report.txt", relay.reply);
}

void RelayThread(void* argument) {
    std::unique_ptr<Relay> relay(static_cast<Relay*>(argument));
    if (!relay->place.holding && !AwaitPlace(&relay->place)) {
        AuditLog("Relay: no place in %dms\n", kRelayPlaceWaitMs);
        AnswerClient(*relay, 503, "", "");
        if (relay->report) Linger(*relay);
    } else if (relay->report) {
        RelayReport(*relay);
    } else {
        RelayFile(*relay);
    }
    CloseSocket(relay->client);
    GivePlace(&relay->place);
}

// Takes the session's connection for the relay's thread (which may first wait for a place), or
// answers 503 when it may not even wait.
bool Start(std::unique_ptr<Relay> relay, WebSession& session, const char* name) {
    if (!session.sock) return false;
    if (ClaimOrQueue(&relay->place) == Claim::Refused) {
        RefuseBusy(session);
        return true;
    }
    relay->client = HttpInvalidateSession(session);
    Relay* const raw = relay.release();
    if (!StartThread(RelayThread, raw, false, nullptr, name)) {
        AnswerClient(*raw, 503, "", "");
        CloseSocket(raw->client);
        GivePlace(&raw->place);
        delete raw;
    }
    return true;
}

}  // namespace

bool RelayFileFromServer(const std::string& path, WebSession& session) {
    auto relay = std::make_unique<Relay>();
    relay->path = "/" + path;
    relay->chunksAllowed = session.request.http11;
    relay->place.client = HttpGetClientAddress(session);
    return Start(std::move(relay), session, "filerelay");
}

bool RelayReportToServer(const std::string& head, WebSession& session) {
    HttpRequest request;
    if (ParseHttpRequestHead(head, &request, kMaxRelayedReport) != HeadParse::Complete ||
        request.method != HttpMethod::Post || request.headLength > session.received.size())
        return false;
    auto relay = std::make_unique<Relay>();
    relay->report = true;
    relay->path = "/" + request.path;
    // The controller learns the client from the socket's peer, never from a header it sent.
    std::string const insert = "&ip=" + IpAddrToString(session.peerAddress) + "&";
    std::string const arrived = session.received.substr(request.headLength, request.contentLength);
    relay->start = insert + arrived;
    relay->expected = insert.size() + request.contentLength;
    relay->expectContinue = request.expectContinue;
    relay->place.report = true;
    relay->place.client = HttpGetClientAddress(session.peerAddress, request.forwardedFor);
    relay->place.bodyExpected = request.contentLength;
    relay->place.bodyReceived = arrived.size();
    AuditLog("\nRelaying report len = %d\n", static_cast<int>(relay->expected));
    return Start(std::move(relay), session, "reportrelay");
}

SatelliteServices WithSatelliteRelays(SatelliteServices services) {
    services.relayFile = RelayFileFromServer;
    services.relayReport = RelayReportToServer;
    return services;
}

void SetSatelliteRelayLimits(SatelliteRelayLimits set) {
    set.places = std::max(set.places, 1);
    set.placesPerClient = std::max(set.placesPerClient, 1);
    set.waiters = std::max(set.waiters, 1);
    set.waitsPerClient = std::max(set.waitsPerClient, 1);
    std::lock_guard<std::mutex> lock(relayMutex);
    limits = set;
}

int SatelliteRelaysRunning() {
    std::lock_guard<std::mutex> lock(relayMutex);
    return threads;
}

bool StopSatelliteRelays(int timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(relayMutex);
        ++stoppers;
    }
    uint32_t const start = GetMsTicks();
    bool done = false;
    while (!(done = SatelliteRelaysRunning() == 0) && TicksSince(start) < static_cast<uint32_t>(timeoutMs)) Suspend(5);
    std::lock_guard<std::mutex> lock(relayMutex);
    --stoppers;
    return done;
}

}  // namespace Trevanta

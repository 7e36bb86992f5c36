#include "testlib/satellite_relays.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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

constexpr size_t kMaxRelayReply = 1 << 20;
constexpr size_t kRelayPiece = 16384;
// Each wait for a socket is short, so a stop, a displacement or a gone client is seen soon.
constexpr int kRelayPollMs = 100;
constexpr int kClientSendSeconds = 10;
// After a refusal of a body not yet whole, what the client still sends is dropped this long
// before the close, so that it reads the answer rather than a reset.
constexpr int kRelayLingerMs = 500;

// A relay's place and its body's progress; guarded by relayMutex.
struct Place {
    uint32_t started = 0;     // ms ticks of the claim, then of the body's first read
    bool report = false;
    bool reading = false;     // report: the relay reads the body (its controller connected or failed)
    size_t bodyExpected = 0;  // report: the client's body (its Content-Length)
    size_t bodyReceived = 0;  // report: of it, arrived so far
    bool displaced = false;   // a new relay took the place: end with 408
};

std::mutex relayMutex;
std::list<Place*> places;  // guarded by relayMutex: the relays holding a place
int threads = 0;           // guarded by relayMutex: relays started and not ended (displaced too)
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
    bool headSent = false;     // file: the reply head went to the client
    bool clientGone = false;   // file: a send to the client failed
    Place place;
};

// What a report's body may have taken so far: the grace, then one second per floor-rate bytes.
uint32_t BodyAllowanceMs(size_t received) {
    uint64_t const allowed = kReportBodyGraceMs + static_cast<uint64_t>(received) * 1000 / kReportBodyFloorRate;
    return static_cast<uint32_t>(std::min<uint64_t>(allowed, kReportRelayMaxMs));
}

// How far a report's body is behind its floor rate (ms); 0 for a whole body, a body not yet
// read, or a file.
uint32_t BehindMs(const Place& place, uint32_t now) {
    if (!place.report || !place.reading || place.bodyReceived >= place.bodyExpected) return 0;
    uint64_t const due = static_cast<uint64_t>(place.bodyReceived) * 1000 / kReportBodyFloorRate;
    uint64_t const elapsed = TicksBetween(place.started, now);
    return elapsed > due ? static_cast<uint32_t>(std::min<uint64_t>(elapsed - due, UINT32_MAX)) : 0;
}

// A place for a new relay: a free one, else the one of the report furthest behind its floor.
bool ClaimPlace(Place* mine) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (stoppers > 0) return false;
    uint32_t const now = GetMsTicks();
    if (places.size() >= static_cast<size_t>(kMaxSatelliteRelays)) {
        auto slowest = places.end();
        uint32_t most = kRelayDisplaceBehindMs;
        for (auto it = places.begin(); it != places.end(); ++it) {
            uint32_t const behind = BehindMs(**it, now);
            if (behind > most) {
                most = behind;
                slowest = it;
            }
        }
        if (slowest == places.end()) return false;
        (*slowest)->displaced = true;
        places.erase(slowest);
    }
    mine->started = now;
    places.push_back(mine);
    ++threads;
    return true;
}

void GivePlace(Place* mine) {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (!mine->displaced) places.remove(mine);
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
        case 503: return "503 Service Unavailable";
        default: return "404 Not Found";
    }
}

// 200 with the body; 404 the not-found page; 408 and 503 a refusal that closes.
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
// data, the peer closes, or a stop is asked (or the file's client is gone).
void PumpReply(SOCK* controller, HttpSession* session, int idleMs, const Relay& relay) {
    char piece[kRelayPiece];
    uint32_t idleSince = GetMsTicks();
    while (!session->info.complete && !relay.clientGone && EndAsked(relay.place) == 0) {
        int const ready = WaitForSocket(controller->fd, false, kRelayPollMs);
        if (ready < 0) break;
        if (ready == 0) {
            if (TicksSince(idleSince) >= static_cast<uint32_t>(idleMs)) break;
            continue;
        }
        ssize_t const n = recv(controller->fd, piece, sizeof piece, MSG_DONTWAIT);
        if (n == 0) {
            HttpPeerClosed(session);
            break;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        idleSince = GetMsTicks();
        HttpProcessData(session, piece, static_cast<int>(n));
    }
}

// A piece of the file: the first one of a 200 reply sends the head (with the controller's
// length when it gave one), each goes on to the client at once.
int StreamPiece(const char* bytes, int length, void* context, HttpSession* session) {
    Relay& relay = *static_cast<Relay*>(context);
    if (relay.clientGone || session->info.status != 200) return length;
    if (!relay.headSent) {
        std::string const name = ReplyFileName(relay.path);
        std::string head;
        if (session->info.contentLength >= 0 && !session->chunked) {
            head = FormatHttpResponseHeader("HTTP/1.1 200 OK\r\n", name, static_cast<size_t>(session->info.contentLength));
        } else {
            head = std::string("HTTP/1.1 200 OK\r\nServer: Trevanta\r\nCache-control: no-cache\r\nContent-Type: ") +
                   ContentTypeForFileName(name) + "\r\nConnection: close\r\n\r\n";
        }
        relay.headSent = true;
        if (!SendToClient(relay, head)) relay.clientGone = true;
    }
    if (!relay.clientGone && !SendToClient(relay, std::string_view(bytes, static_cast<size_t>(length))))
        relay.clientGone = true;
    return length;
}

// The controller's answer to a report; more than kMaxRelayReply is dropped, not kept.
int KeepReply(const char* bytes, int length, void* context, HttpSession* session) {
    std::string& reply = static_cast<Relay*>(context)->reply;
    int const room = static_cast<int>(kMaxRelayReply - std::min(reply.size(), kMaxRelayReply));
    AppendReplyBody(bytes, std::min(length, room), &reply, session);
    return length;
}

void RelayFile(Relay& relay) {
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
    // cut by a stop 503. A file cut short after its head is told by closing early.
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
    HttpSession* const session = NewHTTPSession(KeepReply, &relay, true);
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
    char piece[kRelayPiece];
    uint32_t idleSince = GetMsTicks();
    int cut = 0;  // the body was given up: 408 too slow or displaced, 503 stopped
    while (fromClient < relay.expected) {
        if ((cut = EndAsked(relay.place)) != 0) break;
        uint32_t const elapsed = TicksSince(relay.place.started);
        uint32_t const allowed = BodyAllowanceMs(relay.place.bodyReceived);
        if (elapsed >= allowed || TicksSince(idleSince) >= static_cast<uint32_t>(kReportRelayTimeoutMs)) {
            cut = 408;
            break;
        }
        int const ready = WaitForSocket(relay.client->fd, false, std::min<uint32_t>(kRelayPollMs, allowed - elapsed));
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t const n = recv(relay.client->fd, piece, std::min(sizeof piece, relay.expected - fromClient), MSG_DONTWAIT);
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
    if (sock && status == 0 && cut == 0) AuditLog("ReportRelay Timed out\n");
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
    AnswerClient(relay, status == 200 || status == 503 ? status : 404, "report.txt", relay.reply);
}

void RelayThread(void* argument) {
    std::unique_ptr<Relay> relay(static_cast<Relay*>(argument));
    if (relay->report) {
        RelayReport(*relay);
    } else {
        RelayFile(*relay);
    }
    CloseSocket(relay->client);
    GivePlace(&relay->place);
}

// Takes the session's connection for the relay's thread, or answers 503 when no place is free.
bool Start(std::unique_ptr<Relay> relay, WebSession& session, const char* name) {
    if (!session.sock) return false;
    if (!ClaimPlace(&relay->place)) {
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

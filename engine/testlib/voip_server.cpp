#include "testlib/voip_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "testlib/arrival_stamps.h"
#include "testlib/audit_log.h"
#include "testlib/test_errors.h"
#include "testlib/library_threads.h"
#include "testlib/random_payload.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_threads.h"
#include "testlib/sockets.h"
#include "testlib/voip_datagrams.h"
#include "testlib/voip_udp.h"

namespace Trevanta {

namespace {

constexpr uint32_t kUpWindowExtraMs = 60000;

// A session's state beside its thread record (the record's extra data): the listener stores
// voice packets here at arrival, the session thread answers pages from it.
struct VoipSession {
    bool up = true;
    sockaddr_in peer{};
    VoipDatagram request;  // the start request (settings); fixed before the thread starts
    std::mutex mu;
    uint64_t session = 0;            // guarded by mu
    uint32_t start = 0;              // guarded by mu
    std::vector<uint32_t> received;  // guarded by mu: ms after the start + 1, 0 for none
    bool started = false;            // guarded by mu: `start` and `received` are set
};

}  // namespace

struct VoipServer {
    bool up = true;
    SOCK* sock = nullptr;
    int port = 0;
    std::atomic<int> stop{0};
    std::atomic<int> listening{0};
    std::atomic<int> started{0};
    SatServerThreadList sessions;  // guarded by the thread-list mutex
};

namespace {

VoipSession* SessionOf(SatServerThread* record) { return static_cast<VoipSession*>(record->extra.get()); }

void Reply(SatServerThread* record, const VoipSession& s, const std::vector<uint8_t>& bytes, int dscp = 0) {
    if (!bytes.empty() && record->socket)
        SendToWithDscp(record->socket->fd, bytes.data(), static_cast<int>(bytes.size()), s.peer, dscp);
}

bool Stopping(SatServerThread* record) { return record->stop.load(); }

// Answers a start request with `type` (upload or download started) and the session's id.
void VoIPServerSendSessionOK(SatServerThread* record, uint16_t type) {
    VoipSession& s = *SessionOf(record);
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        id = s.session;
    }
    Reply(record, s, WriteVoipSessionOk(type, id));
}

// Report page `page`: the stored times of up to 256 packets from page x 256 (-1 for none); an
// empty page past the last packet.
void VoIPServerSendUploadReport(SatServerThread* record, uint32_t page) {
    VoipSession& s = *SessionOf(record);
    uint64_t first = static_cast<uint64_t>(page) * kVoipPageEntries;
    std::vector<int32_t> times;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        id = s.session;
        for (uint64_t i = first; i < s.received.size() && times.size() < kVoipPageEntries; ++i)
            times.push_back(s.received[i] ? static_cast<int32_t>(s.received[i]) : -1);
    }
    Reply(record, s, WriteVoipPage(id, page, times.data(), static_cast<int>(times.size())));
}

// One datagram of an upstream session: a repeated start (its id is taken and answered again), a
// voice packet (stamped with its arrival: the listener calls this at once) or a page request.
// Datagrams of another session are ignored.
void VoIPTestServProcessUpData(SatServerThread* record, const uint8_t* data, int length, uint32_t arrival) {
    VoipSession& s = *SessionOf(record);
    VoipDatagram d;
    if (!ReadVoipServerDatagram(data, length, &d)) return;
    if (d.type == kVoipStartUpload) {
        {
            std::lock_guard<std::mutex> lock(s.mu);
            s.session = d.session;
        }
        VoIPServerSendSessionOK(record, kVoipUploadStarted);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (d.session != s.session || !s.started) return;
        if (d.type == kVoipVoicePacket) {
            // A stamp moved onto the engine clock may land a little before the session's start:
            // it came at the start, not 49 days after it.
            if (d.index < s.received.size() && s.received[d.index] == 0)
                s.received[d.index] = TicksBetween(s.start, arrival) + 1;
            return;
        }
    }
    if (d.type == kVoipPageRequest) VoIPServerSendUploadReport(record, d.page);
}

// Frees the session's received times (a late voice packet finds none) and leaves the list.
void VoIPServerThreadExit(SatServerThread* record) {
    VoipSession& s = *SessionOf(record);
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.started = false;
        std::vector<uint32_t>().swap(s.received);
    }
    SatServerThreadExit(record);
}

void VoIPUpServerThread(SatServerThread* record) {
    SatServerThreadInit(record);
    VoipSession& s = *SessionOf(record);
    uint32_t start;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.received.assign(s.request.packets, 0);
        s.start = start = GetMsTicks();
        s.started = true;
    }
    VoIPServerSendSessionOK(record, kVoipUploadStarted);
    uint64_t window = static_cast<uint64_t>(s.request.durationS) * 1000 + kUpWindowExtraMs;
    std::vector<uint8_t> bytes;
    uint32_t arrival = 0;
    while (!Stopping(record) && TicksSince(start) < window)
        if (TakeSatServerThreadItem(record, &bytes, 100, &arrival))
            VoIPTestServProcessUpData(record, bytes.data(), static_cast<int>(bytes.size()), arrival);
    VoIPServerThreadExit(record);
}

void VoIPDownServerThread(SatServerThread* record) {
    SatServerThreadInit(record);
    VoipSession& s = *SessionOf(record);
    const VoipDatagram& r = s.request;
    const uint8_t* payload = GetRandomData(kVoipMaxDatagram);
    VoIPServerSendSessionOK(record, kVoipDownloadStarted);
    uint32_t start = GetMsTicks();
    uint64_t packets = static_cast<uint64_t>(r.durationS) * r.packetsPerSecond;
    std::vector<uint8_t> ignored;
    for (uint64_t i = 0; i < packets && !Stopping(record); ++i) {
        uint64_t due = i * 1000 / r.packetsPerSecond;
        // Paced by deadline: a late wake-up sends at once and the next packet keeps its time. A
        // repeated start request waits in the queue meanwhile and changes nothing.
        while (!Stopping(record) && TicksSince(start) < due)
            TakeSatServerThreadItem(record, &ignored, static_cast<int>(std::min<uint64_t>(due - TicksSince(start), 100)));
        Reply(record, s,
              WriteVoipDownPacket(r.session, TicksSince(start), static_cast<uint32_t>(i),
                                  static_cast<int>(r.bytesPerPacket), payload),
              r.dscp);
    }
    VoIPServerThreadExit(record);
}

// A session for the start request `d` from `peer` on its own satellite thread, sending from the
// listener's socket; null when no thread could be had.
SatServerThreadRef NewVoIPServerThread(VoipServer& server, const VoipDatagram& d, const sockaddr_in& peer,
                                       SatServerRoutine routine, const char* name) {
    auto session = std::make_shared<VoipSession>();
    session->up = server.up;
    session->peer = peer;
    session->request = d;
    session->session = d.session;
    auto record = StartSatServThread(server.sock, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                                     static_cast<uint32_t>(server.port), &server.sessions, routine, name, 0, session,
                                     false);
    if (record) ++server.started;
    return record;
}

void StartVoIPUpServerThread(VoipServer& server, const VoipDatagram& d, const sockaddr_in& peer) {
    if (!VoipUpStartAcceptable(d.packets, d.durationS, d.bytesPerPacket)) return;
    if (!NewVoIPServerThread(server, d, peer, VoIPUpServerThread, "VoIPUpServer"))
        AuditLog("Failed to start VoIP upload server thread\n");
}

void StartVoIPDownServerThread(VoipServer& server, const VoipDatagram& d, const sockaddr_in& peer, int length) {
    if (!VoipDownStartAcceptable(d.packetsPerSecond, d.durationS, d.bytesPerPacket)) return;
    if (!NewVoIPServerThread(server, d, peer, VoIPDownServerThread, "VoIPDownServer"))
        AuditLog("Failed to start VoIP server thread. PktType:%d PktLen:%d\n", d.type, length);
}

// A datagram the listener received from `peer` at `arrival`: to its session, or a start request
// of this listener's direction that makes one.
void VoIPTestServerProcessPacket(VoipServer& server, const sockaddr_in& peer, const uint8_t* data, int length,
                                 uint32_t arrival) {
    SatServerThreadRef record = FindServerThreadFromUdpConn(&server.sessions, ntohl(peer.sin_addr.s_addr),
                                                            ntohs(peer.sin_port), static_cast<uint32_t>(server.port));
    if (!record) {
        VoipDatagram d;
        if (!ReadVoipServerDatagram(data, length, &d)) return;
        if (server.up && d.type == kVoipStartUpload) StartVoIPUpServerThread(server, d, peer);
        else if (!server.up && d.type == kVoipStartDownload) StartVoIPDownServerThread(server, d, peer, length);
        return;
    }
    if (!InSatServerThreadList(record.get())) return;  // the session has ended
    if (server.up && length >= 2 && data[0] == 0 && data[1] == kVoipVoicePacket) {
        // Voice packets are stamped here, at arrival, not when the session thread gets to them.
        VoIPTestServProcessUpData(record.get(), data, length, arrival);
        return;
    }
    // One datagram waits at a time; another that comes meanwhile is dropped.
    {
        std::lock_guard<std::mutex> lock(record->itemMutex);
        if (!record->items.empty()) return;
    }
    PostSatServerThreadItem(record.get(), data, length, arrival);
}

void VoIPServerRun(void* argument) {
    std::unique_ptr<std::shared_ptr<VoipServer>> holder(static_cast<std::shared_ptr<VoipServer>*>(argument));
    VoipServer& server = **holder;
    AuditLog("VoIPServerRun: listening on port %d\n", server.port);
    uint8_t buffer[kVoipMaxDatagram];
    ArrivalOrder arrivals;
    while (!server.stop.load()) {
        if (WaitForSocket(server.sock->fd, false, 100) <= 0) continue;
        for (;;) {
            uint32_t arrival;
            sockaddr_in from{};
            int n = ReceiveStamped(server.sock->fd, buffer, sizeof(buffer), &arrival, &from);
            if (n <= 0) break;
            VoIPTestServerProcessPacket(server, from, buffer, n, arrivals.InOrder(arrival));
        }
    }
    server.listening = 0;
}

}  // namespace

bool VoipUpStartAcceptable(uint32_t packets, uint32_t durationS, uint32_t bytesPerPacket) {
    return packets > 0 && packets <= kVoipMaxPacketsPerTest && bytesPerPacket <= kVoipMaxBytesPerPacket &&
           static_cast<uint64_t>(durationS) * 1000 + kUpWindowExtraMs < UINT32_MAX;
}

bool VoipDownStartAcceptable(uint32_t packetsPerSecond, uint32_t durationS, uint32_t bytesPerPacket) {
    return packetsPerSecond > 0 && bytesPerPacket <= kVoipMaxBytesPerPacket &&
           static_cast<uint64_t>(durationS) * packetsPerSecond <= kVoipMaxPacketsPerTest;
}

int VoIPServerStart(bool isUpstream, std::shared_ptr<VoipServer>* handle, int port, int verbosity) {
    if (!handle) return kInvalidHandle;
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    if (*handle && port != 0 && (*handle)->port == port && (*handle)->up == isUpstream) return 0;
    if (*handle) VoIPServerStop(handle);
    auto server = std::make_shared<VoipServer>();
    server->up = isUpstream;
    server->sock = NewSocketAndBind(SOCK_DGRAM, 0, port, true);
    if (!server->sock) {
        AuditLog("VoIPServerRun: failed to create socket\n");
        return kSocketFailed;
    }
    EnableArrivalStamps(server->sock->fd);
    sockaddr_in local{};
    socklen_t n = sizeof(local);
    getsockname(server->sock->fd, reinterpret_cast<sockaddr*>(&local), &n);
    server->port = ntohs(local.sin_port);
    auto* holder = new std::shared_ptr<VoipServer>(server);
    if (!StartThread(VoIPServerRun, holder, false, &server->listening, "VoIPServerRun")) {
        delete holder;
        CloseSocket(server->sock);
        return kNoResource;
    }
    *handle = std::move(server);
    return 0;
}

int VoIPServerStop(std::shared_ptr<VoipServer>* handle) {
    if (!handle || !*handle) return kInvalidHandle;
    std::shared_ptr<VoipServer> server = std::move(*handle);
    handle->reset();
    AuditLog("Terminating Server Thread\n");
    server->stop = 1;
    StopSatServerThreads(&server->sessions);
    while (server->listening.load()) Suspend(10);
    StopSatServerThreads(&server->sessions);  // any started while the listener was ending
    WaitForSatServerThreadList(&server->sessions, 60000);
    AuditLog("Server Thread Terminated\n");
    CloseSocket(server->sock);
    server->sock = nullptr;
    return 0;
}

int VoipServerPort(const VoipServer& server) { return server.port; }
int VoipServerSessionsStarted(const VoipServer& server) { return server.started.load(); }

}  // namespace Trevanta

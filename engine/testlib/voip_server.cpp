#include "testlib/voip_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "testlib/audit_log.h"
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

void RunUpSession(SatServerThread* record, VoipSession& s) {
    uint64_t id;
    uint32_t start;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.received.assign(s.request.packets, 0);
        s.start = start = GetMsTicks();
        s.started = true;
        id = s.session;
    }
    Reply(record, s, WriteVoipSessionOk(kVoipUploadStarted, id));
    uint64_t window = static_cast<uint64_t>(s.request.durationS) * 1000 + kUpWindowExtraMs;
    while (!Stopping(record) && TicksSince(start) < window) {
        std::vector<uint8_t> bytes;
        VoipDatagram d;
        if (!TakeSatServerThreadItem(record, &bytes, 100) ||
            !ReadVoipServerDatagram(bytes.data(), static_cast<int>(bytes.size()), &d))
            continue;
        if (d.type == kVoipStartUpload) {
            {
                std::lock_guard<std::mutex> lock(s.mu);
                s.session = id = d.session;
            }
            Reply(record, s, WriteVoipSessionOk(kVoipUploadStarted, id));
            continue;
        }
        if (d.session != id || d.type != kVoipPageRequest) continue;
        uint64_t first = static_cast<uint64_t>(d.page) * kVoipPageEntries;
        std::vector<int32_t> times;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            for (uint64_t i = first; i < s.received.size() && times.size() < kVoipPageEntries; ++i)
                times.push_back(s.received[i] ? static_cast<int32_t>(s.received[i]) : -1);
        }
        Reply(record, s, WriteVoipPage(id, d.page, times.data(), static_cast<int>(times.size())));
    }
}

void RunDownSession(SatServerThread* record, VoipSession& s) {
    const VoipDatagram& r = s.request;
    const uint8_t* payload = GetRandomData(kVoipMaxDatagram);
    Reply(record, s, WriteVoipSessionOk(kVoipDownloadStarted, r.session));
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
}

void SessionRoutine(SatServerThread* record) {
    SatServerThreadInit(record);
    VoipSession& s = *SessionOf(record);
    if (s.up) RunUpSession(record, s);
    else RunDownSession(record, s);
    SatServerThreadExit(record);
}

void StartSession(VoipServer& server, const VoipDatagram& d, const sockaddr_in& peer, int length) {
    bool acceptable = server.up ? d.type == kVoipStartUpload &&
                                      VoipUpStartAcceptable(d.packets, d.durationS, d.bytesPerPacket)
                                : d.type == kVoipStartDownload &&
                                      VoipDownStartAcceptable(d.packetsPerSecond, d.durationS, d.bytesPerPacket);
    if (!acceptable) return;
    auto session = std::make_shared<VoipSession>();
    session->up = server.up;
    session->peer = peer;
    session->request = d;
    session->session = d.session;
    auto record = StartSatServThread(server.sock, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                                     static_cast<uint32_t>(server.port), &server.sessions, SessionRoutine,
                                     server.up ? "VoIPUpServer" : "VoIPDownServer", 0, session, false);
    if (!record) {
        if (server.up) AuditLog("Failed to start VoIP upload server thread\n");
        else AuditLog("Failed to start VoIP server thread. PktType:%d PktLen:%d\n", d.type, length);
        return;
    }
    ++server.started;
}

void ProcessPacket(VoipServer& server, const sockaddr_in& peer, const uint8_t* data, int length, uint32_t arrival) {
    SatServerThreadRef record = FindServerThreadFromUdpConn(&server.sessions, ntohl(peer.sin_addr.s_addr),
                                                            ntohs(peer.sin_port), static_cast<uint32_t>(server.port));
    VoipDatagram d;
    if (!record) {
        if (ReadVoipServerDatagram(data, length, &d)) StartSession(server, d, peer, length);
        return;
    }
    if (!InSatServerThreadList(record.get())) return;  // the session has ended
    if (length >= 2 && data[0] == 0 && data[1] == kVoipVoicePacket) {
        // Voice packets are stamped here, at arrival, not when the session thread gets to them.
        VoipSession& s = *SessionOf(record.get());
        if (!ReadVoipServerDatagram(data, length, &d)) return;
        std::lock_guard<std::mutex> lock(s.mu);
        if (d.session == s.session && s.started && d.index < s.received.size() && s.received[d.index] == 0)
            s.received[d.index] = arrival - s.start + 1;
        return;
    }
    // One datagram waits at a time; another that comes meanwhile is dropped.
    {
        std::lock_guard<std::mutex> lock(record->itemMutex);
        if (!record->items.empty()) return;
    }
    PostSatServerThreadItem(record.get(), data, length);
}

void ListenerThread(void* argument) {
    std::unique_ptr<std::shared_ptr<VoipServer>> holder(static_cast<std::shared_ptr<VoipServer>*>(argument));
    VoipServer& server = **holder;
    AuditLog("VoIPServerRun: listening on port %d\n", server.port);
    uint8_t buffer[kVoipMaxDatagram];
    while (!server.stop.load()) {
        if (WaitForSocket(server.sock->fd, false, 100) <= 0) continue;
        for (;;) {
            uint32_t arrival;
            sockaddr_in from{};
            int n = ReceiveStamped(server.sock->fd, buffer, sizeof(buffer), &arrival, &from);
            if (n <= 0) break;
            ProcessPacket(server, from, buffer, n, arrival);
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

std::shared_ptr<VoipServer> VoIPServerStart(bool isUpstream, int port) {
    auto server = std::make_shared<VoipServer>();
    server->up = isUpstream;
    server->sock = NewSocketAndBind(SOCK_DGRAM, 0, port, true);
    if (!server->sock) {
        AuditLog("VoIPServerRun: failed to create socket\n");
        return nullptr;
    }
    EnableArrivalStamps(server->sock->fd);
    sockaddr_in local{};
    socklen_t n = sizeof(local);
    getsockname(server->sock->fd, reinterpret_cast<sockaddr*>(&local), &n);
    server->port = ntohs(local.sin_port);
    auto* holder = new std::shared_ptr<VoipServer>(server);
    if (!StartThread(ListenerThread, holder, false, &server->listening, "VoIPServerRun")) {
        delete holder;
        CloseSocket(server->sock);
        return nullptr;
    }
    return server;
}

void VoIPServerStop(const std::shared_ptr<VoipServer>& server) {
    if (!server) return;
    AuditLog("Terminating Server Thread\n");
    server->stop = 1;
    StopSatServerThreads(&server->sessions);
    while (server->listening.load()) Suspend(10);
    StopSatServerThreads(&server->sessions);  // any started while the listener was ending
    WaitForSatServerThreadList(&server->sessions, 60000);
    AuditLog("Server Thread Terminated\n");
    CloseSocket(server->sock);
    server->sock = nullptr;
}

int VoipServerPort(const VoipServer& server) { return server.port; }
int VoipServerSessionsStarted(const VoipServer& server) { return server.started.load(); }

}  // namespace Trevanta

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
#include "testlib/sockets.h"
#include "testlib/voip_datagrams.h"
#include "testlib/voip_udp.h"

namespace Trevanta {

namespace {

constexpr uint32_t kUpWindowExtraMs = 60000;

struct VoipSession {
    bool up = true;
    sockaddr_in peer{};
    VoipDatagram request;  // the start request (settings)
    uint64_t session = 0;
    uint32_t start = 0;
    std::atomic<bool> ended{false};

    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint8_t> slot;       // guarded by mu: one queued datagram
    bool slotFull = false;           // guarded by mu
    std::vector<uint32_t> received;  // guarded by mu: ms after the start + 1, 0 for none
    bool started = false;            // guarded by mu: `start` and `received` are set
};

bool SamePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

struct VoipServer {
    bool up = true;
    SOCK* sock = nullptr;
    int port = 0;
    std::atomic<int> stop{0};
    std::atomic<int> listening{0};
    std::atomic<int> started{0};
    std::mutex listMu;
    std::vector<std::shared_ptr<VoipSession>> sessions;  // guarded by listMu
};

namespace {

struct SessionStart {
    std::shared_ptr<VoipServer> server;
    std::shared_ptr<VoipSession> session;
};

void Reply(VoipServer& server, VoipSession& s, const std::vector<uint8_t>& bytes, int dscp = 0) {
    if (!bytes.empty()) SendToWithDscp(server.sock->fd, bytes.data(), static_cast<int>(bytes.size()), s.peer, dscp);
}

// Waits up to `ms` of the engine clock for the slot; the datagram, or empty.
std::vector<uint8_t> TakeSlot(VoipSession& s, int64_t ms) {
    std::unique_lock<std::mutex> lock(s.mu);
    uint32_t begin = GetMsTicks();
    while (!s.slotFull && TicksSince(begin) < ms) s.cv.wait_for(lock, std::chrono::milliseconds(1));
    if (!s.slotFull) return {};
    s.slotFull = false;
    return std::move(s.slot);
}

void RunUpSession(VoipServer& server, VoipSession& s) {
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.received.assign(s.request.packets, 0);
        s.start = GetMsTicks();
        s.started = true;
    }
    Reply(server, s, WriteVoipSessionOk(kVoipUploadStarted, s.session));
    uint64_t window = static_cast<uint64_t>(s.request.durationS) * 1000 + kUpWindowExtraMs;
    while (!server.stop.load() && TicksSince(s.start) < window) {
        std::vector<uint8_t> bytes = TakeSlot(s, 100);
        VoipDatagram d;
        if (bytes.empty() || !ReadVoipServerDatagram(bytes.data(), static_cast<int>(bytes.size()), &d)) continue;
        if (d.type == kVoipStartUpload) {
            s.session = d.session;
            Reply(server, s, WriteVoipSessionOk(kVoipUploadStarted, s.session));
            continue;
        }
        if (d.session != s.session || d.type != kVoipPageRequest) continue;
        uint64_t first = static_cast<uint64_t>(d.page) * kVoipPageEntries;
        std::vector<int32_t> times;
        {
            std::lock_guard<std::mutex> lock(s.mu);
            for (uint64_t i = first; i < s.received.size() && times.size() < kVoipPageEntries; ++i)
                times.push_back(s.received[i] ? static_cast<int32_t>(s.received[i]) : -1);
        }
        Reply(server, s, WriteVoipPage(s.session, d.page, times.data(), static_cast<int>(times.size())));
    }
}

void RunDownSession(VoipServer& server, VoipSession& s) {
    const VoipDatagram& r = s.request;
    const uint8_t* payload = GetRandomData(kVoipMaxDatagram);
    Reply(server, s, WriteVoipSessionOk(kVoipDownloadStarted, s.session));
    s.start = GetMsTicks();
    uint64_t packets = static_cast<uint64_t>(r.durationS) * r.packetsPerSecond;
    for (uint64_t i = 0; i < packets && !server.stop.load(); ++i) {
        uint64_t due = i * 1000 / r.packetsPerSecond;
        // Paced by deadline: a late wake-up sends at once and the next packet keeps its time.
        while (!server.stop.load() && TicksSince(s.start) < due) {
            uint64_t left = due - TicksSince(s.start);
            TakeSlot(s, static_cast<int64_t>(std::min<uint64_t>(left, 100)));  // a repeated start waits here
        }
        uint32_t elapsed = TicksSince(s.start);
        Reply(server, s,
              WriteVoipDownPacket(s.session, elapsed, static_cast<uint32_t>(i), static_cast<int>(r.bytesPerPacket),
                                  payload),
              r.dscp);
    }
}

void SessionThread(void* argument) {
    std::unique_ptr<SessionStart> start(static_cast<SessionStart*>(argument));
    VoipServer& server = *start->server;
    VoipSession& s = *start->session;
    if (s.up) RunUpSession(server, s);
    else RunDownSession(server, s);
    s.ended = true;
    std::lock_guard<std::mutex> lock(server.listMu);
    auto& list = server.sessions;
    list.erase(std::remove(list.begin(), list.end(), start->session), list.end());
}

void StartSession(const std::shared_ptr<VoipServer>& server, const VoipDatagram& d, const sockaddr_in& peer,
                  int length) {
    bool acceptable = server->up ? d.type == kVoipStartUpload &&
                                       VoipUpStartAcceptable(d.packets, d.durationS, d.bytesPerPacket)
                                 : d.type == kVoipStartDownload &&
                                       VoipDownStartAcceptable(d.packetsPerSecond, d.durationS, d.bytesPerPacket);
    if (!acceptable) return;
    auto session = std::make_shared<VoipSession>();
    session->up = server->up;
    session->peer = peer;
    session->request = d;
    session->session = d.session;
    {
        std::lock_guard<std::mutex> lock(server->listMu);
        server->sessions.push_back(session);
    }
    auto* start = new SessionStart{server, session};
    if (!StartThread(SessionThread, start, false, nullptr, server->up ? "trv-voip-up" : "trv-voip-down")) {
        AuditLog("Failed to start VoIP server thread. PktType:%d PktLen:%d\n", d.type, length);
        session->ended = true;
        std::lock_guard<std::mutex> lock(server->listMu);
        auto& list = server->sessions;
        list.erase(std::remove(list.begin(), list.end(), session), list.end());
        delete start;
        return;
    }
    ++server->started;
}

void ProcessPacket(const std::shared_ptr<VoipServer>& server, const sockaddr_in& peer, const uint8_t* data,
                   int length, uint32_t arrival) {
    std::shared_ptr<VoipSession> session;
    {
        std::lock_guard<std::mutex> lock(server->listMu);
        for (const auto& s : server->sessions)
            if (SamePeer(s->peer, peer)) session = s;
    }
    VoipDatagram d;
    if (!session) {
        if (ReadVoipServerDatagram(data, length, &d)) StartSession(server, d, peer, length);
        return;
    }
    if (session->ended) return;
    if (length >= 2 && data[0] == 0 && data[1] == kVoipVoicePacket) {
        // Voice packets are stamped here, at arrival, not when the session thread gets to them.
        if (!ReadVoipServerDatagram(data, length, &d) || d.session != session->session) return;
        std::lock_guard<std::mutex> lock(session->mu);
        if (session->started && d.index < session->received.size() && session->received[d.index] == 0)
            session->received[d.index] = arrival - session->start + 1;
        return;
    }
    std::lock_guard<std::mutex> lock(session->mu);
    if (session->slotFull) return;  // one waits already: this one is dropped
    session->slot.assign(data, data + length);
    session->slotFull = true;
    session->cv.notify_one();
}

void ListenerThread(void* argument) {
    std::unique_ptr<std::shared_ptr<VoipServer>> holder(static_cast<std::shared_ptr<VoipServer>*>(argument));
    const std::shared_ptr<VoipServer>& server = *holder;
    AuditLog("VoIPServerRun: listening on port %d\n", server->port);
    uint8_t buffer[kVoipMaxDatagram];
    while (!server->stop.load()) {
        if (WaitForSocket(server->sock->fd, false, 100) <= 0) continue;
        for (;;) {
            uint32_t arrival;
            sockaddr_in from{};
            int n = ReceiveStamped(server->sock->fd, buffer, sizeof(buffer), &arrival, &from);
            if (n <= 0) break;
            ProcessPacket(server, from, buffer, n, arrival);
        }
    }
    server->listening = 0;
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
    if (!StartThread(ListenerThread, holder, false, &server->listening, "trv-voip-listen")) {
        delete holder;
        CloseSocket(server->sock);
        return nullptr;
    }
    return server;
}

void VoIPServerStop(const std::shared_ptr<VoipServer>& server) {
    if (!server) return;
    server->stop = 1;
    for (;;) {
        bool sessions;
        {
            std::lock_guard<std::mutex> lock(server->listMu);
            sessions = !server->sessions.empty();
        }
        if (!sessions && !server->listening.load()) break;
        Suspend(100);
    }
    CloseSocket(server->sock);
    server->sock = nullptr;
}

int VoipServerPort(const VoipServer& server) { return server.port; }
int VoipServerSessionsStarted(const VoipServer& server) { return server.started.load(); }

}  // namespace Trevanta

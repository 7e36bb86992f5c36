#include "testlib/satellite_relays.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/http_client.h"
#include "testlib/ip_text.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_record.h"
#include "testlib/sockets.h"

namespace Trevanta {
namespace {

constexpr size_t kMaxRelayReply = 1 << 20;

std::mutex relayMutex;
int running = 0;   // guarded by relayMutex
// Stops waiting now (guarded by relayMutex): relays are refused while any waits, so one stop
// ending never lets relays in under another still waiting.
int stoppers = 0;

struct Relay {
    bool report = false;
    std::string path;       // with its leading "/"
    WebSession* session = nullptr;
    std::string body;       // the report relay's body, insert first
    std::string reply;      // the controller's answer (the HTTP client bounds it)
};

bool ClaimSlot() {
    std::lock_guard<std::mutex> lock(relayMutex);
    if (stoppers > 0 || running >= kMaxSatelliteRelays) return false;
    ++running;
    return true;
}

void GiveSlot() {
    std::lock_guard<std::mutex> lock(relayMutex);
    --running;
}

// The reply's file name (its type): the path's last component before "?".
std::string ReplyFileName(const std::string& path) {
    std::string const plain = path.substr(0, path.find('?'));
    size_t const slash = plain.rfind('/');
    return slash == std::string::npos ? plain : plain.substr(slash + 1);
}

// The post's one context serves both callbacks.
int SendBody(SOCK* socket, void* context) {
    std::string const& body = static_cast<const Relay*>(context)->body;
    if (!socket) return static_cast<int>(body.size());
    return SendToSock(socket, body.data(), static_cast<int>(body.size()));
}

// A controller's answer is short; more than kMaxRelayReply is dropped, not kept.
int KeepReply(const char* bytes, int length, void* context, HttpSession* session) {
    std::string& reply = static_cast<Relay*>(context)->reply;
    int const room = static_cast<int>(kMaxRelayReply - std::min(reply.size(), kMaxRelayReply));
    AppendReplyBody(bytes, std::min(length, room), &reply, session);
    return length;
}

void RelayFile(Relay& relay) {
    ServerRecord const controller = GetTargetServer();
    std::string const host = ServerHost(controller);
    std::string reply;
    int const status = host.empty() ? 0
                                    : HttpGetWithPortOptBuffer(host.c_str(), controller.port, relay.path.c_str(),
                                                               AppendReplyBody, &reply, true, nullptr,
                                                               kFileRelayTimeoutMs);
    if (status == 0) AuditLog("FileRelayThread: Failed to connect to server\n");
    if (status == 200) {
        HttpSendData(*relay.session, ReplyFileName(relay.path), reply);
    } else {
        FileNotFoundError(ReplyFileName(relay.path), *relay.session);
    }
}

void RelayReport(Relay& relay) {
    ServerRecord const controller = GetTargetServer();
    std::string const host = ServerHost(controller);
    uint32_t const start = GetMsTicks();
    bool connected = false;
    int status = 0;
    if (!host.empty()) {
        status = HttpPostWithPort(host.c_str(), controller.port, relay.path.c_str(), SendBody, KeepReply, &relay,
                                  nullptr, &connected);
    }
    if (!connected) AuditLog("ReportRelayThread: failed to connect to server\n");
    if (connected && status == 0) AuditLog("ReportRelay Timed out\n");
    AuditLog("Ending report relay\n%d of %d bytes relayed in %dms\n", connected ? static_cast<int>(relay.body.size()) : 0,
             static_cast<int>(relay.body.size()), static_cast<int>(TicksSince(start)));
    if (status == 200) {
        HttpSendData(*relay.session, "report.txt", relay.reply);
    } else {
        FileNotFoundError("report", *relay.session);
    }
}

void RelayThread(void* argument) {
    std::unique_ptr<Relay> relay(static_cast<Relay*>(argument));
    if (relay->report) {
        RelayReport(*relay);
    } else {
        RelayFile(*relay);
    }
    HttpReleaseSession(*relay->session);
    GiveSlot();
}

bool Start(std::unique_ptr<Relay> relay, const char* name) {
    if (!ClaimSlot()) return false;
    WebSession& session = *relay->session;
    HttpHoldSession(session);
    Relay* const raw = relay.release();
    if (!StartThread(RelayThread, raw, false, nullptr, name)) {
        delete raw;
        HttpReleaseSession(session);
        GiveSlot();
        return false;
    }
    return true;
}

}  // namespace

bool RelayFileFromServer(const std::string& path, WebSession& session) {
    auto relay = std::make_unique<Relay>();
    relay->path = "/" + path;
    relay->session = &session;
    return Start(std::move(relay), "filerelay");
}

bool RelayReportToServer(const std::string& path, WebSession& session) {
    auto relay = std::make_unique<Relay>();
    relay->report = true;
    relay->path = "/" + path;
    relay->session = &session;
    // The controller learns the client from the socket's peer, never from a header it sent.
    relay->body = "&ip=" + IpAddrToString(session.peerAddress) + "&" + session.body;
    AuditLog("\nRelaying report len = %d\n", static_cast<int>(relay->body.size()));
    return Start(std::move(relay), "reportrelay");
}

SatelliteServices WithSatelliteRelays(SatelliteServices services) {
    services.relayFile = RelayFileFromServer;
    services.relayReport = RelayReportToServer;
    return services;
}

int SatelliteRelaysRunning() {
    std::lock_guard<std::mutex> lock(relayMutex);
    return running;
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

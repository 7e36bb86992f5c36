#include "testlib/voip_serving.h"

#include <memory>
#include <mutex>

#include "testlib/sip_server.h"
#include "testlib/voip_server.h"

namespace Trevanta {
namespace {

std::mutex servingMutex;
std::shared_ptr<SipServer> sipServer;      // guarded by servingMutex
std::shared_ptr<VoipServer> voipServers[2];  // guarded by servingMutex: downstream, upstream

template <class Server, class Start, class Stop, class Port>
void Keep(std::shared_ptr<Server>* running, int wanted, Start start, Stop stop, Port port) {
    if (*running && port(**running) != wanted) {
        stop(*running);
        running->reset();
    }
    if (!*running && wanted > 0) *running = start(wanted);
}

}  // namespace

void CheckVoIPServerThread(bool isUpstream, int port) {
    std::lock_guard<std::mutex> lock(servingMutex);
    Keep(&voipServers[isUpstream], port, [isUpstream](int p) { return VoIPServerStart(isUpstream, p); },
         VoIPServerStop, [](const VoipServer& s) { return VoipServerPort(s); });
}

void CheckSIPServerSocket(const ServerRecord& server, bool servingAllowed, bool disable) {
    std::lock_guard<std::mutex> lock(servingMutex);
    Keep(&sipServer, servingAllowed && !disable ? server.satellite.sipPort : 0, [](int p) { return SIPServerStart(p); },
         SIPServerStop, [](const SipServer& s) { return SipServerPort(s); });
}

void CheckVoIPTestServerSockets(const ServerRecord& server, bool servingAllowed, bool disable) {
    bool on = servingAllowed && !disable;
    CheckSIPServerSocket(server, servingAllowed, disable);
    CheckVoIPServerThread(false, on ? server.satellite.voipPort : 0);
    CheckVoIPServerThread(true, on ? server.satellite.voipUploadPort : 0);
}

int ServingSipPort() {
    std::lock_guard<std::mutex> lock(servingMutex);
    return sipServer ? SipServerPort(*sipServer) : 0;
}

int ServingVoipPort(bool isUpstream) {
    std::lock_guard<std::mutex> lock(servingMutex);
    return voipServers[isUpstream] ? VoipServerPort(*voipServers[isUpstream]) : 0;
}

}  // namespace Trevanta

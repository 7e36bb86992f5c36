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

void CheckSip(int wanted) {
    Keep(&sipServer, wanted, [](int p) { return SIPServerStart(p); }, SIPServerStop,
         [](const SipServer& s) { return SipServerPort(s); });
}

void CheckVoip(bool up, int wanted) {
    Keep(&voipServers[up], wanted, [up](int p) { return VoIPServerStart(up, p); }, VoIPServerStop,
         [](const VoipServer& s) { return VoipServerPort(s); });
}

}  // namespace

void CheckSIPServerSocket(const ServerRecord& server, bool servingAllowed, bool disable) {
    std::lock_guard<std::mutex> lock(servingMutex);
    CheckSip(servingAllowed && !disable ? server.satellite.sipPort : 0);
}

void CheckVoIPTestServerSockets(const ServerRecord& server, bool servingAllowed, bool disable) {
    bool on = servingAllowed && !disable;
    std::lock_guard<std::mutex> lock(servingMutex);
    CheckSip(on ? server.satellite.sipPort : 0);
    CheckVoip(false, on ? server.satellite.voipPort : 0);
    CheckVoip(true, on ? server.satellite.voipUploadPort : 0);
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

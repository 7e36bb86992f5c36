/*
 * Keeps up to three listeners in step with the configuration: one SIP server and one VoIP server
 * for each direction. CheckVoIPTestServerSockets turns the serving gate and the configured ports
 * into one wanted port per listener, and the single-listener checks start, keep or stop theirs
 * under one mutex. The port getters take the same mutex, so they wait while a start or stop is in
 * progress.
 */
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

}  // namespace

// A wanted port of 0 stops the listener; another is kept when it is the running one's, else
// the listener moves there.
void CheckVoIPServerThread(bool isUpstream, int port) {
    std::lock_guard<std::mutex> lock(servingMutex);
    // The flag doubles as the index: false picks slot 0 (downstream), true slot 1 (upstream).
    std::shared_ptr<VoipServer>* running = &voipServers[isUpstream];
    if (port > 0) {
        // VoIPServerStart itself compares the port and direction, and a failed start leaves the
        // slot empty, so a later check tries again. The verbosity of -1 leaves the audit log's
        // setting alone.
        VoIPServerStart(isUpstream, running, port, -1);
    } else if (*running) {
        VoIPServerStop(running);
    }
}

void CheckSIPServerSocket(const ServerRecord& server, bool servingAllowed, bool disable) {
    std::lock_guard<std::mutex> lock(servingMutex);
    const int port = servingAllowed && !disable ? server.satellite.sipPort : 0;
    if (port > 0) {
        SIPServerStart(&sipServer, port, -1);
    } else if (sipServer) {
        SIPServerStop(&sipServer);
    }
}

void CheckVoIPTestServerSockets(const ServerRecord& server, bool servingAllowed, bool disable) {
    bool on = servingAllowed && !disable;
    // The mutex is not recursive and each check locks it for itself, so it must not be held here.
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

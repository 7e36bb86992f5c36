#pragma once
// The library's SIP responder: a TCP listener whose every accepted connection is served on a
// thread of its own (SIPServerSession, 180 s at most). Start and stop from any thread; the
// listener's stop flag and the live-session count are atomics.

#include <memory>

namespace Trevanta {

struct SipServer;

// Listens on `port` (0: an ephemeral one), backlog 64; null when the socket or thread fails.
std::shared_ptr<SipServer> SIPServerStart(int port);
// Stops the listener and waits (engine clock, 100 ms steps) until it and its sessions ended.
void SIPServerStop(const std::shared_ptr<SipServer>& server);
int SipServerPort(const SipServer& server);

}  // namespace Trevanta

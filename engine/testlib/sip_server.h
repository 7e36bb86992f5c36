#pragma once
// The library's SIP responder: a TCP listener whose every accepted connection is served on a
// thread of its own (SIPServerSession, 180 s at most). Start and stop from any thread; the
// listener's stop flag and the live-session count are atomics.

#include <memory>

namespace Trevanta {

struct SipServer;

// Listens on `port` (0: an ephemeral one), backlog 64, into *handle. A server already in *handle
// on that port is kept; one on another port is stopped first. A verbosity of 0 or more sets the
// audit log's. 0; -3 without a handle, -6 when the socket cannot be had, -18 when the thread
// cannot start (*handle empty then).
int SIPServerStart(std::shared_ptr<SipServer>* handle, int port, int verbosity);
// Stops the listener in *handle, waits (engine clock, 100 ms steps) until it and its sessions
// ended, and empties *handle; -3 when it holds none.
int SIPServerStop(std::shared_ptr<SipServer>* handle);
int SipServerPort(const SipServer& server);

}  // namespace Trevanta

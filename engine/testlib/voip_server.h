#pragma once
// The library's VoIP data servers: one UDP listener per direction, and a session per agent
// (address and port) on a thread of its own. The upstream session records each voice packet's
// arrival and answers report pages; the downstream session streams voice packets paced by
// deadline, marked with the session's DSCP.
//
// Threads: the listener thread reads the port and hands datagrams to sessions; each session
// thread owns its session's settings. A session's received times and its one-datagram slot sit
// under the session's mutex (the listener stores voice packets and fills the slot only when it
// is empty; the session empties it, woken by the slot's condition variable). The session lists
// sit under the server's list mutex. Start and stop from any thread.

#include <cstdint>
#include <memory>

namespace Trevanta {

struct VoipServer;

// Listens on `port` (0: an ephemeral one) of the local endpoint into *handle; `isUpstream`
// chooses which sessions it starts. A server already in *handle on that port is kept; one on
// another port is stopped first. A verbosity of 0 or more sets the audit log's. 0; -3 without a
// handle, -6 when the socket cannot be had, -4 when the thread cannot start (*handle empty then).
int VoIPServerStart(bool isUpstream, std::shared_ptr<VoipServer>* handle, int port, int verbosity);
// Stops the listener in *handle and its sessions, waits (engine clock, 100 ms steps) until all
// ended, and empties *handle; -3 when it holds none.
int VoIPServerStop(std::shared_ptr<VoipServer>* handle);
int VoipServerPort(const VoipServer& server);
// Sessions started so far (for tests).
int VoipServerSessionsStarted(const VoipServer& server);

// Start requests a session refuses: more packets than the agent may ask (10000), a packet
// larger than 1468 bytes, no packet rate, or a window past 32 bits of ms.
bool VoipUpStartAcceptable(uint32_t packets, uint32_t durationS, uint32_t bytesPerPacket);
bool VoipDownStartAcceptable(uint32_t packetsPerSecond, uint32_t durationS, uint32_t bytesPerPacket);

}  // namespace Trevanta

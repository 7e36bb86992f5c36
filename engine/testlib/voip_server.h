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

// Listens on `port` (0: an ephemeral one) of the local endpoint; null when the socket or thread
// cannot be had. `isUpstream` chooses which sessions it starts.
std::shared_ptr<VoipServer> VoIPServerStart(bool isUpstream, int port);
// Stops the listener and its sessions and waits (engine clock, 100 ms steps) until all ended.
void VoIPServerStop(const std::shared_ptr<VoipServer>& server);
int VoipServerPort(const VoipServer& server);
// Sessions started so far (for tests).
int VoipServerSessionsStarted(const VoipServer& server);

// Start requests a session refuses: more packets than the agent may ask (10000), a packet
// larger than 1468 bytes, no packet rate, or a window past 32 bits of ms.
bool VoipUpStartAcceptable(uint32_t packets, uint32_t durationS, uint32_t bytesPerPacket);
bool VoipDownStartAcceptable(uint32_t packetsPerSecond, uint32_t durationS, uint32_t bytesPerPacket);

}  // namespace Trevanta

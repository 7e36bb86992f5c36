#pragma once
// The SIP responder's side of one connection: reads requests and answers each complete one
// (407 with the fixed nonce until a request carries "Proxy-Authorization", then 200; an INVITE
// gets 100, 180 and 200). Runs on the connection's own thread.

#include <atomic>
#include <cstdint>

namespace Trevanta {

struct SOCK;

constexpr uint32_t kSipSessionLimitMs = 180000;

// Serves `sock` until `*stop`, a BYE was answered, the peer closed or `limitMs` of the engine
// clock passed. Waits on the socket (100 ms slices for the stop flag), so an answer leaves as
// soon as its request is complete. Does not close the socket.
void SIPServerSession(SOCK* sock, const std::atomic<bool>* stop, uint32_t limitMs);

}  // namespace Trevanta

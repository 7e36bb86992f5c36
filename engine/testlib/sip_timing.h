#pragma once
// The agent's timing of one SIP method over the session's TCP connection. Runs on the call's
// thread; every wait is on the engine clock.

#include <atomic>
#include <string>

namespace Trevanta {

struct SOCK;

// Each read waits up to 5 s for data; a method gets 15 s in all, whatever a peer trickles.
constexpr int kSipReadTimeoutMs = 5000;
constexpr int kSipMethodLimitMs = 15000;

// Sends `method` (raising `*cseq` first) to `farAddress` ("a.b.c.d:port") over `sock` and reads
// answers until "200": the ms from the first send, challenge round included. One "407"
// challenge is answered with the digest; a second one, a challenge without realm or nonce, a
// failed send, a closed connection, 5 s without data, 15 s in all or `*stop` give -1. -1 at
// once without a connection or when the method is not wanted.
int SIPMeasureResponse(const char* method, int* cseq, SOCK* sock, bool wanted, const std::string& farAddress,
                       const std::atomic<int>* stop = nullptr);

}  // namespace Trevanta

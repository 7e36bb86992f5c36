#pragma once
// Which session of the agent web server's table a new connection gets, so that no client address
// holds more than its share: an address already holding `perAddress` sessions gives up its own
// least recently active one; otherwise a free session is taken; in a full table the newcomer
// takes the least recently active session of the address holding the most, when that address
// holds at least two more than the newcomer's (so shares even out and never swap back and
// forth); failing that, a newcomer whose address holds none takes the place of the connection
// kept alive without a request the longest (at least kWebIdleGiveWayMs), whoever holds it; else
// the connection is refused. So addresses holding a session each keep other addresses out only
// while their sessions carry requests. Sessions a holder answers from another thread are
// counted but never given up. Pure: the server thread calls it with its table.

#include <cstdint>
#include <span>

namespace Trevanta {

// How long a connection kept alive waits without a request before a newcomer of an address
// holding no session may take its place.
constexpr uint32_t kWebIdleGiveWayMs = 1000;

struct WebSessionSlot {
    bool inUse = false;
    bool movable = false;        // in use and not held: may be closed for a newcomer
    bool idle = false;           // kept alive between requests, nothing of a next one received
    uint32_t address = 0;        // the client's address (the socket's peer)
    uint32_t lastActivity = 0;   // ms ticks
};

struct WebSessionChoice {
    enum class Kind { Free, Replace, Refuse };
    Kind kind = Kind::Refuse;
    int index = -1;  // the session to take (Free) or to close and take (Replace)
};

WebSessionChoice ChooseWebSession(std::span<const WebSessionSlot> slots, uint32_t address, uint32_t nowMs,
                                  int perAddress);

}  // namespace Trevanta

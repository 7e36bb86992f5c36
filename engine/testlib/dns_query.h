#pragma once
// One DNS address query of the DNS test: a UDP socket connected to the name server (so the
// kernel drops datagrams from any other sender), a random identifier per query (the time in
// seconds would repeat within a second), the answer read by ReadDnsAnswer. Datagrams that are
// not our answer are ignored until the time-out; a stop request is polled while waiting.
// Safe from any thread; blocks the caller for at most the time-out.

#include <cstdint>
#include <functional>
#include <string>

namespace Trevanta {

constexpr int kDnsQueryFailed = -1;     // no address: time-out, refused, malformed, error answer
constexpr int kDnsQueryNoSocket = -6;   // the socket could not be opened or connected
constexpr int kDnsQueryBadInput = -15;  // no name server (0) or a name that cannot be encoded

struct DnsQueryOutcome {
    int result = kDnsQueryFailed;  // answer time in ms (0 or more), or one of the codes above
    uint32_t address = 0;          // network byte order, with an answer
    int aliases = 0;
};

// Asks `server` (network byte order) on `port` for the address of `name`, waiting at most
// `timeoutMs` (steps of the current clock). `stopRequested` may be empty.
DnsQueryOutcome DnsQuery(const std::string& name, uint32_t server, uint16_t port, int64_t timeoutMs,
                         const std::function<bool()>& stopRequested);

}  // namespace Trevanta

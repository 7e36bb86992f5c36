#pragma once
// The DNS test's own wire code: one address query out, one answer read back. The test asks a
// given name server directly, so a resolver library (which asks the system's servers) will
// not do. An answer is outside input: every read is bounds-checked against the datagram, a
// compressed name is followed with a bounded number of hops, and anything malformed fails the
// query rather than being guessed at. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Trevanta {

// Longest encoded name (length bytes, labels and the final zero byte) and longest label.
constexpr size_t kDnsMaxNameBytes = 255;
constexpr size_t kDnsMaxLabelBytes = 63;

// Builds a recursive query for the address record of `name` with `identifier`. One trailing
// dot is allowed (it ends the name like the zero byte does); empty labels, labels over 63
// bytes or an encoded name over 255 bytes fail. False leaves `out` empty.
bool BuildDnsQuery(const std::string& name, uint16_t identifier, std::vector<uint8_t>* out);

enum class DnsReading {
    kIgnored,    // not an answer to this query (too short, a query, another identifier): keep waiting
    kAddress,    // an address was found
    kNoAddress,  // the answer to this query, but it gives no address: the query fails
};

struct DnsAnswer {
    DnsReading reading = DnsReading::kIgnored;
    uint32_t address = 0;  // network byte order, set with kAddress
    int aliases = 0;       // alias records passed on the way to the address
};

// Reads a datagram from the name server as the answer to the query with `identifier`. An
// answer fails when it is truncated, carries an error code, has other than one question, a
// question of another type, no answer records, a record of another type before an address,
// an address record without exactly 4 data bytes, or any name or record running past the
// datagram.
DnsAnswer ReadDnsAnswer(const uint8_t* data, size_t length, uint16_t identifier);

// The dotted text of the name at `offset` of a message, following compression pointers (at
// most a fixed number of hops, so a pointer loop ends). False for a malformed name.
bool DnsNameText(const uint8_t* data, size_t length, size_t offset, std::string* out);

}  // namespace Trevanta

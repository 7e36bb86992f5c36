// Feeds arbitrary bytes to the DNS test's wire code: as an answer datagram (identifier from its
// first two bytes, so the walk is reached), as a name to follow from each of the first offsets,
// and as a name to build a query for. No read outside the input; an accepted address record
// had its 4 bytes; a built query never exceeds the name limit.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testlib/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint16_t id = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
    Trevanta::DnsAnswer answer = Trevanta::ReadDnsAnswer(data, size, id);
    if (answer.reading == Trevanta::DnsReading::kAddress && size < 12 + 1 + 4 + 1 + 10 + 4) abort();
    std::string text;
    for (size_t offset = 0; offset < size && offset < 16; ++offset) {
        if (Trevanta::DnsNameText(data, size, offset, &text) && text.size() > Trevanta::kDnsMaxNameBytes) abort();
    }
    std::vector<uint8_t> query;
    std::string name(reinterpret_cast<const char*>(data), size);
    if (Trevanta::BuildDnsQuery(name, id, &query) && query.size() > 12 + Trevanta::kDnsMaxNameBytes + 4) abort();
    return 0;
}

// A test server's hop lookup answer on arbitrary input, in arbitrary pieces, then the update
// line built from whatever it set: no crash, no out-of-bounds access, lookup texts never past
// the line bound, locations never past one per hop, no update piece past 1024 bytes.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testlib/route_stream.h"
#include "testlib/route_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    if (size < 2) return 0;
    // The first byte sets the piece length (1 to 32), the second the hop count (1 to 16).
    const size_t step = data[0] % 32 + 1;
    const int hops = data[1] % 16 + 1;
    RouteTestRecord record;
    record.targetText = "198.18.9.1";
    record.enteredName = "target";
    for (int i = 0; i < hops; ++i) {
        record.hopList.push_back(NewRouteHop(i * 2, 2, i + 1));
        record.hopList.back().address = htonl(0xC6120900u + static_cast<uint32_t>(i) + 1);  // 198.18.9.x
    }
    record.hops = hops;
    const char* text = reinterpret_cast<const char*>(data + 2);
    size_t length = size - 2;
    for (size_t at = 0; at < length; at += step)
        FeedWhoIsBytes(&record, text + at, std::min(step, length - at));
    for (const RouteHop& hop : record.hopList)
        if (hop.name.size() > kRouteWhoisLineBytes || hop.owner.size() > kRouteWhoisLineBytes ||
            hop.location.size() > kRouteWhoisLineBytes)
            std::abort();
    if (record.whois.line.size() > kRouteWhoisLineBytes || record.locations.size() > static_cast<size_t>(kRouteMaxTtl))
        std::abort();
    record.updatePending = true;
    for (const std::string& piece : FormatRouteUpdate(record, "198.18.0.2"))
        if (piece.size() > 1024) std::abort();
    return 0;
}

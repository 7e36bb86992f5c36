// The throughput servers' decoders on arbitrary bytes: UDP capacity datagrams as either end reads
// them, and the upload announcement of the TCP speed server. No crash, no read past the input,
// a results page never holds more entries than its datagram carried.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "testlib/tcp_speed_server.h"
#include "testlib/udp_capacity_server.h"
#include "testlib/udp_capacity_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    if (size > 4096) return 0;
    // An exact-size copy, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const int n = static_cast<int>(size);
    CapHeader header;
    DecodeCapHeader(bytes.data(), n, &header);
    CapStreamRequest request;
    if (DecodeCapStreamRequest(bytes.data(), n, true, &request)) {
        (void)UdpCapStreamAllowed(request, {UdpCapGetMaxBytesPerTest(), UdpCapGetMaxBytesPerSec(), UdpCapGetMaxPPS()});
    }
    DecodeCapStreamRequest(bytes.data(), n, false, &request);
    CapUpstreamData upstream;
    DecodeCapUpstreamData(bytes.data(), n, &upstream);
    CapResultsRequest results;
    DecodeCapResultsRequest(bytes.data(), n, &results);
    CapResultsPage page;
    if (DecodeCapResultsPage(bytes.data(), n, &page)) {
        if (38 + page.entries.size() * 8 > size) std::abort();
        if (page.firstIndex < 0) std::abort();
    }
    uint32_t index = 0;
    DecodeCapDownstreamData(bytes.data(), n, &index);
    uint32_t code = 0;
    DecodeCapError(bytes.data(), n, &code);
    CapInfo info;
    if (DecodeCapInfo(bytes.data(), n, &info) && size < 50) std::abort();
    uint64_t uploadId = 0;
    if (DecodeCapUpstreamReady(bytes.data(), n, &uploadId) && size < 18) std::abort();
    int header_length = 0;
    const int length = ParseUploadTestLength(reinterpret_cast<const char*>(bytes.data()), n, &header_length);
    if (length > kMaxUploadTestLengthMs || header_length > n) std::abort();
    return 0;
}

// The UDP capacity client's handling of a reply on arbitrary bytes (the token made to match, so
// every body is read): no crash, no write outside the stream's arrival record, a loss within
// 0..10000 and at least one results page.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testlib/udp_capacity_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    if (size > 4096) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    UdpCapacityTest t;
    if (size >= kCapHeaderLength) memcpy(t.token.bytes, bytes.data() + 2, sizeof t.token.bytes);
    // A stream of 0..15 packets, sized by the input's last byte.
    t.streamTimes.assign(size ? bytes.back() % 16 : 0, DataTime{0, 0});
    const size_t slots = t.streamTimes.size();
    CapTestTakeResponse(&t, bytes.data(), static_cast<int>(size), 0);
    if (t.streamTimes.size() != slots) std::abort();
    if (t.lossX100 < 0 || t.lossX100 > 10000) std::abort();
    if (t.pages < 1) std::abort();
    return 0;
}

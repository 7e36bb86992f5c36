// The UDP capacity datagrams: byte-exact layouts, round trips, short and hostile datagrams, and
// the server's stream checks and results pages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testlib/udp_capacity_server.h"
#include "testlib/udp_capacity_wire.h"

using namespace Trevanta;

namespace {

// Ascending, distinct bytes (A0 to A7), so a token copied backwards, shifted or cut short cannot
// compare equal in the layout and header checks below.
CapToken Token() {
    CapToken t;
    for (int i = 0; i < 8; ++i) t.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    return t;
}

// The whole datagram is compared: 2 header bytes, 8 of token, 20 of server id, two 8-byte limits
// and one of 4 bytes, 50 in all. That is also the shortest info datagram the client decoder
// accepts below.
TEST(UdpCapacity, InfoLayoutWithLimitsInTheUpperHalf) {
    const std::vector<uint8_t> info = EncodeCapInfo(Token(), "7f0000011f9000001234", {100000000, 12500000, 10000});
    std::vector<uint8_t> expected = {0x02, 0x05, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    const char* id = "7f0000011f9000001234";
    // Exactly 20 characters go on the wire; the literal's terminating zero is left out, since the
    // limits follow the id directly.
    expected.insert(expected.end(), id, id + 20);
    // 100000000 is 0x05F5E100. It fills the first four bytes of the 8-byte field and zeros follow,
    // so a reader taking all eight as one big-endian number would get the limit times 2^32.
    for (uint8_t b : {0x05, 0xF5, 0xE1, 0x00, 0, 0, 0, 0}) expected.push_back(b);  // 100000000
    for (uint8_t b : {0x00, 0xBE, 0xBC, 0x20, 0, 0, 0, 0}) expected.push_back(b);  // 12500000
    for (uint8_t b : {0x00, 0x00, 0x27, 0x10}) expected.push_back(b);              // 10000
    EXPECT_EQ(info, expected);
}

TEST(UdpCapacity, StreamRequestsRoundTrip) {
    CapStreamRequest q;
    memcpy(q.serverId, "abcdefghijklmnopqrst", 20);
    q.packetSize = 300;
    q.pps16 = 1000;
    q.totalPackets = 2000;
    q.withResults = 1;
    q.pps = 1000;
    for (bool upstream : {false, true}) {
        const std::vector<uint8_t> bytes = EncodeCapStreamRequest(Token(), upstream, q);
        // The upstream form is one byte longer than the downstream one, so encoder and decoder
        // must be given the same direction.
        EXPECT_EQ(bytes.size(), upstream ? 45u : 44u);
        CapStreamRequest back;
        ASSERT_TRUE(DecodeCapStreamRequest(bytes.data(), static_cast<int>(bytes.size()), upstream, &back));
        EXPECT_EQ(back.packetSize, 300u);
        EXPECT_EQ(back.totalPackets, 2000u);
        EXPECT_EQ(back.pps, 1000u);
        // The request sets withResults to 1 both times, but only the upstream form brings it back;
        // a downstream request decodes to 0.
        EXPECT_EQ(back.withResults, upstream ? 1 : 0);
        // Every shorter datagram is refused without reading past it.
        for (size_t n = 0; n < bytes.size(); ++n) {
            // The copy is exactly n bytes long, so a memory checker can see a read beyond the cut.
            // At n = 0 the vector's data pointer may be null, so the length has to be tested
            // before the first byte is touched.
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
            EXPECT_FALSE(DecodeCapStreamRequest(cut.data(), static_cast<int>(n), upstream, &back)) << n;
        }
    }
}

TEST(UdpCapacity, DataPacketsPaddedToAtLeast14Bytes) {
    // A requested size of 0 still gives 14 bytes: 2 of header, 8 of token and 4 of index. The size
    // asked for only counts when it is larger, as with 300 below.
    EXPECT_EQ(EncodeCapDownstreamData(Token(), 7, 0).size(), 14u);
    const std::vector<uint8_t> p = EncodeCapDownstreamData(Token(), 0x01020304, 300);
    ASSERT_EQ(p.size(), 300u);
    EXPECT_EQ(p[0], 0x02);
    EXPECT_EQ(p[1], 0x02);
    // The index takes bytes 10 to 13, highest byte first: 0x01020304 puts 1 at offset 10 and 4 at
    // offset 13.
    EXPECT_EQ(p[10], 1);
    EXPECT_EQ(p[13], 4);
    CapUpstreamData d;
    d.uploadId = 0x1122334455667788ull;
    d.magic = kCapUpstreamMagic;
    d.index = 9;
    const std::vector<uint8_t> up = EncodeCapUpstreamData(Token(), d, 200);
    ASSERT_EQ(up.size(), 200u);
    CapUpstreamData back;
    ASSERT_TRUE(DecodeCapUpstreamData(up.data(), 200, &back));
    EXPECT_EQ(back.uploadId, d.uploadId);
    EXPECT_EQ(back.index, 9u);
    EXPECT_EQ(back.magic, kCapUpstreamMagic);
}

// A page's count is the sender's word: only entries the datagram holds are read, a negative
// count or first index is refused.
TEST(UdpCapacity, ResultsPageDecodedWithinTheDatagram) {
    CapResultsPage page;
    page.elapsedMs = 2000;
    page.bytes = 600000;
    page.loss = 100;
    page.pages = 2;
    page.page = 1;
    page.firstIndex = 125;
    // Each entry pairs a millisecond with the bytes counted in it. The first index is the entry's
    // place in the whole list: page 1 starts at 1 x 125.
    page.entries = {{5, 300}, {6, 600}};
    std::vector<uint8_t> bytes = EncodeCapResultsPage(Token(), page);
    CapResultsPage back;
    ASSERT_TRUE(DecodeCapResultsPage(bytes.data(), static_cast<int>(bytes.size()), &back));
    EXPECT_EQ(back.elapsedMs, 2000u);
    EXPECT_EQ(back.bytes, 600000u);
    EXPECT_EQ(back.loss, 100);
    EXPECT_EQ(back.pages, 2);
    EXPECT_EQ(back.firstIndex, 125);
    EXPECT_EQ(back.entries, page.entries);

    std::vector<uint8_t> lying = bytes;
    lying[30] = 0x7F;  // count 2 becomes 0x7F000002: far more than the datagram holds
    ASSERT_TRUE(DecodeCapResultsPage(lying.data(), static_cast<int>(lying.size()), &back));
    // The reader stops at the two entries present instead of trusting the count. As back already
    // held two entries from the decode before, a size of 2 also shows that the list is started
    // afresh, not appended to.
    EXPECT_EQ(back.entries.size(), 2u);
    std::vector<uint8_t> negative = bytes;
    // The count's high byte becomes 0xFF, making it 0xFF000002, which is negative as a signed
    // 32-bit number. Unlike a count that is merely too large, this refuses the page.
    negative[30] = 0xFF;
    EXPECT_FALSE(DecodeCapResultsPage(negative.data(), static_cast<int>(negative.size()), &back));
    std::vector<uint8_t> negativeFirst = bytes;
    negativeFirst[34] = 0x80;
    EXPECT_FALSE(DecodeCapResultsPage(negativeFirst.data(), static_cast<int>(negativeFirst.size()), &back));
    // The first index ends at byte 37, so the fixed part needs 38 bytes and a length of 37 cuts
    // its last byte off.
    EXPECT_FALSE(DecodeCapResultsPage(bytes.data(), 37, &back));
}

// What the client reads from the server: each datagram the server encodes decodes back, and
// every shorter cut of it is refused without reading past it.
TEST(UdpCapacity, ClientDecodersReadTheServersDatagrams) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t minimum;  // the shortest length that decodes
        // Returns true only if the datagram decodes and holds the values that were encoded. The
        // lambdas capture nothing, so they convert to this plain function pointer.
        bool (*decode)(const std::vector<uint8_t>& bytes, size_t length);
    };
    const Case cases[] = {
        {"downstream data", EncodeCapDownstreamData(Token(), 0x01020304, 300), 14,
         [](const std::vector<uint8_t>& b, size_t n) {
             uint32_t index = 0;
             return DecodeCapDownstreamData(b.data(), static_cast<int>(n), &index) && index == 0x01020304;
         }},
        {"error", EncodeCapError(Token(), kCapRefused), 14,
         [](const std::vector<uint8_t>& b, size_t n) {
             uint32_t code = 0;
             return DecodeCapError(b.data(), static_cast<int>(n), &code) && code == kCapRefused;
         }},
        {"info", EncodeCapInfo(Token(), "7f0000011f9000001234", {100000000, 12500000, 10000}), 50,
         [](const std::vector<uint8_t>& b, size_t n) {
             CapInfo info;
             return DecodeCapInfo(b.data(), static_cast<int>(n), &info) &&
                    memcmp(info.serverId, "7f0000011f9000001234", kCapServerIdLength) == 0 &&
                    info.limits.maxBytesPerTest == 100000000u && info.limits.maxBytesPerSec == 12500000u &&
                    info.limits.maxPps == 10000u;
         }},
        {"upstream ready", EncodeCapUpstreamReady(Token(), 0x1122334455667788ull), 18,
         [](const std::vector<uint8_t>& b, size_t n) {
             uint64_t id = 0;
             return DecodeCapUpstreamReady(b.data(), static_cast<int>(n), &id) && id == 0x1122334455667788ull;
         }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.decode(c.bytes, c.bytes.size())) << c.what;
        CapHeader header;
        ASSERT_TRUE(DecodeCapHeader(c.bytes.data(), static_cast<int>(c.bytes.size()), &header));
        EXPECT_EQ(memcmp(header.token.bytes, Token().bytes, 8), 0) << c.what;
        // Cuts stop at the minimum, not at the full size: the 300-byte data packet still decodes
        // from its first 14 bytes, as the rest is padding.
        for (size_t n = 0; n < c.minimum; ++n) {
            // An exact-size copy, so ASan catches a read past the cut.
            const std::vector<uint8_t> cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
            EXPECT_FALSE(c.decode(cut, n)) << c.what << " cut to " << n;
        }
    }
}

TEST(UdpCapacity, ServerStreamChecks) {
    const CapServerLimits limits{kDefaultCapMaxBytesPerTest, kDefaultCapMaxBytesPerSec, kDefaultCapMaxPps};
    struct Case {
        const char* what;
        uint32_t size, pps, total;
        CapServerLimits limits;
        bool allowed;
    };
    // Limits close to the 32-bit maximum, for the overflow row: 2863312 x 1500 is 4294968000,
    // above 4000000000, while the wrapped product of 704 would pass.
    const CapServerLimits wide{4000000000u, 4000000000u, 4000000000u};
    // The last row is only 1210 bytes at 10 bytes per second, so its duration, 121 packets / 1 per
    // second = 121 s, is what must refuse it.
    const Case cases[] = {
        {"ordinary", 300, 1000, 2000, limits, true},
        {"no rate", 300, 0, 2000, limits, false},
        {"no packets", 300, 1000, 0, limits, false},
        {"packet larger than the server reads", 1501, 100, 100, limits, false},
        {"largest packet", 1500, 100, 100, limits, true},
        {"rate above the packet limit", 100, 10001, 10001, limits, false},
        {"rate x size above the byte rate", 1500, 9000, 9000, limits, false},
        // 2863312 x 1500 wraps to 704 in 32 bits.
        {"rate x size past 32 bits", 1500, 2863312, 2863312, wide, false},
        {"stream above the bytes per test", 1000, 10000, 100001, limits, false},
        {"stream longer than two minutes", 10, 1, 121, limits, false},
    };
    for (const Case& c : cases) {
        CapStreamRequest q;
        q.packetSize = c.size;
        q.pps = c.pps;
        q.totalPackets = c.total;
        EXPECT_EQ(UdpCapStreamAllowed(q, c.limits), c.allowed) << c.what;
    }
}

TEST(UdpCapacity, ServerResultsPages) {
    // 300 milliseconds with data: three pages of 125, 125 and 50 entries.
    std::vector<uint32_t> perMs(1000, 0);
    // Only even milliseconds get data, so an entry's position differs from its millisecond: entry
    // 250, the first on page 2, is millisecond 500.
    for (size_t ms = 0; ms < 300; ++ms) perMs[ms * 2] = 100;
    CapResultsPage p = UdpCapResultsPage(perMs, true, 600, 30000, 300, 300, 2);
    EXPECT_EQ(p.pages, 3);
    EXPECT_EQ(p.page, 2);
    EXPECT_EQ(p.firstIndex, 250);
    ASSERT_EQ(p.entries.size(), 50u);
    EXPECT_EQ(p.entries[0], (std::pair<int32_t, int32_t>{500, 100}));
    EXPECT_EQ(p.loss, 0);
    // Without results: one page, no entries. Loss clamped both ways.
    p = UdpCapResultsPage(perMs, false, 600, 30000, 990, 1000, 0);
    EXPECT_EQ(p.pages, 1);
    EXPECT_TRUE(p.entries.empty());
    // Loss is in hundredths of a percent: 990 of 1000 packets leaves 10 missing, 10 x 10000 / 1000
    // = 100.
    EXPECT_EQ(p.loss, 100);
    EXPECT_EQ(UdpCapResultsPage({}, false, 0, 0, 1200, 1000, 0).loss, 0);  // duplicates
    // With no packets expected there is nothing to divide by, and the answer is total loss.
    EXPECT_EQ(UdpCapResultsPage({}, false, 0, 0, 0, 0, 0).loss, 10000);
    // Pages cap at 255.
    std::vector<uint32_t> many(40000, 1);
    // 40000 entries would need 320 pages of 125. The count stops at 255, and the request for page
    // 300 is answered with the last one, 254.
    p = UdpCapResultsPage(many, true, 0, 0, 1, 1, 300);
    EXPECT_EQ(p.pages, 255);
    EXPECT_EQ(p.page, 254);
    EXPECT_EQ(p.bytes, 0u);
    // 5000000000 does not fit the 32-bit byte count, so it stays at the maximum instead of
    // wrapping to 705032704.
    EXPECT_EQ(UdpCapResultsPage(many, true, 0, 5000000000ull, 1, 1, 0).bytes, 4294967295u);
}

}  // namespace

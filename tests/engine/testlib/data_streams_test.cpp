// Big-endian message builders and readers, the text accumulator and the TCP packet buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testlib/data_streams.h"
#include "testlib/tcp_packet.h"

using namespace Trevanta;

namespace {
// Copies only the first `count` bytes, so unused capacity never enters a comparison.
std::vector<uint8_t> Bytes(const DataOutputStream& s) { return std::vector<uint8_t>(s.buffer, s.buffer + s.count); }
}  // namespace

TEST(DataOutputStream, BigEndianWritersAndLongWordOrder) {
    DataOutputStream s;
    ASSERT_NE(InitDataOutputStream(&s, 0), nullptr);
    // A requested capacity of 0 selects 1024 bytes.
    EXPECT_EQ(s.capacity, 1024u);
    DSwriteByte(&s, 0xAB);
    DSwriteUShort(&s, 0x1234);
    DSwriteInt(&s, -2);
    // The low 32-bit word goes first, each word big-endian: 2^32 + 2 becomes 0 0 0 2, then 0 0 0
    // 1. DSreadJAVALong must use the same order; taking the high word first would give 2 * 2^32 +
    // 1.
    DSwriteLong(&s, (1LL << 32) + 2);
    // Only the characters are written, with neither length nor terminator, while DSreadString
    // expects a two-byte length before them.
    DSwriteString(&s, "hi");
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0xAB, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 2, 0, 0, 0, 1, 'h', 'i'}));
    EXPECT_FALSE(DSoverflowed(&s));

    DataInputStream in;
    InitDataInputStream(&in, s.buffer, static_cast<int>(s.count));
    uint8_t b = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    EXPECT_EQ(DSreadByte(&in, &b), 1);
    EXPECT_EQ(DSreadUShort(&in, &u16), 1);
    EXPECT_EQ(DSreadInt(&in, &i32), 1);
    EXPECT_EQ(DSreadJAVALong(&in, &i64), 1);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(i64, (1LL << 32) + 2);
    FreeDataOutputStream(&s);
}

// A value that does not fit is not written and the stream says the message is cut.
TEST(DataOutputStream, NeverWritesPastCapacity) {
    DataOutputStream* s = NewDataOutputStream(5);
    ASSERT_NE(s, nullptr);
    DSwriteInt(s, 1);
    // One byte is left after the int, so this two-byte value is dropped whole. The single byte
    // after it still fits, giving 4 + 1 = 5, and the overflow mark outlasts that later success.
    DSwriteUShort(s, 2);
    DSwriteByte(s, 3);
    EXPECT_EQ(s->count, 5u);
    EXPECT_TRUE(DSoverflowed(s));
    DSwriteData(s, "abcdef", 6);
    EXPECT_EQ(s->count, 5u);
    DeleteDataOutputStream(s);
}

TEST(DataInputStream, ShortInputs) {
    const uint8_t three[] = {1, 2, 3};
    DataInputStream in;
    InitDataInputStream(&in, three, 3);
    // The 77 shows that a failed read leaves its output alone, though it uses up the three bytes
    // that were there.
    uint32_t v = 77;
    EXPECT_EQ(DSreadUnsigned(&in, &v), 0);
    EXPECT_EQ(in.position, 3u);
    EXPECT_EQ(v, 77u);

    // A length of 10 with size 4: three characters kept, all ten consumed.
    const uint8_t text[] = {0, 10, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 9};
    InitDataInputStream(&in, text, sizeof text);
    char out[4];
    EXPECT_EQ(DSreadString(&in, out, sizeof out), 1);
    EXPECT_STREQ(out, "abc");
    // The 9 lies at offset 12, past the length and all ten characters, so a truncated string does
    // not misalign the next field.
    uint8_t next = 0;
    EXPECT_EQ(DSreadByte(&in, &next), 1);
    EXPECT_EQ(next, 9);

    // A string whose length cannot be read, or whose bytes are missing, fails.
    const uint8_t one[] = {0};
    InitDataInputStream(&in, one, 1);
    // `out` still held "abc" here, so the empty string shows that a failed read clears it.
    EXPECT_EQ(DSreadString(&in, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    const uint8_t cut[] = {0, 5, 'a'};
    InitDataInputStream(&in, cut, 3);
    EXPECT_EQ(DSreadString(&in, out, sizeof out), 0);
    EXPECT_EQ(in.position, 3u);

    // The length takes four bytes here: two of the four data bytes are kept, and the position
    // still moves to 4 + 4 = 8.
    const uint8_t object[] = {0, 0, 0, 4, 1, 2, 3, 4};
    InitDataInputStream(&in, object, sizeof object);
    uint8_t two[2];
    EXPECT_EQ(DSreadObject(&in, two, 2), 1);
    EXPECT_EQ(two[1], 2);
    EXPECT_EQ(in.position, 8u);
    // Added to position 4 in 32 bits, this length wraps to 3, which would look in range.
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 1};
    InitDataInputStream(&in, huge, sizeof huge);
    EXPECT_EQ(DSreadObject(&in, two, 2), 0);
}

TEST(DataStream, CopiesLeaveRoomForTheTerminator) {
    DataStream* s = NewDataStream(6);  // capacity 10
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, 10u);
    // The tenth byte is held back for the terminator.
    EXPECT_EQ(WriteDataStream(s, "0123456789", 10), 9);
    ResetDataStream(s);
    EXPECT_EQ(WriteDataStream(s, "01234", 5), 5);
    EXPECT_EQ(WriteDataStream(s, "abcde", 5), 4);
    EXPECT_EQ(WriteDataStream(s, "x", 1), 0);  // full: nothing, never past the end
    EXPECT_EQ(DataStreamWriteChar(s, 'y'), 0);
    TerminateDataStream(s);
    EXPECT_STREQ(s->data, "01234abcd");
    DeleteDataStream(&s);
    EXPECT_EQ(s, nullptr);
    DataStream* d = NewDataStream(0);
    EXPECT_EQ(d->capacity, 516u);
    DeleteDataStream(&d);
}

TEST(TcpPacket, WritesStopAtCapacity) {
    tcp_pkt* p = tcp_pktalloc(8);
    ASSERT_NE(p, nullptr);
    // Five bytes go in, "GET" and CR LF, but the result is 2, so it is not the line's length.
    EXPECT_EQ(WriteLineToPacket(p, "GET"), 2);
    // Unlike DataOutputStream, the packet takes the part that fits: 8 - 5 = 3 characters.
    EXPECT_EQ(WriteStringToPacket(p, "abcdef"), 3);
    EXPECT_EQ(p->used, 8u);
    EXPECT_EQ(WriteLineToPacket(p, ""), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->data), p->used), "GET\r\nabc");
    tcp_pktfree(p);
}

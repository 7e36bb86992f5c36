// The DNS query builder and answer reader on crafted datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testlib/dns_message.h"

namespace {

using namespace Trevanta;
using Bytes = std::vector<uint8_t>;

// Checks the query builder and the answer reader on byte vectors made in memory, with no socket.
// Answer writes the header and question, AddRecord appends records in wire order, and Read hands
// the bytes to ReadDnsAnswer with the identifier expected here. The record count given to Answer
// must match the records appended, unless the mismatch is itself the case under test. The last
// tests place labels and pointers by hand and read them back as text through DnsNameText.
constexpr uint16_t kId = 0xBEEF;

// High byte first, the network order of every 16-bit field: 0xBEEF goes out as 0xBE, 0xEF.
void Add16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

// Writes each label behind its length byte, then a zero byte: "host.lab" becomes 4 host 3 lab 0,
// 10 bytes. Lengths are not checked, so labels must stay within 63 bytes; a longer one would reach
// the two top bits that mark a pointer.
void AddName(Bytes* b, const std::string& dotted) {
    size_t begin = 0;
    while (begin < dotted.size()) {
        size_t dot = dotted.find('.', begin);
        if (dot == std::string::npos) dot = dotted.size();
        b->push_back(static_cast<uint8_t>(dot - begin));
        b->insert(b->end(), dotted.begin() + static_cast<long>(begin), dotted.begin() + static_cast<long>(dot));
        begin = dot + 1;
    }
    b->push_back(0);
}

// An answer header with the question "host.lab" type `qtype`; records are appended by the test.
Bytes Answer(uint16_t id, uint16_t flags, uint16_t questions, uint16_t records, uint16_t qtype = 1) {
    // Six 16-bit fields fill 12 bytes, so the question's name starts at offset 12. With the
    // 10-byte name, type and class the result is 26 bytes, and the first record starts at offset
    // 26.
    Bytes b;
    Add16(&b, id);
    Add16(&b, flags);
    Add16(&b, questions);
    Add16(&b, records);
    Add16(&b, 0);
    Add16(&b, 0);
    AddName(&b, "host.lab");
    Add16(&b, qtype);
    Add16(&b, 1);
    return b;
}

// A record whose name is a pointer to the question's name (offset 12).
void AddRecord(Bytes* b, uint16_t type, const Bytes& rdata) {
    b->push_back(0xC0);
    b->push_back(12);
    Add16(b, type);
    Add16(b, 1);
    // The time to live is 32 bits wide, written as a high half of 0 and a low half of 60.
    Add16(b, 0);
    Add16(b, 60);
    // The length always agrees with the data appended, so a 3- or 5-byte address fails for its
    // size, not for a false length field.
    Add16(b, static_cast<uint16_t>(rdata.size()));
    b->insert(b->end(), rdata.begin(), rdata.end());
}

const Bytes kAddr = {10, 0, 0, 7};

DnsAnswer Read(const Bytes& b) { return ReadDnsAnswer(b.data(), b.size(), kId); }

// Copies the bytes as they lie in memory, so the value is in network order on any host, like the
// address the reader gives.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

TEST(DnsQueryTest, EncodesHeaderQuestionAndLabels) {
    Bytes q;
    ASSERT_TRUE(BuildDnsQuery("www.lab.test", 0x1234, &q));
    // Identifier, flags with only "recursion desired" set, one question and three zero record
    // counts.
    Bytes want = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    AddName(&want, "www.lab.test");
    Add16(&want, 1);
    Add16(&want, 1);
    EXPECT_EQ(q, want);
}

TEST(DnsQueryTest, TrailingDotEndsWithOneZeroByte) {
    Bytes plain, dotted;
    ASSERT_TRUE(BuildDnsQuery("host.lab", 7, &plain));
    ASSERT_TRUE(BuildDnsQuery("host.lab.", 7, &dotted));
    EXPECT_EQ(plain, dotted);
    // The question type after the name is the address type, not 0.
    EXPECT_EQ(dotted[dotted.size() - 4], 0);
    // The last four bytes are type and class. An extra zero byte for the trailing dot would shift
    // them, and the type would read as 0.
    EXPECT_EQ(dotted[dotted.size() - 3], 1);
}

TEST(DnsQueryTest, RejectsBadNamesUnsent) {
    std::string label63(63, 'a');
    // Three labels of 64 bytes with their length byte, one of 62 and the closing zero: 192 + 62 +
    // 1 = 255. One more character keeps the last label legal but makes the name 256 bytes.
    std::string fourLabels = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');  // 255 bytes
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"", false},
        {".", false},
        {"a..b", false},
        {".a", false},
        {"a..", false},
        {label63 + ".lab", true},
        {std::string(64, 'a') + ".lab", false},
        {fourLabels, true},
        {fourLabels + "c", false},
        {std::string(3000, 'x'), false},
        {label63 + "." + label63 + "." + label63 + "." + label63 + "." + label63, false},
    };
    for (const auto& c : cases) {
        // Starts non-empty, so the check for an empty vector proves that a refused name clears the
        // output.
        Bytes q = {1};
        EXPECT_EQ(BuildDnsQuery(c.name, 1, &q), c.ok) << c.name.size() << " " << c.name.substr(0, 8);
        if (c.ok) {
            EXPECT_LE(q.size(), 12 + kDnsMaxNameBytes + 4);
        } else {
            EXPECT_TRUE(q.empty());
        }
    }
}

TEST(DnsAnswerTest, AddressAfterAliasChain) {
    Bytes b = Answer(kId, 0x8180, 1, 3);
    Bytes alias;
    AddName(&alias, "real.lab");
    // Both alias records carry the question's name as owner, so the reader is held to counting
    // them on the way to the address, not to matching names along the chain.
    AddRecord(&b, 5, alias);
    AddRecord(&b, 5, alias);
    AddRecord(&b, 1, kAddr);
    DnsAnswer a = Read(b);
    ASSERT_EQ(a.reading, DnsReading::kAddress);
    EXPECT_EQ(a.address, Ip(10, 0, 0, 7));
    EXPECT_EQ(a.aliases, 2);
}

TEST(DnsAnswerTest, NotOursIsIgnored) {
    Bytes other = Answer(kId + 1, 0x8180, 1, 1);
    AddRecord(&other, 1, kAddr);
    // Right identifier, but the flags lack the response bit, so this is a query and not an answer.
    Bytes query = Answer(kId, 0x0100, 1, 1);
    AddRecord(&query, 1, kAddr);
    Bytes shortHeader = {0xBE, 0xEF, 0x81, 0x80, 0, 1};
    for (const Bytes& b : {other, query, shortHeader}) EXPECT_EQ(Read(b).reading, DnsReading::kIgnored);
    EXPECT_EQ(ReadDnsAnswer(nullptr, 0, kId).reading, DnsReading::kIgnored);
}

// Answers to our query that must fail it, each built from a good answer by one change.
TEST(DnsAnswerTest, FailingAnswers) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    auto good = [] {
        Bytes b = Answer(kId, 0x8180, 1, 1);
        AddRecord(&b, 1, kAddr);
        return b;
    };
    // Proves the unchanged answer reads as an address, so each failure below comes from its one
    // change.
    ASSERT_EQ(Read(good()).reading, DnsReading::kAddress);
    {
        Bytes b = good();
        b[3] |= 0x03;  // name error
        cases.push_back({"error code", b});
    }
    {
        Bytes b = good();
        b[2] |= 0x02;
        cases.push_back({"truncated flag", b});
    }
    {
        // The header claims two questions while only one is written.
        Bytes b = Answer(kId, 0x8180, 2, 1);
        AddRecord(&b, 1, kAddr);
        cases.push_back({"two questions", b});
    }
    cases.push_back({"no records", Answer(kId, 0x8180, 1, 0)});
    {
        Bytes b = Answer(kId, 0x8180, 1, 1, 28);
        AddRecord(&b, 1, kAddr);
        cases.push_back({"question type", b});
    }
    {
        Bytes b = Answer(kId, 0x8180, 1, 1);
        AddRecord(&b, 16, {3, 'a', 'b', 'c'});
        cases.push_back({"other record type", b});
    }
    {
        Bytes b = Answer(kId, 0x8180, 1, 1);
        AddRecord(&b, 1, {10, 0, 0});
        cases.push_back({"short address", b});
    }
    {
        Bytes b = Answer(kId, 0x8180, 1, 1);
        AddRecord(&b, 1, {10, 0, 0, 7, 9});
        cases.push_back({"long address", b});
    }
    {
        Bytes b = good();
        b.resize(b.size() - 2);
        cases.push_back({"data past the end", b});
    }
    {
        // The count promises two records but the data ends after the alias.
        Bytes b = Answer(kId, 0x8180, 1, 2);
        AddRecord(&b, 5, {0});
        cases.push_back({"second record missing", b});
    }
    {
        Bytes b = good();
        b[12] = 0x40;  // reserved label prefix in the question
        cases.push_back({"0x40 prefix", b});
    }
    {
        Bytes b = good();
        b[12] = 0x80;
        cases.push_back({"0x80 prefix", b});
    }
    {
        Bytes b = good();
        // The label would run from offset 13 to 73, while the datagram has 26 + 16 = 42 bytes.
        b[12] = 60;  // label running past the datagram
        cases.push_back({"long label", b});
    }
    {
        Bytes b = Answer(kId, 0x8180, 1, 1);
        b.push_back(0xC0);  // record name: pointer cut after its first byte
        cases.push_back({"cut pointer", b});
    }
    for (const auto& c : cases) EXPECT_EQ(Read(c.bytes).reading, DnsReading::kNoAddress) << c.what;
}

TEST(DnsAnswerTest, PointerWithAnyTopBitsAndHighOffsets) {
    // A record name pointing past offset 255 (0xC1 0x04): the walk takes two bytes either way.
    Bytes b = Answer(kId, 0x8180, 1, 1);
    // The pointer means offset 260 in a 42-byte datagram, so the reader must step over the name
    // without following it.
    b.push_back(0xC1);
    b.push_back(0x04);
    Add16(&b, 1);
    Add16(&b, 1);
    Add16(&b, 0);
    Add16(&b, 60);
    Add16(&b, 4);
    b.insert(b.end(), kAddr.begin(), kAddr.end());
    DnsAnswer a = Read(b);
    ASSERT_EQ(a.reading, DnsReading::kAddress);
    EXPECT_EQ(a.address, Ip(10, 0, 0, 7));
}

TEST(DnsNameTextTest, FollowsPointersBoundsHopsAndReads) {
    // All zeros, so any offset left untouched reads as the root name; the last check relies on
    // this at offset 0.
    Bytes b(300, 0);
    // "lab" at 260, "host" + pointer to 260 at 10.
    b[260] = 3;
    memcpy(&b[261], "lab", 3);
    b[264] = 0;
    b[10] = 4;
    memcpy(&b[11], "host", 4);
    // ((0xC1 & 0x3F) << 8) | 0x04 = 260. Using the low byte alone would land on the zero at offset
    // 4 and give just "host".
    b[15] = 0xC1;
    b[16] = 0x04;
    std::string text;
    ASSERT_TRUE(DnsNameText(b.data(), b.size(), 10, &text));
    EXPECT_EQ(text, "host.lab");

    // Pointer loops (to itself, and two pointing at each other) end.
    b[100] = 0xC0;
    b[101] = 100;
    EXPECT_FALSE(DnsNameText(b.data(), b.size(), 100, &text));
    b[110] = 0xC0;
    b[111] = 120;
    b[120] = 0xC0;
    b[121] = 110;
    EXPECT_FALSE(DnsNameText(b.data(), b.size(), 110, &text));
    // A pointer outside the message, a label past its end, a reserved prefix.
    b[130] = 0xFF;
    b[131] = 0xFF;
    EXPECT_FALSE(DnsNameText(b.data(), b.size(), 130, &text));
    // Needs bytes 299 to 303, but the message ends at 299.
    b[298] = 5;
    EXPECT_FALSE(DnsNameText(b.data(), b.size(), 298, &text));
    b[140] = 0x80;
    EXPECT_FALSE(DnsNameText(b.data(), b.size(), 140, &text));
    EXPECT_TRUE(DnsNameText(b.data(), b.size(), 0, &text));
    EXPECT_EQ(text, ".");
}

TEST(DnsNameTextTest, LongChainOverTheNameLimitFails) {
    // Labels of 63 bytes chained by pointers: each hop stays in bounds, the total does not.
    Bytes b;
    for (int i = 0; i < 5; ++i) {
        // Each link takes 1 + 63 + 2 = 66 bytes, so links start at 0, 66, 132, 198 and 264, and
        // the last pointer reaches the closing zero at 330. Offsets above 255 need the pointer's
        // high bits.
        size_t next = b.size() + 66;
        b.push_back(63);
        b.insert(b.end(), 63, 'a');
        b.push_back(static_cast<uint8_t>(0xC0 | (next >> 8)));
        b.push_back(static_cast<uint8_t>(next & 0xff));
    }
    b.push_back(0);
    std::string text;
    // Five labels take 5 * 64 + 1 = 321 bytes, over the limit of 255. Starting at 132 leaves
    // three, 193 bytes, whose text is 3 * 63 characters and two dots.
    EXPECT_FALSE(DnsNameText(b.data(), b.size(), 0, &text));
    EXPECT_TRUE(DnsNameText(b.data(), b.size(), 66 * 2, &text));
    EXPECT_EQ(text.size(), 63u * 3 + 2);
}

}  // namespace

// test-label: threads
// The ICMP reply reader on crafted packets, and both socket kinds on a lab line.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/net_lab.h"
#include "testlib/icmp_reply.h"
#include "testlib/icmp_socket.h"

namespace {

using namespace Trevanta;

uint32_t Addr(const char* text) { return inet_addr(text); }

std::vector<uint8_t> IpHeader(int words, int protocol, const char* src, const char* dst) {
    std::vector<uint8_t> h(static_cast<size_t>(words) * 4, 0);
    h[0] = static_cast<uint8_t>(0x40 | words);
    h[9] = static_cast<uint8_t>(protocol);
    uint32_t s = Addr(src), d = Addr(dst);
    memcpy(&h[12], &s, 4);
    memcpy(&h[16], &d, 4);
    return h;
}

std::vector<uint8_t> Echo(int type, uint16_t id, uint16_t seq) {
    std::vector<uint8_t> e(8, 0);
    e[0] = static_cast<uint8_t>(type);
    memcpy(&e[4], &id, 2);
    memcpy(&e[6], &seq, 2);
    return e;
}

std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An ICMP error from `from` quoting an echo request `id`/`seq` sent to `to`.
std::vector<uint8_t> Error(int type, const char* from, const char* to, uint16_t id, uint16_t seq, int innerWords = 5) {
    std::vector<uint8_t> icmp(8, 0);
    icmp[0] = static_cast<uint8_t>(type);
    return Cat({IpHeader(5, IPPROTO_ICMP, from, "198.18.0.1"), icmp,
                IpHeader(innerWords, IPPROTO_ICMP, "198.18.0.1", to), Echo(8, id, seq)});
}

struct RawCase {
    const char* what;
    std::vector<uint8_t> packet;
    bool read;
    int type;
    uint16_t sequence;
};

// Every field is read only inside the packet; non-replies are refused.
TEST(IcmpReply, RawPacketsTable) {
    auto reply = Cat({IpHeader(5, IPPROTO_ICMP, "198.18.1.2", "198.18.0.1"), Echo(0, 77, 5)});
    auto withOptions = Cat({IpHeader(15, IPPROTO_ICMP, "198.18.1.2", "198.18.0.1"), Echo(0, 77, 6)});
    auto badLength = reply;
    badLength[0] = 0x44;  // header of 16 bytes
    auto pastEnd = Cat({IpHeader(5, IPPROTO_ICMP, "198.18.1.2", "198.18.0.1"), Echo(0, 77, 5)});
    pastEnd[0] = 0x4f;  // 60-byte header in a 28-byte packet
    auto unreachable = Error(3, "198.18.0.2", "198.18.1.2", 77, 9);
    auto shortQuote = unreachable;
    shortQuote.resize(shortQuote.size() - 1);
    auto innerPastEnd = Error(11, "198.18.0.2", "198.18.1.2", 77, 9);
    innerPastEnd[28] = 0x4f;
    auto quotesUdp = Error(3, "198.18.0.2", "198.18.1.2", 77, 9);
    quotesUdp[28 + 9] = IPPROTO_UDP;
    auto ipv6 = reply;
    ipv6[0] = 0x65;
    std::vector<RawCase> cases{
        {"echo reply", reply, true, 0, 5},
        {"reply after IP options", withOptions, true, 0, 6},
        {"header length under 20", badLength, false, 0, 0},
        {"header length past the packet", pastEnd, false, 0, 0},
        {"unreachable quoting our request", unreachable, true, 3, 9},
        {"time exceeded, inner header 60", Error(11, "198.18.0.2", "198.18.1.2", 77, 10, 15), true, 11, 10},
        {"quote one byte short", shortQuote, false, 0, 0},
        {"inner header past the packet", innerPastEnd, false, 0, 0},
        {"error quoting a UDP datagram", quotesUdp, false, 0, 0},
        {"error quoting an echo reply", Cat({IpHeader(5, 1, "198.18.0.2", "198.18.0.1"), std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0},
                                             IpHeader(5, 1, "198.18.0.1", "198.18.1.2"), Echo(0, 77, 9)}),
         false, 0, 0},
        {"our own echo request", Cat({IpHeader(5, 1, "198.18.0.1", "198.18.1.2"), Echo(8, 77, 1)}), false, 0, 0},
        {"not IPv4", ipv6, false, 0, 0},
        {"seven ICMP bytes", std::vector<uint8_t>(reply.begin(), reply.end() - 1), false, 0, 0},
        {"empty", {}, false, 0, 0},
    };
    for (auto const& c : cases) {
        IcmpEvent e;
        bool read = ReadRawIcmp(c.packet.data(), c.packet.size(), &e);
        EXPECT_EQ(read, c.read) << c.what;
        if (!read || !c.read) continue;
        EXPECT_EQ(e.type, c.type) << c.what;
        EXPECT_EQ(e.sequence, c.sequence) << c.what;
        EXPECT_EQ(e.identifier, 77) << c.what;
    }
    IcmpEvent e;
    ASSERT_TRUE(ReadRawIcmp(unreachable.data(), unreachable.size(), &e));
    EXPECT_EQ(e.source, Addr("198.18.0.2"));
    EXPECT_EQ(e.destination, Addr("198.18.1.2"));
}

// Replies match on identifier and the target as source; errors on the quoted identifier and
// destination: another program's ping or another target never credits a probe.
TEST(IcmpReply, MatchingNeedsIdentifierAndTarget) {
    uint32_t target = Addr("198.18.1.2");
    IcmpEvent reply{0, 0, target, target, 77, 1, 0};
    EXPECT_TRUE(IcmpEventMatches(reply, 77, target));
    EXPECT_FALSE(IcmpEventMatches(reply, 78, target));
    IcmpEvent otherSource = reply;
    otherSource.source = otherSource.destination = Addr("198.18.0.2");
    EXPECT_FALSE(IcmpEventMatches(otherSource, 77, target));
    IcmpEvent error{3, 1, Addr("198.18.0.2"), target, 77, 1, 0};
    EXPECT_TRUE(IcmpEventMatches(error, 77, target));
    error.destination = Addr("198.18.9.9");
    EXPECT_FALSE(IcmpEventMatches(error, 77, target));
}

// The error queue's form: type and code from the kernel, the quote must be an echo request.
TEST(IcmpReply, QueuedErrors) {
    auto quote = Echo(8, 0x1234, 3);
    IcmpEvent e;
    ASSERT_TRUE(ReadQueuedIcmpError(11, 0, Addr("198.18.0.2"), Addr("198.18.1.2"), quote.data(), quote.size(), &e));
    EXPECT_EQ(e.type, 11);
    EXPECT_EQ(e.sequence, 3);
    EXPECT_EQ(e.identifier, 0x1234);
    EXPECT_EQ(e.source, Addr("198.18.0.2"));
    EXPECT_FALSE(ReadQueuedIcmpError(11, 0, 0, 0, quote.data(), 7, &e));
    auto replyQuote = Echo(0, 1, 1);
    EXPECT_FALSE(ReadQueuedIcmpError(3, 0, 0, 0, replyQuote.data(), replyQuote.size(), &e));
    EXPECT_FALSE(ReadQueuedIcmpError(0, 0, 0, 0, quote.data(), quote.size(), &e));
}

// Internet checksum of RFC 1071's example words, and a request that carries its own checksum
// sums to zero.
TEST(IcmpReply, ChecksumAndRequest) {
    const uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    uint16_t sum = checksum(words, sizeof words);
    uint8_t bytes[2];
    memcpy(bytes, &sum, 2);
    EXPECT_EQ(bytes[0] << 8 | bytes[1], 0x220d) << std::hex << sum;
    auto request = fill_icmp_data(0x4242, "Ping test from Trevanta", 8);
    ASSERT_EQ(request.size(), 20u);
    EXPECT_EQ(std::string(request.begin() + 12, request.end()), "Ping tes");
    auto route = fill_icmp_data(1, nullptr, 4);
    EXPECT_EQ(route[12], 69);
    EXPECT_EQ(route[15], 69);
    uint8_t odd[] = {0xab};
    EXPECT_EQ(checksum(odd, 1), static_cast<uint16_t>(~0x00ab));
}

#define REQUIRE_LAB()                                          \
    std::string why;                                           \
    if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;     \
    QVTest::NetLab lab;                                        \
    QVTest::LabLine line;                                      \
    ASSERT_TRUE(QVTest::BuildLine(lab, 1, &line)) << lab.Error()

struct Seen {
    std::vector<IcmpEvent> events;
};

// One echo to the target and one past an unreachable route; what the reader hands up.
Seen ProbeLine(QVTest::NetLab& lab, const QVTest::LabLine& line, bool dropRaw, IcmpSocketKind* kind) {
    Seen seen;
    lab.InNamespace(line.agent, [&] {
        if (dropRaw) QVTest::DropRawSocketCapability();
        IcmpSocket s;
        std::string why;
        if (!OpenIcmpSocket(&s, &why)) return;
        *kind = s.kind;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        auto request = fill_icmp_data(s.identifier, "Ping test from Trevanta", 56);
        for (const char* target : {line.targetAddress.c_str(), "198.18.200.1"}) {
            to.sin_addr.s_addr = inet_addr(target);
            int64_t sent = 0;
            send_ping(s, to, request, 7, &sent);
            ReadIcmpEvents(s, 1000, [&](const IcmpEvent& e) {
                if (IcmpEventMatches(e, s.identifier, to.sin_addr.s_addr)) seen.events.push_back(e);
            });
        }
        CloseIcmpSocket(&s);
    });
    return seen;
}

void CheckProbeEvents(const Seen& seen, const QVTest::LabLine& line) {
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0].type, 0);
    EXPECT_EQ(seen.events[0].sequence, 7);
    EXPECT_EQ(seen.events[0].source, inet_addr(line.targetAddress.c_str()));
    EXPECT_GT(seen.events[0].arrivalUs, 0);
    EXPECT_EQ(seen.events[1].type, 3);
    EXPECT_EQ(seen.events[1].sequence, 7);
    EXPECT_EQ(seen.events[1].source, inet_addr(line.hops[0].c_str()));  // the router said so
    EXPECT_EQ(seen.events[1].destination, inet_addr("198.18.200.1"));
}

// The raw path: an echo reply from the target and an unreachable error from the router.
TEST(IcmpReply, RawSocketOnLabLine) {
    REQUIRE_LAB();
    ASSERT_TRUE(lab.AddRoute(line.routers[0], {"unreachable", "198.18.200.0/24"})) << lab.Error();
    ASSERT_TRUE(lab.AddRoute(line.agent, {"198.18.200.0/24", "via", line.hops[0]})) << lab.Error();
    IcmpSocketKind kind = IcmpSocketKind::kNone;
    Seen seen = ProbeLine(lab, line, false, &kind);
    ASSERT_EQ(kind, IcmpSocketKind::kRaw) << "the tests run as root here";
    CheckProbeEvents(seen, line);
}

// The datagram path (no CAP_NET_RAW): the same two events, the error from the error queue.
TEST(IcmpReply, DatagramSocketOnLabLine) {
    REQUIRE_LAB();
    ASSERT_TRUE(lab.AddRoute(line.routers[0], {"unreachable", "198.18.200.0/24"})) << lab.Error();
    ASSERT_TRUE(lab.AddRoute(line.agent, {"198.18.200.0/24", "via", line.hops[0]})) << lab.Error();
    // A new namespace refuses datagram ICMP sockets even to root, until the range admits us.
    IcmpSocketKind kind = IcmpSocketKind::kNone;
    ProbeLine(lab, line, true, &kind);
    EXPECT_EQ(kind, IcmpSocketKind::kNone);
    ASSERT_TRUE(lab.AllowPingGroup(line.agent)) << lab.Error();
    Seen seen = ProbeLine(lab, line, true, &kind);
    ASSERT_EQ(kind, IcmpSocketKind::kDatagram);
    CheckProbeEvents(seen, line);
}

// Live raw runs never share an identifier; a closed run's identifier is free again.
TEST(IcmpReply, RawIdentifiersAreDistinct) {
    std::vector<IcmpSocket> sockets(64);
    std::string why;
    std::vector<uint16_t> ids;
    for (auto& s : sockets) {
        if (!OpenIcmpSocket(&s, &why)) GTEST_SKIP() << why;
        if (s.kind != IcmpSocketKind::kRaw) GTEST_SKIP() << "no raw sockets here";
        ids.push_back(s.identifier);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    for (auto& s : sockets) CloseIcmpSocket(&s);
    EXPECT_EQ(sockets[0].fd, -1);
}

}  // namespace

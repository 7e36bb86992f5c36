// test-label: threads
// The UDP capacity server over loopback: information, a paced downstream stream, an upstream
// collection with its results page, refusals, and stop with streams running.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/satellite_threads.h"
#include "testlib/test_errors.h"
#include "testlib/udp_capacity_server.h"
#include "testlib/udp_capacity_wire.h"

using namespace Trevanta;

namespace {

// A client socket on 127.0.0.1 talking to the server's port.
class Client {
public:
    // `sourcePort` 0 takes any; `tokenSeed` makes the token (a new client run draws a new one).
    explicit Client(int port, uint16_t sourcePort = 0, uint8_t tokenSeed = 1) : port_(port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Asks for a large receive buffer, so that packets arriving faster than the test reads
        // them wait in the kernel instead of being dropped and counted as missing.
        int size = 4 * 1024 * 1024;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(sourcePort);
        // Binding even when the port is 0 fixes the source port now, so SourcePort() can report it
        // before anything is sent.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Seed 1 gives the bytes 1 to 8 and seed 101 gives 101 to 108, so two clients with these
        // seeds differ in every byte of the token.
        for (int i = 0; i < 8; ++i) token_.bytes[i] = static_cast<uint8_t>(i + tokenSeed);
    }
    // Closing frees the source port, which the reused port test needs before it binds the same
    // number again.
    ~Client() { close(fd_); }
    void Send(const std::vector<uint8_t>& packet) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port_));
        sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram within `ms`; empty on time-out.
    std::vector<uint8_t> Receive(int ms = 3000) {
        pollfd p{fd_, POLLIN, 0};
        // A time-out and a poll error both come back as an empty vector; callers take either as no
        // answer.
        if (poll(&p, 1, ms) != 1) return {};
        std::vector<uint8_t> b(2000);
        ssize_t n = recv(fd_, b.data(), b.size(), 0);
        // A failed recv returns -1, which must not reach resize as a huge unsigned size. A
        // datagram of no bytes looks the same as a time-out.
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    const CapToken& Token() const { return token_; }
    uint16_t SourcePort() const {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        // Asks the kernel for the bound port, since with a source port of 0 only the kernel knows
        // which one it picked.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }

private:
    int fd_ = -1;
    int port_;
    CapToken token_;
};

// The type is the first two bytes, high byte first. A packet too short to hold one, such as the
// empty result of a time-out, gives 0, so a type check fails cleanly instead of reading past the
// end.
uint16_t TypeOf(const std::vector<uint8_t>& p) { return p.size() >= 2 ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0; }

// Reads four bytes, high byte first, with no length check: the caller must already know that the
// packet holds at least `at` + 4 bytes. The casts come before the shifts so that a top byte of 128
// or more does not shift into the sign bit of an int.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

CapStreamRequest Stream(uint32_t size, uint32_t pps, uint32_t total, bool results = false) {
    CapStreamRequest q;
    memcpy(q.serverId, "0123456789abcdef0123", 20);
    q.packetSize = size;
    // The 16-bit rate saturates instead of wrapping: 70000 is sent here as 65535, while `pps`
    // below carries the full value.
    q.pps16 = static_cast<uint16_t>(pps > 65535 ? 65535 : pps);
    q.totalPackets = total;
    q.pps = pps;
    q.withResults = results ? 1 : 0;
    return q;
}

class UdpCapServer : public testing::Test {
protected:
    void SetUp() override {
        OpenAuditLog(1 << 20);
        // The limits are set without a server handle and outlive any one server, so they are reset
        // both before and after each test.
        UdpCapSetLimits(0, 0, 0);
        // Port 0 lets the system choose a free port, which is then read back for the clients to
        // use.
        ASSERT_EQ(UdpCapServerStart(&handle_, 0, 0), kTestOk);
        ASSERT_EQ(UdpCapServerGetPort(handle_, &port_), kTestOk);
    }
    void TearDown() override {
        EXPECT_EQ(UdpCapServerStop(handle_), kTestOk);
        // Read straight after the stop with no wait, so the stop itself must have ended the stream
        // threads before returning.
        EXPECT_EQ(SatServerThreadsRunning(), 0);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        UdpCapSetLimits(0, 0, 0);
    }
    TestHandle handle_ = nullptr;
    int port_ = 0;
};

TEST_F(UdpCapServer, InformationCarriesTheLimits) {
    // The 0 in the middle asks for the default, which the word at offset 30 must then show; the
    // other two limits must come back as given.
    UdpCapSetLimits(5000, 0, 1000000);
    Client client(port_);
    client.Send(EncodeCapInfoRequest(client.Token()));
    const std::vector<uint8_t> info = client.Receive();
    // The first 10 bytes are the 2-byte type and the 8-byte token, so the address text starts at
    // 10 and the limits at 30.
    ASSERT_EQ(info.size(), 10u + 20 + 8 + 8 + 4);
    EXPECT_EQ(TypeOf(info), kCapInfo);
    EXPECT_EQ(memcmp(info.data() + 2, client.Token().bytes, 8), 0);
    EXPECT_EQ(std::string(info.begin() + 10, info.begin() + 18), "7f000001");  // the client's address
    EXPECT_EQ(Word(info, 30), kDefaultCapMaxBytesPerTest);
    EXPECT_EQ(Word(info, 34), 0u);
    EXPECT_EQ(Word(info, 38), 1000000u);
    EXPECT_EQ(Word(info, 46), 5000u);
    EXPECT_EQ(UdpCapGetMaxPPS(), 5000u);
}

TEST_F(UdpCapServer, DownstreamSendsEveryPacketInOrder) {
    Client client(port_);
    client.Send(EncodeCapStreamRequest(client.Token(), false, Stream(300, 2000, 400)));
    uint32_t next = 0;
    // 400 packets at 2000 a second take about 200 ms, so 500 ms of silence means the stream is
    // over. Comparing each index with `next` makes a lost, repeated or swapped packet fail.
    for (std::vector<uint8_t> p = client.Receive(); !p.empty(); p = client.Receive(500)) {
        ASSERT_EQ(TypeOf(p), kCapDownstreamData);
        ASSERT_EQ(p.size(), 300u);
        EXPECT_EQ(Word(p, 10), next);
        ++next;
    }
    EXPECT_EQ(next, 400u);
}

TEST_F(UdpCapServer, RefusedStreamsAnswer4096) {
    // In turn: a rate of 0, a packet size of 1501, and a total of 1000 × 100001 = 100001000 bytes,
    // one packet past 100000000.
    const CapStreamRequest refused[] = {Stream(300, 0, 100), Stream(1501, 100, 100), Stream(1000, 10000, 100001)};
    Client client(port_);
    for (const CapStreamRequest& q : refused) {
        for (bool upstream : {false, true}) {
            client.Send(EncodeCapStreamRequest(client.Token(), upstream, q));
            const std::vector<uint8_t> p = client.Receive();
            ASSERT_EQ(p.size(), 14u);
            EXPECT_EQ(TypeOf(p), kCapError);
            EXPECT_EQ(Word(p, 10), kCapRefused);
        }
    }
    // Read right after the last answer: a refused request must leave no stream thread behind.
    EXPECT_EQ(SatServerThreadsRunning(), 0);
}

// 100 packets announced, 90 sent: the page reports 10.00 % loss, the bytes, and per millisecond
// entries that add up to the bytes.
TEST_F(UdpCapServer, UpstreamResultsPage) {
    Client client(port_);
    const CapStreamRequest q = Stream(200, 1000, 100, true);
    client.Send(EncodeCapStreamRequest(client.Token(), true, q));
    std::vector<uint8_t> ready = client.Receive();
    ASSERT_EQ(TypeOf(ready), kCapUpstreamReady);
    ASSERT_EQ(ready.size(), 18u);
    // The id is 64 bits, high word first, following the 10-byte header.
    const uint64_t uploadId = static_cast<uint64_t>(Word(ready, 10)) << 32 | Word(ready, 14);
    EXPECT_NE(uploadId, 0u);
    // A repeated begin gets the same id.
    client.Send(EncodeCapStreamRequest(client.Token(), true, q));
    ready = client.Receive();
    EXPECT_EQ(static_cast<uint64_t>(Word(ready, 10)) << 32 | Word(ready, 14), uploadId);

    CapUpstreamData data;
    memcpy(data.serverId, q.serverId, 20);
    data.uploadId = uploadId;
    data.magic = kCapUpstreamMagic;
    for (uint32_t i = 0; i < 100; ++i) {
        // Skips 3, 13 and so on up to 93, ten packets in all. Index 99 is still sent, so every gap
        // lies inside the stream.
        if (i % 10 == 3) continue;
        data.index = i;
        client.Send(EncodeCapUpstreamData(client.Token(), data, 200));
        // A 1 ms pause after packets 0, 20, 40, 60 and 80 breaks up the burst.
        if (i % 20 == 0) usleep(1000);
    }
    // Another id's data goes nowhere.
    data.uploadId = uploadId + 1;
    client.Send(EncodeCapUpstreamData(client.Token(), data, 200));
    usleep(50000);
    CapResultsRequest request;
    memcpy(request.serverId, q.serverId, 20);
    request.uploadId = uploadId;
    request.page = 0;
    client.Send(EncodeCapResultsRequest(client.Token(), request));
    const std::vector<uint8_t> reply = client.Receive();
    ASSERT_EQ(TypeOf(reply), kCapResultsPage);
    CapResultsPage page;
    ASSERT_TRUE(DecodeCapResultsPage(reply.data(), static_cast<int>(reply.size()), &page));
    // Loss is in hundredths of a percent: 10 missing of 100 gives 10 × 10000 / 100 = 1000.
    EXPECT_EQ(page.loss, 1000);
    EXPECT_EQ(page.bytes, 90u * 200);
    EXPECT_EQ(page.pages, 1);
    long long sum = 0;
    for (const auto& e : page.entries) sum += e.second;
    EXPECT_EQ(sum, 90 * 200);
}

uint64_t UploadIdOf(const std::vector<uint8_t>& ready) {
    // 0 can stand for no id, because the upstream test above expects a real one to be nonzero.
    return ready.size() >= 18 ? static_cast<uint64_t>(Word(ready, 10)) << 32 | Word(ready, 14) : 0;
}

// A new run from the same source port (its socket closed and the port bound again) while the
// old run's collection still lives: the new token gets its own collection, ready answer and
// results; nothing of its stream goes to the old one.
TEST_F(UdpCapServer, ANewTokenOnAReusedSourcePortGetsItsOwnUpstream) {
    const CapStreamRequest q = Stream(200, 1000, 20, true);
    uint16_t sourcePort = 0;
    uint64_t oldId = 0;
    {
        // The old client announces 20 packets and sends none, so its collection is still waiting
        // when the scope closes the socket.
        Client old(port_, 0, 1);
        sourcePort = old.SourcePort();
        old.Send(EncodeCapStreamRequest(old.Token(), true, q));
        const std::vector<uint8_t> ready = old.Receive();
        ASSERT_EQ(TypeOf(ready), kCapUpstreamReady);
        oldId = UploadIdOf(ready);
    }
    Client client(port_, sourcePort, 101);
    // Establishes that the port was really taken over; on another port the case under test would
    // not arise.
    ASSERT_EQ(client.SourcePort(), sourcePort);
    client.Send(EncodeCapStreamRequest(client.Token(), true, q));
    const std::vector<uint8_t> ready = client.Receive();
    ASSERT_EQ(TypeOf(ready), kCapUpstreamReady);
    EXPECT_EQ(memcmp(ready.data() + 2, client.Token().bytes, 8), 0) << "answered under the old run's token";
    const uint64_t uploadId = UploadIdOf(ready);
    EXPECT_NE(uploadId, oldId);
    // The new run's own repeated begin still finds its own collection.
    client.Send(EncodeCapStreamRequest(client.Token(), true, q));
    EXPECT_EQ(UploadIdOf(client.Receive()), uploadId);
    // One thread for the old collection and one for the new: the repeated begin started no third.
    EXPECT_EQ(SatServerThreadsRunning(), 2);

    CapUpstreamData data;
    memcpy(data.serverId, q.serverId, 20);
    data.uploadId = uploadId;
    data.magic = kCapUpstreamMagic;
    for (uint32_t i = 0; i < 20; ++i) {
        data.index = i;
        client.Send(EncodeCapUpstreamData(client.Token(), data, 200));
    }
    CapResultsRequest request;
    memcpy(request.serverId, q.serverId, 20);
    request.uploadId = uploadId;
    request.page = 0;
    CapResultsPage page;
    // The data and the request travel the same queue, in order: the page counts every packet.
    client.Send(EncodeCapResultsRequest(client.Token(), request));
    const std::vector<uint8_t> reply = client.Receive();
    ASSERT_EQ(TypeOf(reply), kCapResultsPage);
    EXPECT_EQ(memcmp(reply.data() + 2, client.Token().bytes, 8), 0);
    ASSERT_TRUE(DecodeCapResultsPage(reply.data(), static_cast<int>(reply.size()), &page));
    // All 20 packets count, 4000 bytes with no loss; any that went to the old collection would be
    // missing here.
    EXPECT_EQ(page.bytes, 20u * 200);
    EXPECT_EQ(page.loss, 0);
}

// Stop ends streams still running (a 100 s downstream and an upstream waiting for data).
TEST_F(UdpCapServer, StopEndsRunningStreams) {
    Client down(port_);
    Client up(port_);
    // 1000 packets at 10 a second would run for 100 s, far longer than the test.
    down.Send(EncodeCapStreamRequest(down.Token(), false, Stream(100, 10, 1000)));
    up.Send(EncodeCapStreamRequest(up.Token(), true, Stream(100, 100, 1000)));
    // Waiting for an answer on each socket proves that both streams have started before the
    // threads are counted. The stop under test is the one in TearDown.
    ASSERT_FALSE(down.Receive().empty());
    ASSERT_EQ(TypeOf(up.Receive()), kCapUpstreamReady);
    EXPECT_EQ(SatServerThreadsRunning(), 2);
}

TEST(UdpCapServerPorts, KeptOnItsPortReplacedOnAnother) {
    TestHandle first = nullptr;
    ASSERT_EQ(UdpCapServerStart(&first, 0, 0), kTestOk);
    int port = 0;
    ASSERT_EQ(UdpCapServerGetPort(first, &port), kTestOk);
    TestHandle same = nullptr;
    ASSERT_EQ(UdpCapServerStart(&same, port, 0), kTestOk);
    EXPECT_EQ(same, first);
    TestHandle other = nullptr;
    // Port 0 does not match the running server's port, so a new server replaces it and the old
    // handle goes dead, as the two kInvalidHandle checks show.
    ASSERT_EQ(UdpCapServerStart(&other, 0, 0), kTestOk);
    EXPECT_NE(other, first);
    EXPECT_EQ(UdpCapServerGetPort(first, &port), kInvalidHandle);
    EXPECT_EQ(UdpCapServerStop(first), kInvalidHandle);
    EXPECT_EQ(UdpCapServerStop(other), kTestOk);
    TestHandle bad = nullptr;
    // 65536 is the first value beyond a 16-bit port; cut to 16 bits it would become 0, which means
    // any port.
    EXPECT_EQ(UdpCapServerStart(&bad, 65536, 0), kBadParameter);
    EXPECT_TRUE(WaitForLibraryThreads(10000));
}

}  // namespace

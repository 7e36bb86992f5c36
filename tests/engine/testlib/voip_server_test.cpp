// test-label: threads
// The VoIP data servers against a plain UDP client: sessions started and refused, report pages,
// the downstream's pacing, indexes and DSCP mark, a repeated start, and the start and stop
// calls' handles.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "library_fixture.h"
#include "support/held_port.h"
#include "support/test_clocks.h"
#include "testlib/library_threads.h"
#include "testlib/sockets.h"
#include "testlib/voip_datagrams.h"
#include "testlib/sip_server.h"
#include "testlib/test_errors.h"
#include "testlib/voip_server.h"
#include "testlib/voip_serving.h"

using namespace Trevanta;

namespace {

constexpr uint64_t kSession = 0xABCDEF0123456789ull;

// A loopback UDP client that also reads each datagram's TOS byte.
class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(static_cast<uint16_t>(port));
    }
    ~Client() { close(fd_); }
    void Send(const std::vector<uint8_t>& bytes) {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    }
    // The next datagram within `ms` (real time), or false.
    bool Read(VoipDatagram* d, int ms = 2000, int* tos = nullptr, int* length = nullptr) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        uint8_t buffer[1500];
        iovec io{buffer, sizeof(buffer)};
        alignas(cmsghdr) char control[64];
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(fd_, &m, 0);
        if (n <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (tos && c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) *tos = *CMSG_DATA(c);
        if (length) *length = static_cast<int>(n);
        return ReadVoipAgentDatagram(buffer, static_cast<int>(n), d);
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

class VoipServerTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        SetLocalEndpoint("127.0.0.1");
        ASSERT_EQ(VoIPServerStart(true, &up_, 0, -1), 0);
        ASSERT_EQ(VoIPServerStart(false, &down_, 0, -1), 0);
    }
    void TearDown() override {
        VoIPServerStop(&up_);
        VoIPServerStop(&down_);
        // A stopped server's threads are past their work; let them finish leaving too.
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
    }
    std::shared_ptr<VoipServer> up_, down_;
};

TEST_F(VoipServerTest, UpstreamPages) {
    Client c(VoipServerPort(*up_));
    c.Send(WriteVoipStartUpload(kSession, 600, 8, 8));
    VoipDatagram d;
    ASSERT_TRUE(c.Read(&d));
    EXPECT_EQ(d.type, kVoipUploadStarted);
    EXPECT_EQ(d.session, kSession);
    for (uint32_t i : {0u, 1u, 2u, 599u, 600u, 70000u}) c.Send(WriteVoipUpPacket(kSession, i, 8, nullptr));
    c.Send(WriteVoipUpPacket(kSession + 1, 3, 8, nullptr));  // another session's packet
    // No wait needed: the listener dates voice packets itself, in the order they came, before it
    // passes the page request that follows them to the session.
    struct Page {
        uint32_t page;
        size_t count;
    } pages[] = {{0, 256}, {2, 88}, {3, 0}, {0x01000000, 0}};  // the last one's offset needs 64 bits
    for (const Page& p : pages) {
        c.Send(WriteVoipPageRequest(kSession, p.page));
        ASSERT_TRUE(c.Read(&d)) << p.page;
        EXPECT_EQ(d.type, kVoipPage);
        EXPECT_EQ(d.page, p.page);
        EXPECT_EQ(d.times.size(), p.count) << p.page;
        if (p.page == 0) {
            EXPECT_GE(d.times[0], 1);
            EXPECT_GE(d.times[2], 1);
            EXPECT_EQ(d.times[3], -1);
        }
        if (p.page == 2) {
            EXPECT_GE(d.times[87], 1);  // packet 599
        }
    }
    // A repeated start is answered again, not started twice.
    c.Send(WriteVoipStartUpload(kSession, 600, 8, 8));
    ASSERT_TRUE(c.Read(&d));
    EXPECT_EQ(d.type, kVoipUploadStarted);
    EXPECT_EQ(VoipServerSessionsStarted(*up_), 1);
}

// On a clock 1000 times real time, the kernel's arrival stamp moved onto the clock can land up
// to a real millisecond, a whole second of the clock, before the clock's own reading of the
// session's start; voice packets sent at once after the start are still dated at or after it.
class VoipServerFastTest : public VoipServerTest {
protected:
    QVTest::ScaledClock fast_{1000};  // outlives the tear-down, which waits for the server's threads
};

TEST_F(VoipServerFastTest, VoicePacketsRightAfterTheStartAreNeverDatedBeforeIt) {
    QVTest::ScopedClock scoped(fast_);
    Client c(VoipServerPort(*up_));
    c.Send(WriteVoipStartUpload(kSession, 100, 600, 8));  // 600 s of the clock: 0.6 s real
    VoipDatagram d;
    ASSERT_TRUE(c.Read(&d));
    ASSERT_EQ(d.type, kVoipUploadStarted);
    for (uint32_t i = 0; i < 100; ++i) c.Send(WriteVoipUpPacket(kSession, i, 8, nullptr));
    c.Send(WriteVoipPageRequest(kSession, 0));
    ASSERT_TRUE(c.Read(&d));
    ASSERT_EQ(d.type, kVoipPage);
    ASSERT_EQ(d.times.size(), 100u);
    for (size_t i = 0; i < d.times.size(); ++i) {
        EXPECT_GE(d.times[i], 1) << i;
        EXPECT_LT(d.times[i], 600000) << i;
    }
}

TEST_F(VoipServerTest, RefusedStarts) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool up;
    } cases[] = {
        {WriteVoipStartUpload(kSession, 10001, 10, 8), true},          // more than the agent may ask
        {WriteVoipStartUpload(kSession, 100, 10, 1469), true},         // past the largest packet
        {WriteVoipStartUpload(kSession, 100, 0xFFFFFFFF, 8), true},    // a window past 32 bits of ms
        {WriteVoipStartDownload(kSession, 8, 10, 0, 0), false},        // no rate
        {WriteVoipStartDownload(kSession, 8, 10, 1001, 0), false},     // 10010 packets
        {WriteVoipStartDownload(kSession, 2000, 1, 50, 0), false},
        {WriteVoipPageRequest(kSession, 0), true},                     // not a start
        {WriteVoipStartDownload(kSession, 8, 1, 50, 0), true},         // the other server's start
    };
    for (const Case& k : cases) {
        Client c(VoipServerPort(k.up ? *up_ : *down_));
        c.Send(k.bytes);
        VoipDatagram d;
        EXPECT_FALSE(c.Read(&d, 200));
    }
    EXPECT_EQ(VoipServerSessionsStarted(*up_) + VoipServerSessionsStarted(*down_), 0);
}

// A port is free again once nothing listens on it.
bool UdpPortFree(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    close(fd);
    return bound;
}

TEST_F(VoipServerTest, HandlesKeepTheSamePortAndMoveToAnother) {
    std::shared_ptr<VoipServer> before = up_;
    const int port = VoipServerPort(*up_);
    ASSERT_EQ(VoIPServerStart(true, &up_, port, -1), 0);
    EXPECT_EQ(up_.get(), before.get());  // the same port: the running server is kept
    ASSERT_EQ(VoIPServerStart(true, &up_, 0, -1), 0);
    EXPECT_NE(up_.get(), before.get());  // another port: the old one stopped first
    EXPECT_TRUE(UdpPortFree(port));
    before.reset();

    std::shared_ptr<VoipServer> none;
    EXPECT_EQ(VoIPServerStop(&none), kInvalidHandle);
    EXPECT_EQ(VoIPServerStop(nullptr), kInvalidHandle);
    EXPECT_EQ(VoIPServerStart(true, nullptr, 0, -1), kInvalidHandle);

    std::shared_ptr<SipServer> sip;
    ASSERT_EQ(SIPServerStart(&sip, 0, -1), 0);
    SipServer* first = sip.get();
    ASSERT_EQ(SIPServerStart(&sip, SipServerPort(*sip), -1), 0);
    EXPECT_EQ(sip.get(), first);
    EXPECT_EQ(SIPServerStop(&sip), 0);
    EXPECT_EQ(sip, nullptr);
    EXPECT_EQ(SIPServerStop(&sip), kInvalidHandle);
}

TEST_F(VoipServerTest, DownstreamStreamWithDscp) {
    Client c(VoipServerPort(*down_));
    c.Send(WriteVoipStartDownload(kSession, 30, 1, 50, 46));
    VoipDatagram d;
    int tos = -1;
    ASSERT_TRUE(c.Read(&d, 2000, &tos));
    EXPECT_EQ(d.type, kVoipDownloadStarted);
    c.Send(WriteVoipStartDownload(kSession, 30, 1, 50, 46));  // queued, not started again
    std::vector<uint32_t> sendMs;
    int length = 0;
    // The 50 packets, each awaited for as long as a busy machine may hold the server back; then a
    // short wait shows that the second start sent no more.
    while (c.Read(&d, sendMs.size() < 50 ? 5000 : 500, &tos, &length)) {
        ASSERT_EQ(d.type, kVoipVoicePacket);
        ASSERT_EQ(d.index, sendMs.size());
        EXPECT_EQ(tos, 46 << 2);
        EXPECT_EQ(length, 30);
        sendMs.push_back(d.sendMs);
    }
    ASSERT_EQ(sendMs.size(), 50u);
    EXPECT_GE(sendMs[49], 980u);  // paced: packet i leaves i x 20 ms after the start
    for (size_t i = 1; i < sendMs.size(); ++i) EXPECT_GE(sendMs[i], sendMs[i - 1]);
    EXPECT_EQ(VoipServerSessionsStarted(*down_), 1);
}

}  // namespace

namespace {

TEST_F(VoipServerTest, ServingGateOpensKeepsAndClosesListeners) {
    // The SIP listener shares its held port (SO_REUSEADDR); a datagram port is given up just
    // before its server binds it.
    QVTest::HeldPort const sip(SOCK_STREAM);
    QVTest::HeldPort down(SOCK_DGRAM), up(SOCK_DGRAM), movedUp(SOCK_DGRAM);
    ServerRecord config;
    config.satellite.sipPort = sip.Port();
    config.satellite.voipPort = down.Port();
    config.satellite.voipUploadPort = up.Port();
    CheckVoIPTestServerSockets(config, false, false);  // serving not allowed: nothing opens
    EXPECT_EQ(ServingSipPort(), 0);
    down.Release();
    up.Release();
    CheckVoIPTestServerSockets(config, true, false);
    EXPECT_EQ(ServingSipPort(), config.satellite.sipPort);
    EXPECT_EQ(ServingVoipPort(false), config.satellite.voipPort);
    EXPECT_EQ(ServingVoipPort(true), config.satellite.voipUploadPort);
    Client c(config.satellite.voipUploadPort);
    c.Send(WriteVoipStartUpload(kSession, 10, 1, 8));
    VoipDatagram d;
    EXPECT_TRUE(c.Read(&d));  // it serves
    CheckVoIPTestServerSockets(config, true, false);  // unchanged: kept
    EXPECT_EQ(ServingVoipPort(true), config.satellite.voipUploadPort);
    config.satellite.voipUploadPort = movedUp.Port();
    movedUp.Release();
    CheckVoIPTestServerSockets(config, true, false);  // a new port: restarted there
    EXPECT_EQ(ServingVoipPort(true), config.satellite.voipUploadPort);
    CheckSIPServerSocket(config, true, true);  // disabled: the SIP listener closes alone
    EXPECT_EQ(ServingSipPort(), 0);
    EXPECT_EQ(ServingVoipPort(false), config.satellite.voipPort);
    CheckVoIPTestServerSockets(config, true, true);
    EXPECT_EQ(ServingVoipPort(false), 0);
    EXPECT_EQ(ServingVoipPort(true), 0);
}

}  // namespace

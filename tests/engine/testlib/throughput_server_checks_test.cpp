// test-label: threads
// The satellite checks of the throughput servers: nothing listens until the authorisation lets
// the agent serve; then the configured ports open, a changed port moves, a disabled check or a
// port of 0 closes them. Also the UDP limits copied from the configuration.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "library_fixture.h"
#include "loopback_listener.h"
#include "support/held_port.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/library_threads.h"
#include "testlib/throughput_server_checks.h"
#include "testlib/udp_capacity_server.h"
#include "testlib/udp_capacity_wire.h"

using namespace Trevanta;

namespace {

using TestlibTest::TcpListens;

// True when an information request on `port` is answered.
bool UdpAnswers(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const std::vector<uint8_t> request = EncodeCapInfoRequest(CapToken());
    sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p{fd, POLLIN, 0};
    const bool ok = poll(&p, 1, 300) == 1;
    close(fd);
    return ok;
}

// A private data folder: the authorisation writes the agent's configuration there.
class ThroughputServerChecks : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        ResetAuthorisation(false);
        config_.satellite.downloadPort = download_.Port();
        config_.satellite.uploadPort = upload_.Port();
        config_.satellite.videoPort = video_.Port();
        config_.satellite.capacityPort = capacity_.Port();
    }
    void TearDown() override {
        CheckAll(true);
        ResetAuthorisation(false);
        UdpCapSetLimits(0, 0, 0);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
    }
    void CheckAll(bool disabled) {
        CheckTcpTestServerSockets(config_, disabled);
        CheckUdpCapTestServerSockets(config_, disabled);
        CheckVideoTestServerSockets(config_, disabled);
    }
    bool AllListen() {
        const PortBlock& b = config_.satellite;
        return TcpListens(b.downloadPort) && TcpListens(b.uploadPort) && TcpListens(b.videoPort) &&
               UdpAnswers(b.capacityPort);
    }
    bool NoneListens() {
        const PortBlock& b = config_.satellite;
        return !TcpListens(b.downloadPort) && !TcpListens(b.uploadPort) && !TcpListens(b.videoPort) &&
               !UdpAnswers(b.capacityPort);
    }
    // The listeners' ports stay ours while they open, close and open again.
    QVTest::HeldPort download_{SOCK_STREAM}, upload_{SOCK_STREAM}, video_{SOCK_STREAM}, movedVideo_{SOCK_STREAM};
    QVTest::HeldPort capacity_{SOCK_DGRAM};
    ServerRecord config_;
};

TEST_F(ThroughputServerChecks, ListenersFollowTheGateAndThePorts) {
    CheckAll(false);
    EXPECT_FALSE(SatelliteServingEnabled());
    EXPECT_TRUE(NoneListens());

    const char grant[] = "status=authgranted\nrunserver=yes\n";
    ASSERT_TRUE(HBRADecodeAuthorisation(grant, static_cast<int>(strlen(grant))));
    EXPECT_TRUE(SatelliteServingEnabled());
    capacity_.Release();
    CheckAll(false);
    EXPECT_TRUE(AllListen());
    CheckAll(false);  // unchanged: kept
    EXPECT_TRUE(AllListen());

    // A changed port moves the listener.
    const uint16_t oldVideo = config_.satellite.videoPort;
    config_.satellite.videoPort = movedVideo_.Port();
    CheckVideoTestServerSockets(config_, false);
    EXPECT_TRUE(TcpListens(config_.satellite.videoPort));
    EXPECT_FALSE(TcpListens(oldVideo));

    // A port of 0 closes that listener only.
    const uint16_t upload = config_.satellite.uploadPort;
    config_.satellite.uploadPort = 0;
    CheckTcpTestServerSockets(config_, false);
    EXPECT_FALSE(TcpListens(upload));
    EXPECT_TRUE(TcpListens(config_.satellite.downloadPort));
    config_.satellite.uploadPort = upload;

    CheckAll(true);  // disabled
    EXPECT_TRUE(NoneListens());
}

TEST_F(ThroughputServerChecks, UdpLimitsComeFromTheConfiguration) {
    config_.satellite.capacityMaxPps = 2000;
    config_.satellite.capacityMaxTransfer = 5000000;
    config_.satellite.capacityMaxBandwidth = 0;
    CheckUdpCapTestServerSockets(config_, false);
    EXPECT_EQ(UdpCapGetMaxPPS(), 2000u);
    EXPECT_EQ(UdpCapGetMaxBytesPerTest(), 5000000u);
    EXPECT_EQ(UdpCapGetMaxBytesPerSec(), kDefaultCapMaxBytesPerSec);
}

}  // namespace

// test-label: threads
// The socket layer against loopback peers: connects, time-outs, closes, sends, UDP, endpoints.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/interface_list.h"
#include "testlib/sockets.h"
#include "testserver/test_proxy.h"

using namespace Trevanta;

namespace {

// A TCP listener on 127.0.0.1 with an ephemeral port.
class Listener {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then
    // reports. If a step fails the port stays 0, which TcpConnect rejects as a bad port, so the
    // tests stop at their null check.
    explicit Listener(int backlog = 8) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, backlog) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            port_ = ntohs(a.sin_port);
        }
    }
    ~Listener() { close(fd_); }
    int Port() const { return port_; }
    // Blocks until a client is queued; the caller owns the returned descriptor and has to close
    // it.
    int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A client connect attempt left pending (non-blocking); true when it completed within 200 ms.
bool ConnectPending(int port, std::vector<int>* fds) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Stored before the outcome is known, so the caller can close the descriptor whether or not
    // the connect completes.
    fds->push_back(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    pollfd p{fd, POLLOUT, 0};
    // While the handshake goes unanswered the socket does not become writable and poll returns 0
    // after 200 ms, which tells the caller that the queue is full.
    return poll(&p, 1, 200) == 1;
}

// A connected client socket and the listener's side of it.
struct Connection {
    // Declared first, so the listener is already listening when the constructor connects and is
    // destroyed after both ends are closed.
    Listener peer;
    SOCK* sock = nullptr;
    // A value of -1 means there is nothing to close. Tests that close this end themselves must set
    // it back to -1, or the destructor would close the same number twice and might hit an
    // unrelated descriptor.
    int accepted = -1;
    Connection() {
        // One thread is enough for both ends: the kernel completes the handshake from the listen
        // queue before Accept is called.
        sock = TcpConnect("127.0.0.1", peer.Port());
        if (sock) accepted = peer.Accept();
    }
    ~Connection() {
        if (accepted >= 0) close(accepted);
        CloseSocket(sock);
    }
};

class SocketsTest : public testing::Test {
protected:
    // The log and the local endpoint are shared by the whole process. Tests that search the log,
    // above all the one expecting no "Connect failed", must not see earlier lines, and a leftover
    // endpoint would affect later connects.
    void SetUp() override {
        OpenAuditLog(65536);
        SetLocalEndpoint(nullptr);
    }
};

}  // namespace

TEST_F(SocketsTest, ConnectMeasuresRttAndLocalAddress) {
    Listener peer;
    int rtt = 0;
    SOCK* sock = TcpConnectGetRtt("127.0.0.1", peer.Port(), &rtt);
    ASSERT_NE(sock, nullptr);
    // A loopback handshake takes far less than a millisecond, yet a success reports at least 1,
    // which keeps it apart from the 0 it started with and the -1 of a failure.
    EXPECT_GE(rtt, 1);
    // INADDR_LOOPBACK is in host byte order, and so are the addresses these functions return. The
    // local address takes no socket argument: it is remembered from the connect.
    EXPECT_EQ(GetLocalIPAddress(), INADDR_LOOPBACK);
    EXPECT_EQ(GetFarAddress(sock), INADDR_LOOPBACK);
    EXPECT_NE(AuditLogContent().find("TcpConnect: Connecting to 127.0.0.1 port " + std::to_string(peer.Port())),
              std::string::npos);
    CloseSocket(sock);
    EXPECT_GE(MeasureRtt("127.0.0.1:99", peer.Port(), false), 1);  // text after ":" ignored
}

TEST_F(SocketsTest, BadPortAndRefusedPort) {
    int rtt = 0;
    EXPECT_EQ(TcpConnectGetRtt("127.0.0.1", 0, &rtt), nullptr);
    EXPECT_EQ(rtt, -1);
    EXPECT_NE(AuditLogContent().find("TcpConnect: Bad port (0)\n"), std::string::npos);
    // Reset so that the next check can tell an untouched value from the -1 that the bad port left.
    rtt = 0;
    EXPECT_EQ(TcpConnectGetRtt("", 80, &rtt), nullptr);
    EXPECT_EQ(rtt, 0);  // untouched

    QVTest::RefusingPort refusing;
    EXPECT_EQ(TcpConnectGetRtt("127.0.0.1", refusing.Port(), &rtt), nullptr);
    EXPECT_EQ(rtt, -1);
    EXPECT_NE(AuditLogContent().find("Connect failed [127.0.0.1:" + std::to_string(refusing.Port()) + "]"),
              std::string::npos);
    EXPECT_EQ(MeasureRtt("127.0.0.1", refusing.Port(), false), -1);
}

// A listener that never accepts and whose queue is full drops the handshake: the 10 s limit,
// on a clock running 1000 times faster, ends the connect in milliseconds.
TEST_F(SocketsTest, ConnectTimeOutOnScaledClock) {
    Listener peer(0);
    std::vector<int> fds;
    // How many handshakes a backlog of 0 still accepts is up to the kernel, so the loop tries
    // until one hangs, with 16 as a bound.
    int filled = 0;
    while (filled < 16 && ConnectPending(peer.Port(), &fds)) ++filled;
    ASSERT_LT(filled, 16) << "the listener's queue never filled";
    // Installed only after the queue is full, and it turns the 10 s limit into about 10 ms of real
    // time.
    QVTest::ScaledClock fast(1000);
    QVTest::ScopedClock scoped(fast);
    auto start = std::chrono::steady_clock::now();
    int rtt = 0;
    EXPECT_EQ(TcpConnectGetRtt("127.0.0.1", peer.Port(), &rtt), nullptr);
    EXPECT_EQ(rtt, -1);
    // Measured on the real clock: 5 s is below the unscaled 10 s limit, so passing shows that the
    // time-out followed the scaled clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(AuditLogContent().find("Connect failed"), std::string::npos);  // a time-out, not a failure
    // The pending sockets stay open until here because they are what keeps the queue full.
    for (int fd : fds) close(fd);
}

TEST_F(SocketsTest, PeerCloseMarksTheSocketClosed) {
    Connection c;
    ASSERT_NE(c.sock, nullptr);
    SOCK* sock = c.sock;
    // A reference to the connection's own member, so setting it to -1 below also keeps the
    // destructor from closing it again.
    int& accepted = c.accepted;
    ASSERT_EQ(send(accepted, "hello", 5, 0), 5);
    char buffer[16];
    EXPECT_EQ(ReceiveBlockWithTimeout(sock, 5, 0, buffer, 5), 5);
    // The two numbers are seconds and microseconds, so this waits 10 ms. Zero means that nothing
    // arrived in time and leaves the socket open, while -1 below means that the peer has closed.
    EXPECT_EQ(ReceiveWithTimeout(sock, 0, 10000, buffer, sizeof buffer), 0);  // nothing yet
    EXPECT_FALSE(SocketHasClosed(sock));
    close(accepted);
    accepted = -1;
    EXPECT_EQ(ReceiveWithTimeout(sock, 5, 0, buffer, sizeof buffer), -1);
    EXPECT_TRUE(SocketHasClosed(sock));
}

// Writing to a peer that reset the connection marks the socket closed and raises no SIGPIPE.
TEST_F(SocketsTest, WritingToClosedPeer) {
    Connection c;
    ASSERT_NE(c.sock, nullptr);
    SOCK* sock = c.sock;
    int& accepted = c.accepted;
    // Linger switched on with zero seconds makes close send a reset instead of an orderly end,
    // after which the client's writes fail.
    linger l{1, 0};
    setsockopt(accepted, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(accepted);
    accepted = -1;
    std::string data(1 << 20, 'd');
    int total = 0;
    // The first write may still be accepted before the reset is noticed, so up to five blocks of 1
    // MiB are tried until the socket is marked closed.
    for (int i = 0; i < 5 && !SocketHasClosed(sock); ++i) total += TcpSendBuffer(sock, data.data(), static_cast<int>(data.size()));
    EXPECT_TRUE(SocketHasClosed(sock));
    EXPECT_LT(total, 5 * static_cast<int>(data.size()));
    EXPECT_EQ(SendToSock(sock, "x", 1), 0);  // a closed socket sends nothing more
}

// A peer that never reads: the send gives up after its 100 ms with what went out.
TEST_F(SocketsTest, SendGivesUp) {
    Connection c;
    ASSERT_NE(c.sock, nullptr);
    SOCK* sock = c.sock;
    // A small send buffer together with 64 MiB of data ensures that the kernel cannot absorb
    // everything while the peer reads nothing.
    SetSendBufferSize(sock, 4096);
    std::string data(64 << 20, 's');
    auto start = std::chrono::steady_clock::now();
    int sent = SendWithTimeout(sock, 0, 100000, data.data(), static_cast<int>(data.size()));
    EXPECT_LT(sent, static_cast<int>(data.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Running out of time is not a close: the connection stays usable, unlike after a reset.
    EXPECT_FALSE(SocketHasClosed(sock));
}

TEST_F(SocketsTest, SpeedDataRotatesThroughThePayload) {
    Connection c;
    ASSERT_NE(c.sock, nullptr);
    SOCK* sock = c.sock;
    int& accepted = c.accepted;
    EXPECT_EQ(SendTcpSpeedData(sock, 1000), 1000);
    // One call sends at most 65535 bytes, however many are asked for.
    EXPECT_EQ(SendTcpSpeedData(sock, 100000), 65535);
    std::vector<char> got(66535);
    int have = 0;
    // TCP may deliver the 1000 + 65535 = 66535 bytes in pieces of any size, so the loop reads
    // until all have arrived; a close or an error on the way fails the assertion.
    while (have < 66535) {
        ssize_t n = recv(accepted, got.data() + have, got.size() - static_cast<size_t>(have), 0);
        ASSERT_GT(n, 0);
        have += static_cast<int>(n);
    }
}

TEST_F(SocketsTest, UdpRoundTrip) {
    SOCK* server = UdpServerSocket(0, nullptr);
    ASSERT_NE(server, nullptr);
    // The server was opened on port 0, so its real port has to be read back before the client can
    // address it.
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(server->fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    int port = ntohs(a.sin_port);
    SOCK* client = UdpClientSocket("127.0.0.1", port, 0);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(UdpSend(client, "127.0.0.1", port, "ping", 4), 4);
    char buffer[16];
    ASSERT_EQ(connectionReady(server->fd, 5, 0), 1);
    uint32_t from = 0;
    int fromPort = 0;
    EXPECT_EQ(udp_recvfrom(server->fd, buffer, sizeof buffer, &from, &fromPort), 4);
    EXPECT_EQ(from, INADDR_LOOPBACK);
    // The answer goes to the address and port taken from the datagram, in the host byte order in
    // which udp_recvfrom returned them.
    EXPECT_EQ(udp_sendto(server->fd, "pong", 4, from, fromPort), 4);
    EXPECT_EQ(recvWithTimeOut(client->fd, 5, 0, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
    // A destination that is not a dotted address gives -1, which differs from a count of bytes
    // sent.
    EXPECT_EQ(UdpSend(client, "not-dotted", port, "x", 1), -1);
    CloseSocketOptShutdown(client, false);
    CloseSocketOptShutdown(server, false);
}

TEST_F(SocketsTest, LocalEndpointRules) {
    struct Case {
        const char* text;
        int result;
        uint32_t stored;
    } cases[] = {{nullptr, 0, 0}, {"", 0, 0}, {"ALL interfaces", 0, 0}, {"abc", -15, 0}, {"127.0.0.1", 0, INADDR_LOOPBACK}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetLocalEndpoint(c.text), c.result) << (c.text ? c.text : "null");
        EXPECT_EQ(GetLocalEndpoint(), c.stored);
    }
    EXPECT_EQ(GetLocalEndpointString(), "127.0.0.1");
    Listener peer;
    // A connect still has to work with a local endpoint chosen.
    SOCK* sock = TcpConnect("127.0.0.1", peer.Port());
    ASSERT_NE(sock, nullptr);
    CloseSocket(sock);
    SetLocalEndpoint(nullptr);
}

// The interface list holds the loopback interface, up, with its address; every entry that has
// a hardware address has a non-zero one in the first-address rule.
TEST_F(SocketsTest, InterfaceListHasLoopback) {
    // The order is fixed: the list is initialised, then filled with IP addresses, then completed
    // with hardware addresses, and only then copied.
    InitAddresses();
    ASSERT_GE(GetIPAddresses(), 1);
    GetHWAddresses();
    bool loopback = false;
    for (const InterfaceEntry& e : CopyInterfaceList()) {
        if (e.name == "lo") {
            loopback = true;
            EXPECT_EQ(e.dotted, "127.0.0.1");
            EXPECT_EQ(e.address, INADDR_LOOPBACK);
        }
    }
    EXPECT_TRUE(loopback);
    EXPECT_LE(CopyInterfaceList().size(), kMaxInterfaces);
    // Six pairs of hex digits and five colons make 17 characters, plus one for the terminating
    // zero.
    char mac[18];
    // A machine with only a loopback interface may have no hardware address to offer, so finding
    // none is not a failure.
    if (GetFirstMacAddr(mac)) {
        // The first 14 characters cover five of the six bytes, so an address of zeros such as the
        // loopback's is caught whatever its last byte is.
        EXPECT_NE(std::string(mac).substr(0, 14), "00:00:00:00:00");
    }
    FreeAddresses();
    EXPECT_TRUE(CopyInterfaceList().empty());
}

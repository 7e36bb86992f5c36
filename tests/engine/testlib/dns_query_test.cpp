// test-label: threads
// One DNS query against a scripted name server on loopback: answers, hostile answers, other
// senders and silence.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "testlib/dns_query.h"

namespace {

using namespace Trevanta;
using Bytes = std::vector<uint8_t>;

// Runs DnsQuery over real UDP sockets on loopback against a server thread that replays a script.
// The test thread blocks in DnsQuery while the server's thread receives the query, and the script
// shapes replies with AnswerTo and sends them from the queried port or from a second one. Delays
// in a script therefore pass while the caller is waiting. The tests then check the result, the
// address and the time taken.
void Add16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

// The answer to `query` (its identifier and question echoed) with `flags` and one address record.
Bytes AnswerTo(const Bytes& query, uint16_t flags, uint16_t identifierDelta = 0) {
    Bytes b(query.begin(), query.end());
    // The cast wraps at 16 bits, so any non-zero delta gives a different identifier, even from
    // 0xFFFF.
    uint16_t id = static_cast<uint16_t>(((b[0] << 8) | b[1]) + identifierDelta);
    b[0] = static_cast<uint8_t>(id >> 8);
    b[1] = static_cast<uint8_t>(id);
    b[2] = static_cast<uint8_t>(flags >> 8);
    b[3] = static_cast<uint8_t>(flags);
    // Low byte of the answer count; the high byte stays the 0 that the query carried.
    b[7] = 1;  // one answer record
    b.push_back(0xC0);
    b.push_back(12);
    Add16(&b, 1);
    Add16(&b, 1);
    Add16(&b, 0);
    Add16(&b, 60);
    Add16(&b, 4);
    for (uint8_t v : {10, 1, 2, 3}) b.push_back(v);
    return b;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back in `port`,
// which may be null. The caller closes the descriptor.
int UdpSocket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (port) *port = ntohs(a.sin_port);
    return fd;
}

// A name server that answers the first query it receives through `script`, which sends with
// `server` (the socket the query reached) or `other` (another port of this host).
class ScriptedNameServer {
public:
    using Script = std::function<void(const Bytes& query, const std::function<void(const Bytes&, bool other)>& send)>;

    // Both sockets are bound before the thread starts, so port() is valid at once and a query sent
    // early waits in the socket's buffer.
    explicit ScriptedNameServer(Script script) : script_(std::move(script)) {
        fd_ = UdpSocket(&port_);
        other_ = UdpSocket(nullptr);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends the loop, the join waits for it and for a script still
    // running, and only then are the descriptors closed, so the thread never polls a closed one.
    ~ScriptedNameServer() {
        done_ = true;
        thread_.join();
        close(fd_);
        close(other_);
    }
    uint16_t port() const { return port_; }

private:
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!done_) {
            // The 20 ms limit lets an idle loop notice done_ soon after it is set.
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buffer[1500];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            Bytes query(buffer, buffer + n);
            // The sender's address is captured by reference, so a script must call `send` before
            // it returns and must not keep it.
            script_(query, [&](const Bytes& b, bool other) {
                sendto(other ? other_ : fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            });
        }
    }

    Script script_;
    int fd_ = -1;
    int other_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The server address goes to DnsQuery in network order, while the port is in host order.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

TEST(DnsQueryExchangeTest, AnswerAfterDelayGivesAddressAndTime) {
    ScriptedNameServer server([](const Bytes& q, const auto& send) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        send(AnswerTo(q, 0x8180), false);
    });
    DnsQueryOutcome o = DnsQuery("host.lab.", kLoopback, server.port(), 2000, {});
    // The result is the answer time in milliseconds, so the script's 30 ms pause is its lower
    // bound.
    ASSERT_GE(o.result, 30);
    EXPECT_LT(o.result, 1000);
    EXPECT_EQ(o.address, inet_addr("10.1.2.3"));
}

TEST(DnsQueryExchangeTest, OtherSendersAndOtherIdentifiersAreIgnored) {
    ScriptedNameServer server([](const Bytes& q, const auto& send) {
        send(AnswerTo(q, 0x8180), true);      // right identifier, wrong sender: the kernel drops it
        send(AnswerTo(q, 0x8180, 1), false);  // right sender, other identifier
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Bytes real = AnswerTo(q, 0x8180);
        real[real.size() - 1] = 9;
        send(real, false);
    });
    DnsQueryOutcome o = DnsQuery("host.lab", kLoopback, server.port(), 2000, {});
    ASSERT_GE(o.result, 20);
    EXPECT_EQ(o.address, inet_addr("10.1.2.9"));
}

TEST(DnsQueryExchangeTest, FailuresEndWithinTheirTimeOut) {
    struct Case {
        const char* what;
        ScriptedNameServer::Script script;
        int64_t maxMs;
    } cases[] = {
        {"name error", [](const Bytes& q, const auto& send) { send(AnswerTo(q, 0x8183), false); }, 1000},
        {"truncated", [](const Bytes& q, const auto& send) { send(AnswerTo(q, 0x8380), false); }, 1000},
        {"cut record", [](const Bytes& q, const auto& send) {
             Bytes b = AnswerTo(q, 0x8180);
             // Leaves one byte of the address while the record's length field still says 4.
             b.resize(b.size() - 3);
             send(b, false);
         }, 1000},
        {"silence", [](const Bytes&, const auto&) {}, 1000},
        {"only strangers", [](const Bytes& q, const auto& send) {
             send(AnswerTo(q, 0x8180), true);
             send(AnswerTo(q, 0x8180, 7), false);
         }, 1000},
    };
    for (auto& c : cases) {
        ScriptedNameServer server(c.script);
        auto start = std::chrono::steady_clock::now();
        // The time-out is 300 ms and the bound 1000 ms, which leaves 700 ms for a busy machine.
        // The bound shows that the query ends, not whether it failed on arrival or at the
        // time-out.
        DnsQueryOutcome o = DnsQuery("host.lab", kLoopback, server.port(), 300, {});
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(o.result, kDnsQueryFailed) << c.what;
        EXPECT_LT(ms.count(), c.maxMs) << c.what;
    }
}

TEST(DnsQueryExchangeTest, NoServerOrBadNameIsRefusedUnsent) {
    // Refusal has its own result, so these cases cannot be mistaken for a query that was sent and
    // timed out.
    EXPECT_EQ(DnsQuery("host.lab", 0, 53, 100, {}).result, kDnsQueryBadInput);
    EXPECT_EQ(DnsQuery("a..b", kLoopback, 53, 100, {}).result, kDnsQueryBadInput);
    EXPECT_EQ(DnsQuery(std::string(300, 'a'), kLoopback, 53, 100, {}).result, kDnsQueryBadInput);
}

TEST(DnsQueryExchangeTest, StopRequestEndsTheWait) {
    ScriptedNameServer server([](const Bytes&, const auto&) {});
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    auto start = std::chrono::steady_clock::now();
    // A stop gives the same result as a time-out, so only the elapsed time tells them apart: under
    // 2 s, against a time-out of 10 s.
    DnsQueryOutcome o = DnsQuery("host.lab", kLoopback, server.port(), 10000, [&] { return stop.load(); });
    stopper.join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(o.result, kDnsQueryFailed);
    EXPECT_LT(ms.count(), 2000);
}

}  // namespace

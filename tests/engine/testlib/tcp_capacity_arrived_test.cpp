// test-label: threads
// test-serial: TcpCapacityArrivedLab.*
// What a TCP capacity download counts as arrived within its round's interval when the interval's
// segments are smaller than the connection's before it: a path MTU lowered mid-test (black-hole
// detection, a route change), a sender writing short segments after full ones. The count never
// reads above what crossed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/net_lab.h"
#include "testlib/tcp_capacity_interval.h"

using namespace Trevanta;

namespace {

// One connection's receiving end: segments arrive, some held out of order behind a loss.
struct Receiver {
    TcpCapCounters counters;
    Receiver() { counters.outOfOrder = 0; }
    // `count` segments of `payload` bytes arrive in order.
    void Arrive(uint32_t count, uint32_t payload) {
        counters.segments += count;
        counters.inOrder += static_cast<uint64_t>(count) * payload;
    }
    // `count` segments of `payload` arrive past a hole: counted as segments, not yet in order.
    void ArriveHeld(uint32_t count) {
        counters.segments += count;
        counters.outOfOrder += count;
    }
};

struct SmallerSegments {
    const char* what;
    uint32_t before, beforePayload;  // full segments ahead of the opening
    uint32_t fullWithin;             // full segments within, ahead of the smaller ones
    uint32_t smallWithin, smallPayload;
    uint32_t heldAtClosing;  // small segments arrived past a hole still open at the closing
};

TEST(TcpCapacityArrived, SmallerSegmentsWithinNeverReadAboveWhatCrossed) {
    const SmallerSegments cases[] = {
        // The path MTU lowered from 1500 to 1000 at the opening.
        {"MTU lowered at the opening", 10000, 1448, 0, 8000, 948, 5},
        // ... and a fifth into the interval.
        {"MTU lowered mid-interval", 10000, 1448, 2000, 6000, 948, 5},
        // A sender writing 200- and 600-byte segments (TCP_NODELAY) after full ones.
        {"200-byte writes after full ones", 20000, 1448, 1000, 20000, 200, 3},
        {"600-byte writes after full ones", 20000, 1448, 1000, 12000, 600, 3},
    };
    for (const SmallerSegments& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver r;
        r.Arrive(c.before, c.beforePayload);
        // A loss before the opening, long repaired: the connection had segments out of order.
        r.ArriveHeld(4);
        r.counters.inOrder += 4ull * c.beforePayload;
        const TcpCapCounters opening = r.counters;
        r.Arrive(c.fullWithin, c.beforePayload);
        r.Arrive(c.smallWithin - c.heldAtClosing, c.smallPayload);
        r.ArriveHeld(c.heldAtClosing);
        const uint64_t crossed =
            static_cast<uint64_t>(c.fullWithin) * c.beforePayload + static_cast<uint64_t>(c.smallWithin) * c.smallPayload;
        const uint64_t counted = TcpCapArrivedBetween(opening, r.counters, false);
        EXPECT_LE(counted, crossed);
        // What it leaves out is what waited past the hole at the closing.
        EXPECT_GE(counted, crossed - static_cast<uint64_t>(c.heldAtClosing) * c.smallPayload);
    }
}

// Full segments throughout: the count is the segments that arrived within at the connection's
// average, so what crossed before the opening and came in order at a repair within stays out.
TEST(TcpCapacityArrived, HeldAtTheOpeningStaysOutWithFullSegments) {
    Receiver r;
    r.Arrive(10000, 1448);
    r.ArriveHeld(150);  // past a hole at the opening
    const TcpCapCounters opening = r.counters;
    r.counters.inOrder += 150ull * 1448;  // the repair, within
    r.Arrive(2000, 1448);
    const uint64_t counted = TcpCapArrivedBetween(opening, r.counters, false);
    EXPECT_LE(counted, 2000ull * 1448);
    EXPECT_GE(counted, 2000ull * 1448 * 98 / 100);
}

// A download over a 20 Mbit/s link (a token bucket each way) behind a delay line of 15 ms round
// trips losing 2 % of its packets, so segments arrive out of order throughout; its interval opens
// a second into the transfer, once slow start is over.
class TcpCapacityArrivedLab : public testing::Test {
protected:
    static constexpr int kRateKbit = 20000;
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        agent_ = lab_.AddNamespace();
        target_ = lab_.AddNamespace();
        ASSERT_GE(target_, 0) << lab_.Error();
        line_ = lab_.StartDelayLine(DELAY_LINE_PROGRAM, agent_, "198.18.100.1", target_, "198.18.100.2",
                                    {"--delay-ms", "7", "--loss", "0.02", "--seed", "5"});
        ASSERT_GT(line_, 0) << lab_.Error();
        ASSERT_TRUE(lab_.SetRate(target_, "dl0", kRateKbit)) << lab_.Error();
        ASSERT_TRUE(lab_.SetRate(agent_, "dl0", kRateKbit)) << lab_.Error();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(5301);
        inet_pton(AF_INET, "198.18.100.2", &address.sin_addr);
        int listener = -1;
        lab_.InNamespace(target_, [&] {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) {
                close(listener);
                listener = -1;
            }
        });
        ASSERT_GE(listener, 0);
        lab_.InNamespace(agent_, [&] {
            client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(client_);
                client_ = -1;
            }
        });
        server_ = accept(listener, nullptr, nullptr);
        close(listener);
        // A send buffer of some 0.5 MB: what the full writes queued drains within a second.
        const int sendBuffer = 262144;
        if (server_ >= 0) setsockopt(server_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        ASSERT_GE(client_, 0);
        ASSERT_GE(server_, 0);
        receiver_ = std::thread([this] {
            std::vector<char> buffer(65536);
            while (!stop_.load()) {
                const ssize_t n = recv(client_, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
                if (n < 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        if (receiver_.joinable()) receiver_.join();
        if (client_ >= 0) close(client_);
        if (server_ >= 0) close(server_);
        if (line_ > 0) lab_.Stop(line_);
    }
    // Sends full segments as fast as the link takes them while `full` holds, then `smallBytes`
    // writes (TCP_NODELAY) each as soon as nothing waits unsent, counting every byte handed over.
    void StartSending(int smallBytes) {
        sender_ = std::thread([this, smallBytes] {
            std::vector<char> data(65536, 'x');
            while (!stop_.load() && !senderStop_.load()) {
                const bool small = !full_.load();
                if (small) {
                    int unsent = 0;
                    if (ioctl(server_, SIOCOUTQNSD, &unsent) == 0 && unsent > 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                        continue;
                    }
                }
                const ssize_t n = send(server_, data.data(), small ? smallBytes : data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) written_ += static_cast<uint64_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
                if (n < 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    // Opens `interval` and starts the sender's account of what can arrive within it: what was in
    // flight at the opening and what it first sent after. Read in an order that errs high.
    void Open(TcpCapInterval* interval) {
        interval->SetConnection(0, client_);
        writtenAtOpening_ = written_.load();
        int queued = 0;
        ioctl(server_, SIOCOUTQ, &queued);
        queuedAtOpening_ = static_cast<uint64_t>(queued);
        interval->LeftSlowStart(0);
    }
    // Closes it; the most that can have arrived within.
    uint64_t Close(TcpCapInterval* interval) {
        interval->Close();
        int unsent = 0;
        ioctl(server_, SIOCOUTQNSD, &unsent);
        const uint64_t written = written_.load() - writtenAtOpening_;
        return queuedAtOpening_ + written - std::min<uint64_t>(queuedAtOpening_ + written, static_cast<uint64_t>(unsent));
    }
    QVTest::NetLab lab_;
    uint64_t writtenAtOpening_ = 0, queuedAtOpening_ = 0;
    int agent_ = -1, target_ = -1, client_ = -1, server_ = -1;
    pid_t line_ = 0;
    std::atomic<bool> stop_{false}, senderStop_{false}, full_{true};
    std::atomic<uint64_t> written_{0};
    std::thread sender_, receiver_;
};

// The path MTU falls from 1500 to 1000 a fifth into the interval (its device's, as black-hole
// detection or a route change would): the count stays under what can have crossed within (what
// was in flight at the opening and what the sender first sent after). Priced at the connection's
// average payload it read above.
TEST_F(TcpCapacityArrivedLab, APathMtuLoweredMidIntervalReadsUnderWhatCrossed) {
    StartSending(0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    TcpCapInterval interval(1, false);
    Open(&interval);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(lab_.Run(target_, {"ip", "link", "set", "dev", "dl0", "mtu", "1000"}), 0) << lab_.Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    const uint64_t crossed = Close(&interval);
    TcpCapCounters last;
    ASSERT_TRUE(TcpCapReadCounters(client_, false, &last));
    if (last.outOfOrder == 0) GTEST_SKIP() << "nothing arrived out of order: the count is the exact in-order one";
    EXPECT_LE(interval.Bytes(0), crossed) << interval.Bytes(0) << " bytes counted, at most " << crossed << " crossed";
    EXPECT_GE(interval.Bytes(0), crossed / 2) << interval.Bytes(0) << " bytes counted, at most " << crossed << " crossed";
}

// A sender writing 200- and 600-byte segments (TCP_NODELAY) after full ones: the count stays under
// what can have crossed within.
TEST_F(TcpCapacityArrivedLab, ShortSegmentsAfterFullOnesReadUnderWhatCrossed) {
    for (int smallBytes : {200, 600}) {
        SCOPED_TRACE(smallBytes);
        full_ = true;
        senderStop_ = false;
        const int on = 1;
        ASSERT_EQ(setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
        StartSending(smallBytes);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        full_ = false;
        // The full writes queued leave first (at most 10 s): the interval is the short ones'.
        const auto drainBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int unsent = 1;
        while (std::chrono::steady_clock::now() < drainBy && ioctl(server_, SIOCOUTQNSD, &unsent) == 0 && unsent > smallBytes)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_LE(unsent, smallBytes);
        TcpCapInterval interval(1, false);
        Open(&interval);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const uint64_t crossed = Close(&interval);
        TcpCapCounters last;
        ASSERT_TRUE(TcpCapReadCounters(client_, false, &last));
        senderStop_ = true;
        sender_.join();
        if (last.outOfOrder == 0) GTEST_SKIP() << "nothing arrived out of order: the count is the exact in-order one";
        EXPECT_LE(interval.Bytes(0), crossed) << interval.Bytes(0) << " bytes counted, at most " << crossed << " crossed";
        EXPECT_GE(interval.Bytes(0), crossed / 2) << interval.Bytes(0) << " bytes counted, at most " << crossed << " crossed";
    }
}

}  // namespace

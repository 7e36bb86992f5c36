// test-label: threads
// test-serial: TcpCapacityIntervalLossy.*
// The TCP capacity round's interval: when it opens (the last session's slow-start exit, not the
// first's) and what it counts (what arrived within it, not what TCP counted in order there:
// segments that waited out of order behind a loss before the opening are not the interval's).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "testlib/run_clock.h"
#include "testlib/tcp_capacity_interval.h"

using namespace Trevanta;

namespace {

using Clock = std::chrono::steady_clock;

// A loopback connection: `client` is the capacity session's end, `server` the test server's.
struct LoopbackPair {
    int client = -1, server = -1;
    LoopbackPair() {
        int port = 0;
        const int listener = TestlibTest::ListenOnLoopback(1, &port);
        if (listener < 0) return;
        client = TestlibTest::ConnectToLoopback(port);
        server = accept(listener, nullptr, nullptr);
        close(listener);
    }
    ~LoopbackPair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

// Sends `bytes` the way of the transfer (server to client for a download) and waits, at most 5 s,
// until TCP counts them as crossed at the client's end; false when it never did.
bool Carry(const LoopbackPair& p, bool upload, size_t bytes) {
    TcpCapCounters before;
    if (!TcpCapReadCounters(p.client, upload, &before)) return false;
    const std::vector<char> data(bytes, 'x');
    if (send(upload ? p.client : p.server, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes))
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (TcpCapCounters now; Clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        if (TcpCapReadCounters(p.client, upload, &now) && now.inOrder - before.inOrder >= bytes) return true;
    return false;
}

// Two loopback sessions of one round's interval.
struct TwoSessions {
    LoopbackPair first, second;
    TcpCapInterval interval;
    explicit TwoSessions(bool upload) : interval(2, upload) {
        interval.SetConnection(0, first.client);
        interval.SetConnection(1, second.client);
    }
    bool Connected() const { return first.server >= 0 && second.server >= 0; }
};

// Two sessions, each way: the interval stays shut while one of them is still in slow start, and
// counts, for each, only what crossed after the second left it.
TEST(TcpCapacityInterval, OpensWhenTheLastSessionLeavesSlowStart) {
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TwoSessions two(upload);
        ASSERT_TRUE(two.Connected());
        const LoopbackPair &first = two.first, &second = two.second;
        TcpCapInterval& interval = two.interval;
        ASSERT_TRUE(Carry(first, upload, 1000));
        ASSERT_TRUE(Carry(second, upload, 1000));
        interval.LeftSlowStart(0);
        EXPECT_FALSE(interval.IsOpen());
        // Crosses while the second session is still in slow start: not the interval's.
        ASSERT_TRUE(Carry(first, upload, 2000));
        ASSERT_TRUE(Carry(second, upload, 2000));
        interval.LeftSlowStart(1);
        EXPECT_TRUE(interval.IsOpen());
        ASSERT_TRUE(Carry(first, upload, 3000));
        ASSERT_TRUE(Carry(second, upload, 5000));
        interval.Close();
        EXPECT_EQ(interval.Bytes(0), 3000u);
        EXPECT_EQ(interval.Bytes(1), 5000u);
    }
}

// Reads away what waits at the receiving end of the transfer.
void Drain(const LoopbackPair& p, bool upload) {
    char buffer[65536];
    while (recv(upload ? p.server : p.client, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// The largest full segment TCP names on the sessions' ends (the sender's for an upload, the
// receiver's for a download).
uint32_t LargestSegment(bool upload, std::initializer_list<int> fds) {
    uint32_t largest = 0;
    for (int fd : fds) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
            largest = std::max(largest, upload ? info.tcpi_snd_mss : info.tcpi_rcv_mss);
    }
    return largest;
}

// A round's count is its sessions' less one full segment: on a full link, arrivals a segment's
// time apart counted between two instants number one more than the times between them, so the
// sessions' count can hold a segment more than the interval's length carried. A round that
// carried less than a segment counts nothing, never a wrapped-around figure.
TEST(TcpCapacityInterval, ARoundCountsOneSegmentLessThanItsSessionsCarried) {
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        TwoSessions two(upload);
        ASSERT_TRUE(two.Connected());
        const LoopbackPair &first = two.first, &second = two.second;
        TcpCapInterval& interval = two.interval;
        interval.LeftSlowStart(0);
        interval.LeftSlowStart(1);
        // In pieces the receiving end reads away, each within what its buffers hold unread.
        for (int piece = 0; piece < 10; ++piece) {
            ASSERT_TRUE(Carry(first, upload, 20000));
            ASSERT_TRUE(Carry(second, upload, 30000));
            Drain(first, upload);
            Drain(second, upload);
        }
        interval.Close();
        const uint32_t segment = LargestSegment(upload, {first.client, second.client});
        ASSERT_GT(segment, 0u);
        ASSERT_LT(segment, 200000u);
        EXPECT_EQ(interval.Bytes(0) + interval.Bytes(1), 500000u);
        EXPECT_EQ(interval.RoundBytes(), 500000u - segment);

        TcpCapInterval little(1, upload);
        little.SetConnection(0, first.client);
        little.LeftSlowStart(0);
        ASSERT_TRUE(Carry(first, upload, 100));
        little.Close();
        EXPECT_EQ(little.Bytes(0), 100u);
        EXPECT_EQ(little.RoundBytes(), 0u);
    }
}

// A round's phase waits for sessions that carry data: one that has carried data, or has stopped,
// counts; one still connecting does not. The round's clock starts, stamped, when the last one
// carries data; a stop closes the interval there and then, before its opening too.
TEST(TcpCapacityInterval, AllTransferringOnceEachCarriedDataOrStopped) {
    TcpCapInterval interval(3, false);
    uint32_t since = 0;
    EXPECT_FALSE(interval.AllTransferring());
    interval.Transferring(0);
    interval.Transferring(1);
    EXPECT_FALSE(interval.AllTransferring());
    EXPECT_FALSE(interval.TransferringSince(&since));
    const uint32_t before = GetMsTicks();
    interval.Transferring(2);
    const uint32_t after = GetMsTicks();
    EXPECT_TRUE(interval.AllTransferring());
    ASSERT_TRUE(interval.TransferringSince(&since));
    EXPECT_LE(TicksBetween(before, since), TicksBetween(before, after));
    interval.Transferring(2);  // once: the stamp stays
    uint32_t again = 0;
    ASSERT_TRUE(interval.TransferringSince(&again));
    EXPECT_EQ(again, since);

    TcpCapInterval stopped(3, false);
    stopped.Transferring(0);
    stopped.LeftSlowStart(0);
    stopped.Stopped(2);
    EXPECT_FALSE(stopped.TransferringSince(&since));
    EXPECT_TRUE(stopped.IsClosed());
    EXPECT_EQ(stopped.LengthTicks(), 0u);
    EXPECT_LT(stopped.Microseconds(), 10000u);
}

// A library clock that moves on a millisecond at every read: between any two stamps it has
// ticked, as a busy machine's clock does while a round's counters are read.
class TickingOnRead final : public QV::Clock {
public:
    int64_t NowSteadyMs() override { return now_++; }
    int64_t NowWallMs() override { return now_.load(); }
    void SleepMs(int64_t ms) override { now_ += ms; }

private:
    std::atomic<int64_t> now_{1000};
};

// A window ended before it opened (a session's stop, or the round's thread ending it) has no
// length: its two ends are one stamp, however long the counters of every session take to read
// between them and whatever the clock did meanwhile.
TEST(TcpCapacityInterval, AWindowEndedBeforeItOpenedIsOfNoLength) {
    constexpr int kSessions = 64;
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    TickingOnRead ticking;
    QVTest::ScopedClock installed(ticking);
    for (bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "a session's stop" : "the round's thread");
        TcpCapInterval interval(kSessions, false);
        for (int i = 0; i < kSessions; ++i) interval.SetConnection(i, pair.client);
        interval.Transferring(0);
        if (byStop)
            interval.Stopped(1);
        else
            interval.Close();
        ASSERT_TRUE(interval.IsClosed());
        EXPECT_EQ(interval.LengthTicks(), 0u);
        EXPECT_EQ(interval.Microseconds(), 1u);  // its floor
    }
}

// The kernel's TCP_INFO as far as the out-of-order packets the receiver took in (a count that
// grows while segments arrive behind a hole).
struct OooInfo {
    tcp_info base;
    uint64_t pacing[2], bytesAcked, bytesReceived;
    uint32_t segs[4], dataSegs[2];
    uint64_t deliveryRate, busy, rwndLimited, sndbufLimited;
    uint32_t delivered, deliveredCe;
    uint64_t bytesSent, bytesRetrans;
    uint32_t dsackDups, reordSeen, rcvOooPack;
};

bool ReadOoo(int fd, OooInfo* info) {
    socklen_t length = sizeof *info;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &length) == 0 && length >= sizeof *info;
}

// Writes to `fd` as fast as it takes data until `stop` or an error.
void SendAll(int fd, const std::atomic<bool>& stop) {
    std::vector<char> data(65536, 'x');
    while (!stop.load()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (n < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Reads `fd` until `stop` or its end.
void Drain(int fd, const std::atomic<bool>& stop) {
    std::vector<char> buffer(65536);
    while (!stop.load()) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
        if (n < 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

// Over a 20 Mbit/s link (a token bucket each way) behind a delay line of 200 ms round trips
// losing 0.2 % of its packets (a loss every 300 ms or so, so a hole is mostly the only one), a
// session transfers as fast as the link takes it; its interval opens while some 150 segments
// that crossed before the opening wait out of order behind a lost one (a receiver that took them
// in without its in-order count moving; a sender told of them as SACKed), the way slow start's
// overshoot leaves them. What arrived within the interval is at most the link's payload rate
// over its length; counting them in when their hole fills reads some 18 % above it.
TEST(TcpCapacityIntervalLossy, CountsWhatArrivedWithinNotWhatWaitedOutOfOrder) {
    std::string why;
    if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
    constexpr int kRateKbit = 20000;
    constexpr uint32_t kHeldSegments = 150;
    constexpr int kIntervalMs = 500;
    QVTest::NetLab lab;
    const int agent = lab.AddNamespace();
    const int target = lab.AddNamespace();
    ASSERT_GE(target, 0) << lab.Error();
    const pid_t line = lab.StartDelayLine(DELAY_LINE_PROGRAM, agent, "198.18.100.1", target, "198.18.100.2",
                                          {"--delay-ms", "100", "--loss", "0.002", "--seed", "11"});
    ASSERT_GT(line, 0) << lab.Error();
    ASSERT_TRUE(lab.SetRate(target, "dl0", kRateKbit)) << lab.Error();
    ASSERT_TRUE(lab.SetRate(agent, "dl0", kRateKbit)) << lab.Error();
    // Each 1448-byte segment costs 1500 bytes in the bucket (the line's devices carry bare IP),
    // in bytes a millisecond.
    const double payloadPerMs = kRateKbit / 8.0 * 1448.0 / 1500.0;
    // The target's listening address, on the line.
    sockaddr_in targetAddress{};
    targetAddress.sin_family = AF_INET;
    targetAddress.sin_port = htons(5300);
    inet_pton(AF_INET, "198.18.100.2", &targetAddress.sin_addr);
    for (bool upload : {false, true}) {
        SCOPED_TRACE(upload ? "upload" : "download");
        int listener = -1, client = -1, server = -1;
        lab.InNamespace(target, [&] {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = targetAddress;
            const int on = 1;
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0) {
                close(listener);
                listener = -1;
            }
        });
        ASSERT_GE(listener, 0);
        lab.InNamespace(agent, [&] {
            client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = targetAddress;
            if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(client);
                client = -1;
            }
        });
        ASSERT_GE(client, 0);
        server = accept(listener, nullptr, nullptr);
        close(listener);
        ASSERT_GE(server, 0);
        std::atomic<bool> stop{false};
        std::thread sender([&] { SendAll(upload ? client : server, stop); });
        std::thread receiver([&] { Drain(upload ? server : client, stop); });
        // Ends the transfer however this case ends.
        struct Ending {
            std::atomic<bool>& stop;
            std::thread &sender, &receiver;
            int client, server;
            ~Ending() {
                stop = true;
                sender.join();
                receiver.join();
                close(client);
                close(server);
            }
        } ending{stop, sender, receiver, client, server};

        OooInfo probe{};
        if (!ReadOoo(client, &probe)) GTEST_SKIP() << "the kernel's TCP_INFO names no out-of-order arrivals";
        TcpCapInterval interval(1, upload);
        interval.SetConnection(0, client);
        // Waits (at most 30 s) for a moment when the segments held out of order past a hole
        // number some 150: the receiver's out-of-order arrivals since its in-order count last
        // moved, or the sender's SACKed segments.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        uint64_t lastInOrder = 0;
        uint32_t oooAtLastMove = 0;
        bool held = false;
        while (!held && Clock::now() < deadline) {
            OooInfo info{};
            if (!ReadOoo(client, &info)) break;
            if (upload) {
                held = info.base.tcpi_sacked >= kHeldSegments;
            } else {
                if (info.bytesReceived != lastInOrder) {
                    lastInOrder = info.bytesReceived;
                    oooAtLastMove = info.rcvOooPack;
                }
                held = info.rcvOooPack - oooAtLastMove >= kHeldSegments;
            }
            if (held) interval.LeftSlowStart(0);
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(held) << "no hole held " << kHeldSegments << " segments";
        // Closes it after half a second, at a moment when nothing waits out of order (at most
        // 10 s on): what the opening's hole held is then all in the in-order count.
        std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs));
        bool clean = false;
        OooInfo last{};
        ReadOoo(client, &last);
        const auto closeBy = Clock::now() + std::chrono::seconds(10);
        while (!clean && Clock::now() < closeBy) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            OooInfo info{};
            if (!ReadOoo(client, &info)) break;
            clean = upload ? info.base.tcpi_sacked == 0
                           : info.bytesReceived != last.bytesReceived && info.rcvOooPack == last.rcvOooPack;
            if (clean) interval.Close();
            last = info;
        }
        ASSERT_TRUE(clean) << "never free of held segments";
        // The link's payload over the interval, with 3 % for its bucket's 16 KB burst.
        const double carried = payloadPerMs * static_cast<double>(interval.Microseconds()) / 1000.0;
        EXPECT_LE(static_cast<double>(interval.Bytes(0)), carried * 1.03)
            << interval.Bytes(0) << " bytes in " << interval.Microseconds() << " us";
        EXPECT_GE(static_cast<double>(interval.Bytes(0)), carried * 0.3)
            << interval.Bytes(0) << " bytes in " << interval.Microseconds() << " us";
    }
    lab.Stop(line);
}

}  // namespace

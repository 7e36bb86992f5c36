// test-label: threads
// test-serial: TcpCapacityPaths.*
// The TCP capacity round's window through whole runs, over a table of paths (loopback and a
// 30 ms delay line, each clean and losing 2 % of its packets) and of sessions (one session's
// first data on time, half a phase, one and two phases late; every session ended early by a
// data limit): every run completes, no window shorter than the rule is measured, no round
// reads 0 or counts a session that carried nothing within its window, and no figure reads above
// what the server paced its sessions, nor, where nothing is lost, below nine tenths of it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capacity_arrivals.h"
#include "connection_server.h"
#include "library_fixture.h"
#include "support/net_lab.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/handle_registry.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_capacity_search.h"
#include "testlib/tcp_capacity_test.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

// The kernel's TCP_INFO as far as the bytes a connection sent, retransmissions included.
struct SentInfo {
    tcp_info base;
    uint64_t pacing[2], bytesAcked, bytesReceived;
    uint32_t segs[4], dataSegs[2];
    uint64_t deliveryRate, busy, rwndLimited, sndbufLimited;
    uint32_t delivered, deliveredCe;
    uint64_t bytesSent;
};

// What a server's connections sent toward the client, all together, retransmissions included:
// more than crossed to the client by what the path lost, never less. A thread of its own reads
// every connection's count every millisecond, one snapshot of them all each time.
class SentNotes {
public:
    using Clock = std::chrono::steady_clock;
    SentNotes() : thread_([this] { Watch(); }) {}
    ~SentNotes() {
        done_ = true;
        thread_.join();
    }
    // Connection `c` sends from now until Remove(c), which comes before it is closed.
    void Add(int c) {
        std::lock_guard<std::mutex> lock(mutex_);
        counted_.emplace_back(c, 0);
    }
    void Remove(int c) {
        std::lock_guard<std::mutex> lock(mutex_);
        Read();
        counted_.erase(std::find_if(counted_.begin(), counted_.end(), [c](const auto& e) { return e.first == c; }));
    }
    // Bytes sent from the last snapshot read wholly by `from` to the first begun at or after
    // `to`: at least what was sent between the two, however late a busy machine let the
    // snapshots' thread run.
    uint64_t Between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t first = 0, last = total_;
        for (const Note& note : notes_) {
            if (note.readBy <= from) first = note.total;
            if (note.begun >= to) {
                last = note.total;
                break;
            }
        }
        return last - std::min(last, first);
    }

private:
    struct Note {
        Clock::time_point begun, readBy;
        uint64_t total;
    };
    // Under the mutex.
    void Read() {
        const Clock::time_point begun = Clock::now();
        for (auto& [c, noted] : counted_) {
            SentInfo info{};
            socklen_t length = sizeof info;
            if (getsockopt(c, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof info ||
                info.bytesSent <= noted)
                continue;
            total_ += info.bytesSent - noted;
            noted = info.bytesSent;
        }
        notes_.push_back({begun, Clock::now(), total_});
    }
    void Watch() {
        while (!done_.load()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                Read();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::mutex mutex_;
    std::vector<std::pair<int, uint64_t>> counted_;              // guarded by mutex_: open connections
    uint64_t total_ = 0;        // guarded by mutex_
    std::vector<Note> notes_;  // guarded by mutex_, in time order
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A download server that paces every connection at `kBytesPerSecond` (the kernel's pacing of
// its socket, which no server thread on a busy machine sets) until the client closes it, and
// holds the first data of the connection that comes while exactly one other is open (a round's
// second session) `lateMs` after it came. It notes what it sent as it goes: the kernel's pacing
// lets a socket whose timer fired late catch up a little, so the pace is no ceiling on what
// crossed over a few hundred milliseconds.
class LateSessionServer {
public:
    static constexpr uint32_t kBytesPerSecond = 1000000;  // 8 Mbit/s a session
    explicit LateSessionServer(uint32_t address) : server_([this](int c) { Serve(c); }, 64, 1448, address) {
        port = server_.port();
    }
    int port = 0;
    std::atomic<int> lateMs{0};
    std::atomic<int> held{0};  // connections held so far
    SentNotes sent;

private:
    // Whether the client still holds connection `c` open (its close may not have been read yet).
    static bool Open(int c) {
        char b;
        const ssize_t r = recv(c, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        return r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    void Serve(int c) {
        const auto accepted = std::chrono::steady_clock::now();
        size_t others = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            others = static_cast<size_t>(std::count_if(open_.begin(), open_.end(), Open));
            open_.push_back(c);
        }
        const int late = lateMs.load();
        if (late > 0 && others == 1) {
            ++held;
            while (!server_.stopping() && std::chrono::steady_clock::now() - accepted < std::chrono::milliseconds(late))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint32_t rate = kBytesPerSecond;
        setsockopt(c, SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof rate);
        // A second of the pace waits in the socket: a server thread a busy machine holds for a
        // while does not slow what the kernel paces out.
        const int buffer = static_cast<int>(kBytesPerSecond);
        setsockopt(c, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        std::vector<char> data(16384, 'x');
        sent.Add(c);
        while (!server_.stopping()) {
            char b[100];
            const ssize_t r = recv(c, b, sizeof b, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            const ssize_t n = send(c, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.erase(std::find(open_.begin(), open_.end(), c));
        }
        sent.Remove(c);
        close(c);
    }
    std::mutex mutex_;
    std::vector<int> open_;  // guarded by mutex_
    TestlibTest::ConnectionServer server_;
};

// A round in the audit log: its sessions, figure (-1: refused), and each session's bytes and
// window.
struct LoggedRound {
    int sessions = 0;
    long long kbps = -1;
    std::vector<std::pair<long long, int>> bytesAndWindowMs;
};
std::vector<LoggedRound> LoggedRounds(const std::string& log) {
    std::vector<LoggedRound> rounds;
    const std::string round = "Calculating throughput for ", session = "  Session ", bytes = "kbps [",
                      in = " bytes in ", achieved = " sockets achieved ";
    for (size_t at = log.find(round); at != std::string::npos; at = log.find(round, at + 1)) {
        const size_t next = std::min(log.find(round, at + 1), log.size());
        const size_t figure = log.find(achieved, at);
        LoggedRound r;
        if (figure == std::string::npos || figure > next) {
            rounds.push_back(r);
            continue;
        }
        r.sessions = std::atoi(log.c_str() + log.rfind('\n', figure) + 1);
        r.kbps = std::atoll(log.c_str() + figure + achieved.size());
        for (size_t s = log.find(session, at); s != std::string::npos && s < figure; s = log.find(session, s + 1)) {
            const size_t b = log.find(bytes, s), w = log.find(in, s);
            if (b != std::string::npos && w != std::string::npos && w < figure)
                r.bytesAndWindowMs.emplace_back(std::atoll(log.c_str() + b + bytes.size()),
                                                std::atoi(log.c_str() + w + in.size()));
        }
        rounds.push_back(r);
    }
    return rounds;
}

struct Path {
    const char* what;
    bool line;    // across the delay line (else loopback)
    double loss;  // of the packets, each way on the line, the server's on loopback
    int phaseMs;
};
struct Sessions {
    const char* what;
    int lateTenthsOfPhase;  // the round's second session's first data
    bool dataLimit;         // every session's transfer ends early, within the phase
};

class TcpCapacityPaths : public TestlibTest::LibraryFixture {};

TEST_F(TcpCapacityPaths, EveryWindowMeasuredFollowsTheRule) {
    std::string why;
    if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
    constexpr int kPaceKbps = static_cast<int>(LateSessionServer::kBytesPerSecond * 8 / 1000);
    const Path paths[] = {
        {"loopback", false, 0, 300},
        {"loopback losing 2 %", false, 0.02, 600},
        {"30 ms line", true, 0, 600},
        {"30 ms line losing 2 %", true, 0.02, 600},
    };
    const Sessions table[] = {
        {"first data on time", 0, false},
        {"first data half a phase late", 5, false},
        {"first data a phase late", 10, false},
        {"first data two phases late", 20, false},
        {"ended early by a data limit", 0, true},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.what);
        QVTest::NetLab lab;
        const int agent = lab.AddNamespace();
        const int target = path.line ? lab.AddNamespace() : agent;
        ASSERT_GE(target, 0) << lab.Error();
        pid_t line = -1;
        std::string serverAddress = "127.0.0.1", agentAddress = "127.0.0.1";
        if (path.line) {
            serverAddress = "198.18.100.2";
            agentAddress = "198.18.100.1";
            std::vector<std::string> options{"--delay-ms", "15", "--seed", "7"};
            if (path.loss > 0) options.insert(options.end(), {"--loss", std::to_string(path.loss)});
            line = lab.StartDelayLine(DELAY_LINE_PROGRAM, agent, agentAddress, target, serverAddress, options);
            ASSERT_GT(line, 0) << lab.Error();
        }
        QVTest::FakeTestController fake;
        std::unique_ptr<LateSessionServer> server;
        TestHandle up = nullptr;
        bool started = false;
        ASSERT_TRUE(lab.InNamespace(target, [&] {
            server = std::make_unique<LateSessionServer>(path.line ? INADDR_ANY : INADDR_LOOPBACK);
            started = fake.Start(serverAddress) && server->port > 0 &&
                      TcpSpeedServerStart(kSpeedServerUpload, &up, 0, 0) == kTestOk;
        }));
        ASSERT_TRUE(started);
        if (path.loss > 0 && !path.line)
            ASSERT_TRUE(lab.DropRandom(target, "OUTPUT", path.loss, {"-p", "tcp", "--sport", std::to_string(server->port)}))
                << lab.Error();
        int upPort = 0;
        TcpSpeedServerGetPort(up, &upPort);
        for (const Sessions& sessions : table) {
            SCOPED_TRACE(sessions.what);
            OpenAuditLog(1 << 22);
            ClearServerCache();
            server->lateMs = path.phaseMs * sessions.lateTenthsOfPhase / 10;
            server->held = 0;
            // A limit the sessions reach some way into the window that follows slow start's end
            // a phase into the round: the window is cut, by more than the shortest the rule reads.
            // On a lossy path a session whose handshake or first segment was lost starts a second
            // late or more, and its sibling may reach such a limit before it began (a window of
            // no length, which the rule refuses, and the run's first step then has no figure):
            // there the limit is three seconds of the pace.
            const uint64_t limitMs = path.loss > 0 ? 3000 : path.phaseMs * 16 / 10;
            const uint64_t limit = sessions.dataLimit ? LateSessionServer::kBytesPerSecond * limitMs / 1000 : 0;
            fake.SetVls("vls.version=8.0\nvls.clientip=" + agentAddress + "\nvls.plugins=speed\nvls.download.port=" +
                        std::to_string(server->port) + "\nvls.upload.port=" + std::to_string(upPort) +
                        (limit ? "\nvls.xfer=" + std::to_string(limit) : std::string()) + "\n");
            fake.SetAcmCaps("");
            int status = 0, minRtt = -1;
            std::vector<std::pair<TestlibTest::MeasuredWindows::Clock::time_point,
                                  TestlibTest::MeasuredWindows::Clock::time_point>> windows;
            ASSERT_TRUE(lab.InNamespace(agent, [&] {
                SetLocalEndpoint(nullptr);
                TestHandle h = nullptr;
                // From two and a half times the pace, at two sessions or more once the single
                // socket read it; a 99 % efficiency target ends the search on its first step.
                if (TcpCapacityTestInit(kTcpCapDownload, &h, fake.HostAndPort().c_str(), path.phaseMs, path.phaseMs,
                                        1000000000, kPaceKbps * 5 / 2, 2, 0, 99, 1, 0, 1) != kTestOk)
                    return;
                TestlibTest::MeasuredWindows watch(FindHandleOf<TcpCapacityTest>(h, kTcpCapacityMagic).get());
                TcpCapacityTestStart(h, true);
                windows = watch.Stop();
                TcpCapacityTestGetStatus(h, &status);
                TcpCapacityTestGetRtt(h, &minRtt, nullptr, nullptr);
                TcpCapacityTestDelete(h);
            }));
            const std::string log = AuditLogContent();
            EXPECT_EQ(status, kStatusComplete) << log;
            if (sessions.lateTenthsOfPhase > 0) EXPECT_GE(server->held.load(), 1) << log;
            const int shortestMs = TcpCapShortestWindowMs(path.phaseMs, minRtt);
            const auto rounds = LoggedRounds(log);
            EXPECT_GE(rounds.size(), 2u) << log;
            if (windows.size() != rounds.size()) {
                ADD_FAILURE() << windows.size() << " windows watched, " << rounds.size() << " rounds\n" << log;
                continue;
            }
            bool cut = false;
            for (size_t i = 0; i < rounds.size(); ++i) {
                const LoggedRound& r = rounds[i];
                SCOPED_TRACE(testing::Message() << "round " << i << ", " << r.sessions << " sessions");
                EXPECT_GT(r.kbps, 0) << log;
                EXPECT_EQ(r.bytesAndWindowMs.size(), static_cast<size_t>(r.sessions)) << log;
                for (const auto& [bytes, windowMs] : r.bytesAndWindowMs) {
                    EXPECT_GT(bytes, 0) << log;
                    // The log rounds the window to the millisecond.
                    EXPECT_GE(windowMs + 1, shortestMs) << log;
                    if (windowMs + 5 < path.phaseMs) cut = true;
                }
                // What crossed within the window left the server within it or up to a one-way
                // delay before. The watcher sees each end of the window some milliseconds off the
                // library's view (more on a busy machine), over which the kernel's pacing may
                // have caught up a burst: 2 % and ten milliseconds of the pace of slack.
                const auto [from, to] = windows[i];
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
                const uint64_t sentBytes =
                    server->sent.Between(from - std::chrono::milliseconds(path.line ? 15 : 0), to);
                const long long sentKbps = us > 0 ? static_cast<long long>(sentBytes * 8000 / static_cast<uint64_t>(us)) : 0;
                const long long paced = static_cast<long long>(r.sessions) * kPaceKbps;
                const long long watchedMs = std::max<long long>(us / 1000, 1);
                EXPECT_LE(r.kbps, sentKbps * 102 / 100 + paced * 10 / watchedMs) << sentKbps << " kbps sent\n" << log;
                // Nine tenths of the pace, or of what was sent when that was less: sessions a
                // busy machine keeps from reading close their receive windows, and the server
                // then sends less than its pace. The watcher's view of the window's ends is as
                // far off here as above: the same ten milliseconds of the pace of slack.
                if (path.loss == 0)
                    EXPECT_GE(r.kbps, std::min(paced, sentKbps) * 9 / 10 - paced * 10 / watchedMs)
                        << sentKbps << " kbps sent\n" << log;
            }
            if (sessions.dataLimit && path.loss == 0) EXPECT_TRUE(cut) << log;
        }
        server.reset();
        TcpSpeedServerStop(up);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        if (line > 0) lab.Stop(line);
    }
}

}  // namespace

// test-label: threads
// test-serial: TcpCapacityPaths.*
// The TCP capacity round's window through whole runs, over a table of paths (loopback and a
// 30 ms delay line, each clean and losing 2 % of its packets) and of sessions (one session's
// first data on time, half a phase, one and two phases late; every session ended early by a
// data limit; a session late past its sibling's data limit once, and every time; a data limit
// that cuts every window short of the rule): every run completes (but where the path gives no
// figure the rule reads: those fail), a refused round runs again, no window
// shorter than the rule is measured, no round reads 0 or counts a session that carried nothing
// within its window, and no figure reads above
// what crossed within its window by the server's own counters, nor, where nothing is lost,
// below it.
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

// A download server that paces every connection at `kBytesPerSecond` (the kernel's pacing of
// its socket, which no server thread on a busy machine sets) until the client closes it, and
// holds the first data of the connection that comes while exactly one other is open (a round's
// second session) `lateMs` after it came. Its connections' counters tell what crossed them: the
// pace is no ceiling on that over a few hundred milliseconds (the kernel's pacing lets a socket
// whose timer fired late catch up a little, and a second of the pace waits in each socket).
class LateSessionServer {
public:
    static constexpr uint32_t kBytesPerSecond = 1000000;  // 8 Mbit/s a session
    explicit LateSessionServer(uint32_t address) : server_([this](int c) { Serve(c); }, 64, 1448, address) {
        port = server_.port();
    }
    int port = 0;
    std::atomic<int> lateMs{0};
    std::atomic<bool> lateOnce{false};  // hold only the first such connection
    std::atomic<int> held{0};           // connections held so far
    TestlibTest::CrossedNotes crossed{false};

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
        if (late > 0 && others == 1 && (!lateOnce.load() || held.load() == 0)) {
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
        crossed.Add(c);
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
        crossed.Remove(c);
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
    // The data limit, in phases of the pace. Without loss it is reached some way into the window
    // that follows slow start's end a phase into the round, so the window is cut, by more than the
    // shortest the rule reads. Where packets are lost, a session whose handshake was lost starts a
    // second late (the SYN's first repair), and a sibling that reached the limit before the window
    // opened leaves its round refused: there the limit comes after a punctual round's window, two
    // phases in, and past the opening of a round one repair late (a second and a phase), so that
    // only a session later than that (the table's two phases late, or two lost handshakes in a
    // row) is cut off, and the round run again reads a whole window. Every phase is shorter than a second:
    // the round's thread, not a session leaving slow start (a second or a megabyte into its
    // transfer at the server's pace), opens every window.
    int limitTenthsOfPhase;
};
struct Sessions {
    const char* what;
    int lateTenthsOfPhase;  // the round's second session's first data
    bool dataLimit;         // every session's transfer ends early, within the phase
    bool lateOnce = false;  // only the first such session is late (as after a lost handshake)
    int limitTenthsOfPhase = 0;  // the data limit, in phases of the pace (0: the path's)
    // Only on this path, where the run ends failed: it gave no figure the rule reads.
    const char* failsOn = nullptr;
};

class TcpCapacityPaths : public TestlibTest::LibraryFixture {};

TEST_F(TcpCapacityPaths, EveryWindowMeasuredFollowsTheRule) {
    std::string why;
    if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
    constexpr int kPaceKbps = static_cast<int>(LateSessionServer::kBytesPerSecond * 8 / 1000);
    const Path paths[] = {
        {"loopback", false, 0, 300, 16},
        {"loopback losing 2 %", false, 0.02, 700, 28},
        {"30 ms line", true, 0, 600, 16},
        {"30 ms line losing 2 %", true, 0.02, 700, 28},
    };
    const Sessions table[] = {
        {"first data on time", 0, false},
        {"first data half a phase late", 5, false},
        {"first data a phase late", 10, false},
        {"first data two phases late", 20, false},
        {"ended early by a data limit", 0, true},
        // The sibling's first data comes after its partner reached the limit: a window of no
        // length, refused; the round runs again, its sibling on time, and reads a cut window (a
        // whole one where packets are lost).
        {"first data two phases late once, beside a data limit", 20, true, true},
        // Every time: the path gives no figure, and the test fails.
        {"first data two phases late every time, beside a data limit", 20, true, false, 16, "loopback"},
        // A limit reached a fifth of a phase into the window: over the line's 30 ms round trips
        // that is two where the rule reads ten, refused every time.
        {"a data limit that cuts every window short of the rule", 0, true, false, 12, "30 ms line"},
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
            if (sessions.failsOn && std::string(sessions.failsOn) != path.what) continue;
            server->lateMs = path.phaseMs * sessions.lateTenthsOfPhase / 10;
            server->lateOnce = sessions.lateOnce;
            server->held = 0;
            const int tenths = sessions.limitTenthsOfPhase ? sessions.limitTenthsOfPhase : path.limitTenthsOfPhase;
            const uint64_t limitMs = static_cast<uint64_t>(path.phaseMs * tenths / 10);
            const uint64_t limit = sessions.dataLimit ? LateSessionServer::kBytesPerSecond * limitMs / 1000 : 0;
            fake.SetVls("vls.version=8.0\nvls.clientip=" + agentAddress + "\nvls.plugins=speed\nvls.download.port=" +
                        std::to_string(server->port) + "\nvls.upload.port=" + std::to_string(upPort) +
                        (limit ? "\nvls.xfer=" + std::to_string(limit) : std::string()) + "\n");
            fake.SetAcmCaps("");
            int status = 0, minRtt = -1;
            std::vector<TestlibTest::WatchedWindow> windows;
            ASSERT_TRUE(lab.InNamespace(agent, [&] {
                SetLocalEndpoint(nullptr);
                TestHandle h = nullptr;
                // From three times the pace, at two or three sessions once the single socket read
                // it (a cut window may read it some way above the pace); a 99 % efficiency target
                // ends the search on its first step.
                if (TcpCapacityTestInit(kTcpCapDownload, &h, fake.HostAndPort().c_str(), path.phaseMs, path.phaseMs,
                                        1000000000, kPaceKbps * 3, 2, 0, 99, 1, 0, 1) != kTestOk)
                    return;
                TestlibTest::MeasuredWindows watch(FindHandleOf<TcpCapacityTest>(h, kTcpCapacityMagic).get());
                TcpCapacityTestStart(h, true);
                windows = watch.Stop();
                TcpCapacityTestGetStatus(h, &status);
                TcpCapacityTestGetRtt(h, &minRtt, nullptr, nullptr);
                TcpCapacityTestDelete(h);
            }));
            const std::string log = AuditLogContent();
            const auto rounds = LoggedRounds(log);
            int refused = 0;
            for (const LoggedRound& r : rounds) refused += r.kbps < 0;
            if (sessions.failsOn) {
                // One step's every round refused (the single socket's, or the search's first):
                // five rounds in all, then no figure.
                EXPECT_EQ(status, kStatusFailed) << log;
                EXPECT_EQ(refused, 5) << log;
                continue;
            }
            EXPECT_EQ(status, kStatusComplete) << log;
            if (sessions.lateTenthsOfPhase > 0) EXPECT_GE(server->held.load(), 1) << log;
            if (sessions.lateOnce && path.loss == 0) EXPECT_GE(refused, 1) << log;
            // The rule's shortest window: ten of the path's round trips, at least 10 ms, never
            // more than the phase.
            const int shortestMs = std::min(std::max(10 * minRtt, 10), path.phaseMs);
            EXPECT_GE(rounds.size() - static_cast<size_t>(refused), 2u) << log;
            if (windows.size() != rounds.size()) {
                ADD_FAILURE() << windows.size() << " windows watched, " << rounds.size() << " rounds\n" << log;
                continue;
            }
            bool cut = false;
            for (size_t i = 0; i < rounds.size(); ++i) {
                const LoggedRound& r = rounds[i];
                SCOPED_TRACE(testing::Message() << "round " << i << ", " << r.sessions << " sessions");
                if (r.kbps < 0) continue;  // refused: no figure
                EXPECT_GT(r.kbps, 0) << log;
                EXPECT_EQ(r.bytesAndWindowMs.size(), static_cast<size_t>(r.sessions)) << log;
                for (const auto& [bytes, windowMs] : r.bytesAndWindowMs) {
                    // A session of a lossy path may wait out a repair over all of a cut window.
                    if (path.loss == 0 || windowMs + 1 >= path.phaseMs) EXPECT_GT(bytes, 0) << log;
                    // The log rounds the window to the millisecond.
                    EXPECT_GE(windowMs + 1, shortestMs) << log;
                    if (windowMs + 5 < path.phaseMs) cut = true;
                }
                // Held to what crossed within the window by the server's own counters, wherever
                // the watcher places the window's ends: a figure above the most that may have
                // crossed over it fails, and, where nothing is lost (an in-order count that a
                // repair does not move), so does one below the least. The round counts one
                // segment less than its sessions carried.
                const int windowMs = r.bytesAndWindowMs.empty() ? 0 : r.bytesAndWindowMs.front().second;
                // The round's thread opens the window and raises the measuring flag right after;
                // held from its core between the two, it raises it later: 10 ms of that is
                // allowed for where a data limit, not the thread, closed the window.
                const bool whole = windowMs + 1 >= path.phaseMs;
                const auto within = TestlibTest::CrossedInWindow(
                    server->crossed, windows[i], windowMs, std::chrono::milliseconds(path.line ? 15 : 0),
                    std::chrono::milliseconds(whole ? 0 : 10), whole);
                const auto [leastKbps, mostKbps] = TestlibTest::CrossedKbps(within, windowMs, 1448);
                EXPECT_LE(r.kbps, mostKbps) << leastKbps << " to " << mostKbps << " kbps crossed\n" << log;
                if (path.loss == 0)
                    EXPECT_GE(r.kbps, leastKbps) << leastKbps << " to " << mostKbps << " kbps crossed\n" << log;
                // Nothing but a data limit cuts a window short of the phase.
                if (!sessions.dataLimit) EXPECT_GE(windowMs + 1, path.phaseMs) << log;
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

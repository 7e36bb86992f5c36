// test-label: threads
// test-serial: TcpCapacityShaped.*:TcpCapacityOverHttp.SessionsRunOverTheHttpForm:TcpCapacity.WholeRunsBothWays
// The TCP capacity test: its search over scripted rounds (growth, confirmations, the stated
// capacity's aim, the 64-session cap, an unknown equilibrium), whole runs against the library's
// TCP speed servers over loopback (their sockets, and their HTTP form behind the test front), its
// failures and gate, and a run over a rate-limited link.
#include <gtest/gtest.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capacity_arrivals.h"
#include "http_speed_front.h"
#include "library_fixture.h"
#include "loopback_listener.h"
#include "metrics_server.h"
#include "support/http_front.h"
#include "support/net_lab.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_capacity_search.h"
#include "testlib/tcp_capacity_test.h"
#include "testlib/tcp_speed_http.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/test_errors.h"
#include "testserver/test_proxy.h"

using namespace Trevanta;
using TestlibTest::CrossedNotes;
using TestlibTest::LoggedWindowsMs;
using TestlibTest::MeasuredWindows;

namespace {

// A scripted round whose window was too short to measure.
constexpr uint64_t kTooShort = UINT64_MAX;

// Rounds scripted in order (the last repeats); the session counts asked are kept.
struct ScriptedRounds {
    std::deque<uint64_t> sums;
    std::vector<int> asked;
    TcpCapSessionsRunner Runner() {
        return [this](int sessions, int) {
            asked.push_back(sessions);
            TcpCapRun r;
            r.measured = sums.front() != kTooShort;
            r.sumKbps = r.measured ? sums.front() : 0;
            if (sums.size() > 1) sums.pop_front();
            return r;
        };
    }
};

// Every round's figure in the audit log ("  %d sockets achieved %llukbps."), with its sessions.
std::vector<std::pair<int, int>> LoggedRounds(const std::string& log) {
    std::vector<std::pair<int, int>> rounds;
    for (size_t at = log.find(" sockets achieved "); at != std::string::npos; at = log.find(" sockets achieved ", at + 1)) {
        const size_t line = log.rfind('\n', at) + 1;
        rounds.emplace_back(std::atoi(log.c_str() + line), std::atoi(log.c_str() + at + strlen(" sockets achieved ")));
    }
    return rounds;
}

// What may have crossed within round `i`'s window, as the watcher placed it: the round's thread or
// a session opens the window; the thread raises the measuring flag at its next look, within
// `lag` on a machine that keeps it from its core a while.
TestlibTest::CrossedRates CrossedInRound(CrossedNotes& notes, const std::vector<TestlibTest::WatchedWindow>& windows,
                                         const std::vector<int>& windowsMs, size_t i, std::chrono::milliseconds lag) {
    const auto within = TestlibTest::CrossedInWindow(notes, windows[i], windowsMs[i], std::chrono::microseconds(0), lag);
    return TestlibTest::CrossedKbps(within, windowsMs[i], 65536);
}

class TcpCapacitySearch : public TestlibTest::LibraryFixture {};

TEST_F(TcpCapacitySearch, GrowsUntilNoLongerImprovingAfterConfirmations) {
    struct Case {
        int confirmations;
        std::deque<uint64_t> sums;
        std::vector<int> asked;
        uint32_t best;
    } cases[] = {
        // Without confirmations the first round that does not improve ends it.
        {0, {1000, 2000, 1500}, {1, 2, 4}, 2000},
        // Doubling up to 5, then 4 more each step.
        {0, {1000, 2000, 3000, 4000, 3900}, {1, 2, 4, 8, 12}, 4000},
        // Two confirmations of a count that did not improve; an improvement resets them.
        {2, {1000, 900, 1100, 1000, 1000, 1000}, {1, 2, 2, 4, 4, 4}, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "confirmations " << c.confirmations);
        ScriptedRounds script{c.sums, {}};
        TcpCapSearch s;
        s.confirmationsRequired = c.confirmations;
        EXPECT_EQ(FindTcpCapacity(&s, script.Runner(), 0, false, 100), c.best);
        EXPECT_EQ(script.asked, c.asked);
        EXPECT_EQ(s.results.size(), c.asked.size());
        EXPECT_EQ(s.singleSocketKbps, c.sums.front());  // the first 1-session round
        EXPECT_EQ(s.error, 0);
    }
}

TEST_F(TcpCapacitySearch, StatedCapacityAimsTheSessionCounts) {
    // Stated 20000, start 4000, 8 phases, a single socket of 2000: the first round has 2
    // sessions; step 2 aims at 8000 kbit/s, 4 sessions.
    ScriptedRounds script{{4000, 8000, 8000}, {}};
    TcpCapSearch s;
    s.expectedKbps = 20000;
    s.phases = 8;
    s.singleSocketKbps = 2000;
    FindTcpCapacity(&s, script.Runner(), 4000, true, 100);
    ASSERT_GE(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[0], 2);
    EXPECT_EQ(script.asked[1], 4);
    EXPECT_EQ(s.currentSockets, 4);
    EXPECT_EQ(s.currentKbps, 8000u);
}

TEST_F(TcpCapacitySearch, SessionsCappedAt64) {
    std::deque<uint64_t> sums;
    for (uint64_t i = 1; i <= 40; ++i) sums.push_back(i * 1000);
    ScriptedRounds script{sums, {}};
    TcpCapSearch s;
    FindTcpCapacity(&s, script.Runner(), 0, false, 100);
    ASSERT_FALSE(script.asked.empty());
    for (int n : script.asked) EXPECT_LE(n, kMaxTcpCapSessions);
    EXPECT_EQ(script.asked.back(), kMaxTcpCapSessions);
}

// Multi-terabit figures (past 2^32 kbit/s) are kept whole through the search and its results:
// none wraps or caps, and the efficiency is their true share.
TEST_F(TcpCapacitySearch, FiguresPastThirtyTwoBitsStayWhole) {
    constexpr uint64_t kSingle = 3000000000ull;  // 3 Tbit/s
    ScriptedRounds script{{kSingle, 2 * kSingle, 2 * kSingle}, {}};
    TcpCapSearch s;
    s.equilibriumKbps = 4 * kSingle;
    s.capacityEfficiency = 0;
    const uint64_t best = FindTcpCapacity(&s, script.Runner(), 0, false, 100);
    EXPECT_EQ(best, 2 * kSingle);
    EXPECT_EQ(s.currentKbps, 2 * kSingle);
    EXPECT_EQ(s.singleSocketKbps, kSingle);
    ASSERT_GE(s.results.size(), 2u);
    EXPECT_EQ(s.results[1].sessions, 2);
    EXPECT_EQ(s.results[1].throughputKbps, 2 * kSingle);
    EXPECT_EQ(s.results[1].avSessionKbps, kSingle);
    EXPECT_EQ(s.results[1].efficiency, 25u);
}

TEST_F(TcpCapacitySearch, EfficiencyConfirmationsAndUnknownEquilibrium) {
    // 3000 of an equilibrium of 10000 is 30 %: below 50, confirmed twice, best of three.
    ScriptedRounds low{{3000, 3500, 3200}, {}};
    TcpCapSearch s;
    s.equilibriumKbps = 10000;
    s.confirmationsRequired = 2;
    TcpCapResult r;
    EXPECT_EQ(TcpCapacityTestRunSessions(&s, low.Runner(), 1, &r, 100, 50), 3500u);
    EXPECT_EQ(low.asked.size(), 3u);
    EXPECT_EQ(r.efficiency, 35u);
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(s.progress, 6);

    // No equilibrium: efficiency 0, never a pass, nothing to confirm.
    ScriptedRounds unknown{{3000}, {}};
    TcpCapSearch u;
    u.confirmationsRequired = 2;
    EXPECT_EQ(TcpCapacityTestRunSessions(&u, unknown.Runner(), 1, &r, 100, 50), 3000u);
    EXPECT_EQ(unknown.asked.size(), 1u);
    EXPECT_EQ(r.efficiency, 0u);
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(TcpCapEfficiency(5000, 0), 0u);
    EXPECT_EQ(TcpCapEfficiency(5000, 10000), 50u);

    // End on low efficiency ends the search after the first step that falls short.
    ScriptedRounds ending{{1000, 2000}, {}};
    TcpCapSearch e;
    e.equilibriumKbps = 10000;
    e.endOnLowEfficiency = true;
    // The step that ended it still counts as measured.
    EXPECT_EQ(FindTcpCapacity(&e, ending.Runner(), 0, false, 100), 1000u);
    EXPECT_EQ(ending.asked.size(), 1u);
    EXPECT_EQ(e.currentKbps, 1000u);
}

TEST_F(TcpCapacitySearch, FailuresAndStop) {
    // A round without data: -7.
    ScriptedRounds none{{0}, {}};
    TcpCapSearch s;
    FindTcpCapacity(&s, none.Runner(), 0, false, 100);
    EXPECT_EQ(s.error, kNoData);
    EXPECT_TRUE(s.results.empty());

    // The capacity phase without a single-socket bandwidth starts from one session, whose
    // round gives the figure the later counts are divided by.
    ScriptedRounds many{{5000}, {}};
    TcpCapSearch m;
    m.expectedKbps = 20000;
    FindTcpCapacity(&m, many.Runner(), 4000, true, 100);
    EXPECT_EQ(many.asked.front(), 1);
    EXPECT_EQ(m.singleSocketKbps, 5000u);

    TcpCapSearch stopped;
    TcpCapSessionsRunner stopping = [](int, int) {
        TcpCapRun r;
        r.stopped = true;
        return r;
    };
    EXPECT_EQ(FindTcpCapacity(&stopped, stopping, 0, false, 100), 0u);
    EXPECT_TRUE(stopped.stopped);

    TcpCapSearch failed;
    TcpCapSessionsRunner failing = [](int, int) {
        TcpCapRun r;
        r.error = kServerUnreachable;
        return r;
    };
    FindTcpCapacity(&failed, failing, 0, false, 100);
    EXPECT_EQ(failed.error, kServerUnreachable);
}

// A round too short to measure has no figure: neither a capacity nor a 0. It runs again, five
// rounds in all, until one measures; a step of only such rounds after measured steps did not
// improve on them (confirmed like any other, and no result of its own); as the first step it
// leaves nothing measured. A round that measured 0 still fails.
TEST_F(TcpCapacitySearch, ARoundTooShortToMeasureHasNoFigure) {
    struct Case {
        const char* what;
        int confirmations;
        std::deque<uint64_t> sums;
        std::vector<int> asked;
        uint64_t best;
        size_t results;
        int error;
    } cases[] = {
        // A step refused five times in a row has no figure.
        {"ends the search at its best", 0, {1000, 2000, kTooShort}, {1, 2, 4, 4, 4, 4, 4}, 2000, 2, 0},
        {"is confirmed as a step that did not improve", 1, {1000, 2000, kTooShort},
         {1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, 2000, 2, 0},
        {"a round run again that measures goes on", 0, {1000, 2000, kTooShort, kTooShort, kTooShort, kTooShort, 3000, 2500},
         {1, 2, 4, 4, 4, 4, 4, 8}, 3000, 4, 0},
        // A refused first round is no failure of the link: the step reads its next.
        {"a refused first round runs again", 0, {kTooShort, 1000, 900}, {1, 1, 2}, 1000, 2, 0},
        {"a first step refused five times leaves nothing", 0, {kTooShort}, {1, 1, 1, 1, 1}, 0, 0, kNoData},
        {"a later round of 0 is still no data", 0, {1000, 0}, {1, 2}, 1000, 1, kNoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRounds script{c.sums, {}};
        TcpCapSearch s;
        s.confirmationsRequired = c.confirmations;
        EXPECT_EQ(FindTcpCapacity(&s, script.Runner(), 0, false, 100), c.best);
        EXPECT_EQ(script.asked, c.asked);
        EXPECT_EQ(s.results.size(), c.results);
        for (const TcpCapResult& r : s.results) EXPECT_GT(r.throughputKbps, 0u);
        EXPECT_EQ(s.error, c.error);
    }

    // Within a step: a low round to confirm, then one too short: the step reads the first.
    OpenAuditLog(1 << 20);
    ScriptedRounds low{{3000, kTooShort}, {}};
    TcpCapSearch e;
    e.equilibriumKbps = 10000;
    e.confirmationsRequired = 2;
    TcpCapResult r;
    EXPECT_EQ(TcpCapacityTestRunSessions(&e, low.Runner(), 1, &r, 100, 50), 3000u);
    EXPECT_EQ(low.asked.size(), 2u);
    EXPECT_EQ(r.throughputKbps, 3000u);
    EXPECT_EQ(e.unmeasured, 1);
    EXPECT_NE(AuditLogContent().find("  1 sockets: too short to measure."), std::string::npos);
    EXPECT_EQ(AuditLogContent().find("sockets achieved 0kbps"), std::string::npos);
}

// The shortest window read: ten round trips, never under 10 ms, never longer than the phase.
TEST_F(TcpCapacitySearch, ShortestWindowToMeasure) {
    struct Case {
        int phaseMs, minRttMs, shortestMs;
    } cases[] = {
        {8000, -1, 10},   // round trip not known
        {8000, 0, 10},    // loopback
        {8000, 1, 10},
        {8000, 20, 200},  // ten round trips
        {300, 50, 300},   // a phase shorter than that is measured whole
        {5, -1, 5},
        {8000, INT32_MAX, 8000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TcpCapShortestWindowMs(c.phaseMs, c.minRttMs), c.shortestMs) << c.phaseMs << " " << c.minRttMs;
}

TEST_F(TcpCapacitySearch, ResultProcessing) {
    TcpCapSearch s;
    s.expectedKbps = 5000;
    s.capacityEfficiency = 50;
    s.results = {{1, 4000, 4000, 0, 0, false}, {4, 8000, 2000, 0, 0, false}};
    // min(route 9000, max(measured 8000, stated 5000)) = 8000.
    TcpCapTestProcessResults(&s, false, "x", 8000, 3, 9000);
    EXPECT_EQ(s.equilibriumKbps, 8000u);
    EXPECT_EQ(s.results[0].efficiency, 50u);
    EXPECT_TRUE(s.results[0].pass);
    EXPECT_EQ(s.results[1].efficiency, 25u);
    EXPECT_FALSE(s.results[1].pass);
    // A route speed that is not known does not cap it.
    TcpCapTestProcessResults(&s, true, "x", 8000, -1, -1);
    EXPECT_EQ(s.equilibriumKbps, 8000u);
    std::string log = AuditLogContent();
    EXPECT_NE(log.find("Processing TCP upload capacity results"), std::string::npos);
    EXPECT_NE(log.find(" 4 sessions:\n  Throughput=8000kbps\n  Average session throughput=2000kbps\n  Efficiency=25% (FAIL)"),
              std::string::npos);
}

// A download server that sends each connection 2500 bytes a millisecond (20 Mbit/s, the
// kernel's pacing of its socket: no server thread on a busy machine sets it), except that the
// connection it accepts `held`-th (from 1) gets its first byte only `holdMs` after it came: a
// session held that long before it transfers, as by a connect that waits.
class HeldStartServer {
public:
    HeldStartServer(int held, int holdMs) : held_(held), holdMs_(holdMs) { port = server_.port(); }
    int port = 0;
    static constexpr uint32_t kBytesPerSecond = 2500000;

private:
    void Serve(int c) {
        const auto accepted = std::chrono::steady_clock::now();
        if (++accepted_ == held_) {
            while (!server_.stopping() && std::chrono::steady_clock::now() - accepted < std::chrono::milliseconds(holdMs_))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uint32_t rate = kBytesPerSecond;
        setsockopt(c, SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof rate);
        std::vector<char> data(16384, 'x');
        while (!server_.stopping()) {
            char b[100];
            const ssize_t r = recv(c, b, sizeof b, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            const ssize_t n = send(c, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(c);
    }
    const int held_;
    const int holdMs_;
    std::atomic<int> accepted_{0};
    // Segments of an Ethernet's size: the kernel paces loopback's 64 KB ones two at a time, in
    // steps too coarse for half a second.
    TestlibTest::ConnectionServer server_{[this](int c) { Serve(c); }, 64, 1448};
};

class TcpCapacity : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        SetTcpSpeedServerDownloadBytes(0);
        ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &down_, 0, 0), kTestOk);
        ASSERT_EQ(TcpSpeedServerStart(kSpeedServerUpload, &up_, 0, 0), kTestOk);
        int down = 0, up = 0;
        TcpSpeedServerGetPort(down_, &down);
        TcpSpeedServerGetPort(up_, &up);
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                     std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\n");
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    void TearDown() override {
        if (h_) TcpCapacityTestDelete(h_);
        TcpSpeedServerStop(down_);
        TcpSpeedServerStop(up_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    // A short run with a stated capacity (no estimate) against `server` (the fake controller when
    // empty), its sessions in HTTP mode `httpMode`, its phases `phaseMs` long: the final status.
    int Run(int direction, int expectedKbps = 200000, const std::string& server = "", int httpMode = 0,
            int phaseMs = 300) {
        const std::string name = server.empty() ? fake_.HostAndPort() : server;
        EXPECT_EQ(TcpCapacityTestInit(direction, &h_, name.c_str(), phaseMs, phaseMs, expectedKbps, 0, 2, 0, 0, 0, 0,
                                      1),
                  kTestOk);
        if (auto record = FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic)) record->httpMode = httpMode;
        EXPECT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
        int status = 0;
        TcpCapacityTestGetStatus(h_, &status);
        return status;
    }

    // The figures of a completed run: a capacity that is the best step's throughput, each step's
    // sessions and average, the round trips and the progress.
    void ExpectSoundFigures() {
        int capacity = 0, count = 0, progress = 0;
        ASSERT_EQ(TcpCapacityTestGetCapacityKbps(h_, &capacity), kTestOk);
        EXPECT_GT(capacity, 1000);
        ASSERT_EQ(TcpCapacityTestGetNumResults(h_, &count), kTestOk);
        ASSERT_GE(count, 1);
        int best = 0;
        for (int i = 0; i < count; ++i) {
            int kbps = 0, sessions = 0, average = 0;
            ASSERT_EQ(TcpCapacityTestGetThroughputKbps(h_, i, &kbps), kTestOk);
            ASSERT_EQ(TcpCapacityTestGetNumSessions(h_, i, &sessions), kTestOk);
            ASSERT_EQ(TcpCapacityTestGetAvSessionSpeedKbps(h_, i, &average), kTestOk);
            EXPECT_GE(sessions, 1);
            EXPECT_LE(sessions, kMaxTcpCapSessions);
            EXPECT_EQ(average, kbps / sessions);
            best = std::max(best, kbps);
        }
        EXPECT_EQ(best, capacity);
        EXPECT_EQ(TcpCapacityTestGetThroughputKbps(h_, count, nullptr), kBadParameter);
        int minimum = -2;
        ASSERT_EQ(TcpCapacityTestGetRtt(h_, &minimum, nullptr, nullptr), kTestOk);
        EXPECT_GE(minimum, 0);
        TcpCapacityTestGetProgress(h_, &progress);
        EXPECT_EQ(progress, 100);
    }
    QVTest::FakeTestController fake_;
    TestHandle down_ = nullptr, up_ = nullptr, h_ = nullptr;
};

// Against the speed servers at loopback's full rate: up to five sessions and as many server
// threads each take what a core gives, so it runs alone. A round that carried nothing fails the
// test, and a busy machine can hold a server's threads for some hundreds of milliseconds: its
// phases are a second long, not the 300 ms the other runs take.
TEST_F(TcpCapacity, WholeRunsBothWays) {
    for (int direction : {kTcpCapDownload, kTcpCapUpload}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        ASSERT_EQ(Run(direction, 200000, "", 0, 1000), kStatusComplete) << AuditLogContent();
        ExpectSoundFigures();
        EXPECT_EQ(FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic)->httpUsed.load(), 0);
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
    std::string log = AuditLogContent();
    EXPECT_NE(log.find("Single socket bandwidth is "), std::string::npos);
    EXPECT_NE(log.find("Processing TCP download capacity results"), std::string::npos);
    EXPECT_NE(log.find("Processing TCP upload capacity results"), std::string::npos);
}

TEST_F(TcpCapacity, FailuresGateAndStop) {
    QVTest::ScriptedResponse unavailable;
    unavailable.status = 503;
    fake_.AddFault("/velora/VeloraServer/vls", 1, unavailable);
    ClearServerCache();
    EXPECT_EQ(Run(kTcpCapDownload), kStatusFailed);
    SetTestLastError(kDnsFailed);
    EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, nullptr), kServerUnreachable);
    // The other direction's slot is free; this one's is taken.
    TestHandle other = nullptr, same = nullptr;
    EXPECT_EQ(TcpCapacityTestInit(kTcpCapDownload, &same, fake_.HostAndPort().c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
              kTestBusy);
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapUpload, &other, fake_.HostAndPort().c_str(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
              kTestOk);
    EXPECT_EQ(TcpCapacityTestGetNumResults(other, nullptr), kNoData);  // not started
    ASSERT_EQ(TcpCapacityTestDelete(other), kTestOk);
    EXPECT_EQ(TcpCapacityTestGetStatus(other, nullptr), kInvalidHandle);
    ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
    h_ = nullptr;

    fake_.SetTicket("max");
    EXPECT_EQ(Run(kTcpCapUpload), kStatusFailed);
    EXPECT_EQ(TcpCapacityTestGetNumResults(h_, nullptr), kServerBusy);
    ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
    h_ = nullptr;
    fake_.SetTicket("ok,0");

    // Stopped while its sessions run: status 9, -10, every session thread joined. The server
    // paces its connections (20 Mbit/s) and the phases are 5 s long, so a round's window stays
    // open for seconds: the stop, sent once the first round measures, lands while it runs,
    // however slow the machine.
    HeldStartServer paced(0, 0);
    ASSERT_GT(paced.port, 0);
    int up = 0;
    TcpSpeedServerGetPort(up_, &up);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(paced.port) + "\nvls.upload.port=" + std::to_string(up) + "\n");
    ClearServerCache();
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapDownload, &h_, fake_.HostAndPort().c_str(), 5000, 5000, 0, 0, 0, 0, 0, 0, 0,
                                  0),
              kTestOk);
    const TcpCapacityTest* record = FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic).get();
    ASSERT_EQ(TcpCapacityTestStart(h_, false), kTestOk);
    for (int i = 0; i < 3000 && !record->measuring.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(record->measuring.load()) << AuditLogContent();
    ASSERT_EQ(TcpCapacityTestStop(h_), kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    EXPECT_EQ(status, kStatusTerminated);
    EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, nullptr), kNoData);
    ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
    h_ = nullptr;
}

TEST_F(TcpCapacity, ASilentServerGivesNoSingleSocketBandwidth) {
    // A download port that connects and never sends: the single socket measures nothing, and
    // every later session count would be divided by that: status 8, -7.
    int silentPort = 0;
    int silent = TestlibTest::ListenOnLoopback(8, &silentPort);
    ASSERT_GE(silent, 0);
    int up = 0;
    TcpSpeedServerGetPort(up_, &up);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(silentPort) + "\nvls.upload.port=" + std::to_string(up) + "\n");
    ClearServerCache();
    // The session waits 10 s for its first data (a 300 ms phase's four are less): a wait without
    // end fails here, stopped, rather than holding the test until ctest's time-out.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapDownload, &h_, fake_.HostAndPort().c_str(), 300, 300, 20000, 0, 2, 0, 0, 0, 0,
                                  1),
              kTestOk);
    ASSERT_EQ(TcpCapacityTestStart(h_, false), kTestOk);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status < kStatusComplete && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        TcpCapacityTestGetStatus(h_, &status);
    }
    if (status < kStatusComplete) {
        ADD_FAILURE() << "the single-socket round still waits for data after 60 s" << AuditLogContent();
        TcpCapacityTestStop(h_);
    }
    EXPECT_EQ(status, kStatusFailed);
    EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, nullptr), kNoData);
    EXPECT_NE(AuditLogContent().find("Single socket bandwidth is 0"), std::string::npos);
    close(silent);
}

// A speed-socket server that takes every connection and closes it about 300 ms later, sending
// data meanwhile (what a download reads) and reading what comes (what an upload sends), at a
// pace that keeps either far short of the data limit.
class ClosingServer {
public:
    ClosingServer() { port = server_.port(); }
    int port = 0;

private:
    // A 64 KiB chunk each way every 5 ms (some 100 Mbit/s), far short of the data limit, until
    // 300 ms after the connection came by the clock: a count of 5 ms sleeps would last many
    // times that on a busy machine.
    static void Serve(int c) {
        std::vector<char> data(65536, 'x');
        const auto closeAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < closeAt) {
            send(c, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (recv(c, data.data(), data.size(), MSG_DONTWAIT) == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        close(c);
    }
    TestlibTest::ConnectionServer server_{Serve};
};

// A server that closes each connection 300 ms into a 10 s phase went away mid-phase, far short of
// the data limit: the test fails as unreachable (-5) at the first close, well within the phase
// (whatever a busy machine adds to the configuration, the round trips and the connects), and
// claims no capacity, either way.
TEST_F(TcpCapacity, AConnectionClosedBeforeItsPhaseEndsFailsTheTest) {
    ClosingServer closing;
    ASSERT_GT(closing.port, 0);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(closing.port) + "\nvls.upload.port=" + std::to_string(closing.port) + "\n");
    ClearServerCache();
    for (int direction : {kTcpCapDownload, kTcpCapUpload}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        OpenAuditLog(1 << 22);
        constexpr int kPhaseMs = 10000;
        ASSERT_EQ(TcpCapacityTestInit(direction, &h_, fake_.HostAndPort().c_str(), kPhaseMs, kPhaseMs, 200000, 0, 2, 0,
                                      0, 0, 0, 1),
                  kTestOk);
        const uint32_t began = GetMsTicks();
        ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
        int status = 0;
        TcpCapacityTestGetStatus(h_, &status);
        EXPECT_EQ(status, kStatusFailed) << AuditLogContent();
        // Failed at the close, not after waiting out the phase.
        EXPECT_LT(TicksSince(began), static_cast<uint32_t>(kPhaseMs));
        EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, nullptr), kServerUnreachable);
        EXPECT_EQ(TcpCapacityTestGetNumResults(h_, nullptr), kServerUnreachable);
        const std::string log = AuditLogContent();
        EXPECT_NE(log.find("session 1 connection closed after "), std::string::npos) << log;
        EXPECT_EQ(log.find("achieved "), std::string::npos);
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

// The library's speed server stopped while the capacity search's only (and so last) round
// measures, its data limit far off: the round's figure would be the test's capacity, but the
// server went away, so the test fails as unreachable (-5) with no capacity.
TEST_F(TcpCapacity, AServerStoppedDuringTheLastPhaseFailsTheTest) {
    SetTcpSpeedServerDownloadBytes(4000000000u);
    for (int direction : {kTcpCapDownload, kTcpCapUpload}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        if (!down_) ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &down_, 0, 0), kTestOk);
        if (!up_) ASSERT_EQ(TcpSpeedServerStart(kSpeedServerUpload, &up_, 0, 0), kTestOk);
        int down = 0, up = 0;
        TcpSpeedServerGetPort(down_, &down);
        TcpSpeedServerGetPort(up_, &up);
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                     std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\nvls.xfer=4000000000\n");
        ClearServerCache();
        OpenAuditLog(1 << 22);
        // A stated capacity far above loopback's and a 99 % efficiency target that ends the search
        // on its first step: the single-socket round, then one round of the search. The round
        // measures for 3 s: a stopped server may hold its connections a while before it closes
        // them (a loaded machine took most of a second), and the close must come within the round.
        ASSERT_EQ(TcpCapacityTestInit(direction, &h_, fake_.HostAndPort().c_str(), 3000, 300, 1000000000, 0, 2, 0, 99,
                                      1, 0, 1),
                  kTestOk);
        auto t = FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic);
        ASSERT_TRUE(t);
        ASSERT_EQ(TcpCapacityTestStart(h_, false), kTestOk);
        // The search's round measures once the single-socket round gave its figure (progress 15).
        for (int i = 0; i < 20000 && !(t->progress.load() >= 15 && t->measuring.load()) &&
                        t->status.load() < kStatusComplete;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(t->progress.load() >= 15 && t->measuring.load()) << AuditLogContent();
        TestHandle& server = direction == kTcpCapDownload ? down_ : up_;
        ASSERT_EQ(TcpSpeedServerStop(server), kTestOk);
        server = nullptr;
        int status = 0;
        for (int i = 0; i < 2000 && status < kStatusComplete; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            TcpCapacityTestGetStatus(h_, &status);
        }
        EXPECT_EQ(status, kStatusFailed) << AuditLogContent();
        EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, nullptr), kServerUnreachable);
        EXPECT_NE(AuditLogContent().find("connection closed after "), std::string::npos);
        EXPECT_EQ(AuditLogContent().find("\nTCP Capacity is "), std::string::npos);
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

TEST_F(TcpCapacity, SessionsReadTheServersMetrics) {
    // A server that reports metrics after "**STOP**": each round's packets retransmitted are its
    // sessions' added up (2 each).
    TestlibTest::MetricsServer server;
    int up = 0;
    TcpSpeedServerGetPort(up_, &up);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(server.port) + "\nvls.upload.port=" + std::to_string(up) + "\n");
    fake_.SetAcmCaps("acmver=1\n");
    ClearServerCache();
    // A stated capacity far above loopback's and a 99 % efficiency target that ends the search
    // on its first step: two rounds.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapDownload, &h_, fake_.HostAndPort().c_str(), 300, 300, 1000000000, 0, 2, 0, 99,
                                  1, 0, 1),
              kTestOk);
    ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    int capacity = 0;
    ASSERT_EQ(TcpCapacityTestGetCapacityKbps(h_, &capacity), kTestOk);
    EXPECT_GT(capacity, 0);
    int count = 0;
    ASSERT_EQ(TcpCapacityTestGetNumResults(h_, &count), kTestOk);
    ASSERT_GE(count, 1);
    for (int i = 0; i < count; ++i) {
        int sessions = 0, retransmitted = -1;
        TcpCapacityTestGetNumSessions(h_, i, &sessions);
        ASSERT_EQ(TcpCapacityTestGetPacketsRetransmitted(h_, i, &retransmitted), kTestOk);
        EXPECT_EQ(retransmitted, 2 * sessions) << i;
    }
    EXPECT_NE(AuditLogContent().find("Found ACM metrics"), std::string::npos);
}

// A download server whose connections share one pace, `bytesPerMs` in all. While the test
// measures a round of two or more sessions, the connections take turns: the first one open
// alone for the first half of the phase, the second alone after it; otherwise all share it.
// The link it stands for carries the one pace however the turns fall. Its connections' counters
// tell what crossed them (CrossedNotes).
class TurnTakingServer {
public:
    TurnTakingServer(int bytesPerMs, int phaseMs, std::function<bool()> measuring)
        : bytesPerMs_(bytesPerMs), phaseMs_(phaseMs), measuring_(std::move(measuring)) {
        port = server_.port();
    }
    int port = 0;
    CrossedNotes crossed{false};

private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kChunk = 16384;

    // Whether the client still holds connection `c` open (its close may not have been read yet).
    static bool Open(int c) {
        char b;
        const ssize_t r = recv(c, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        return r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    // Under the mutex: whether `c` may send now. The turns go to the connections the client holds:
    // one of an earlier round whose close its thread has not yet seen (on a busy machine, for a
    // while) takes none.
    bool Turn(int c, Clock::time_point now) {
        std::vector<int> held;
        for (int o : open_)
            if (Open(o)) held.push_back(o);
        if (!measuring_() || held.size() < 2) {
            measureSeen_ = false;
            return true;
        }
        if (!measureSeen_) {
            measureSeen_ = true;
            measureStart_ = now;
        }
        const size_t rank = static_cast<size_t>(std::find(held.begin(), held.end(), c) - held.begin());
        const bool secondHalf = now - measureStart_ >= std::chrono::milliseconds(phaseMs_ / 2);
        return rank == (secondHalf ? 1u : 0u);
    }
    void Serve(int c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(c);
        }
        crossed.Add(c);
        std::vector<char> data(kChunk, 'x');
        while (!server_.stopping()) {
            char b[100];
            const ssize_t r = recv(c, b, sizeof b, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            bool send_now = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const Clock::time_point now = Clock::now();
                if (last_ == Clock::time_point{}) last_ = now;
                const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
                last_ = now;
                // At most 20 ms of pace saved up: no bursts.
                tokens_ = std::min(tokens_ + ms * bytesPerMs_, 20.0 * bytesPerMs_ + kChunk);
                if (Turn(c, now) && tokens_ >= kChunk) {
                    tokens_ -= kChunk;
                    send_now = true;
                }
            }
            if (!send_now) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const ssize_t n = send(c, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) break;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_.erase(std::find(open_.begin(), open_.end(), c));
        }
        crossed.Remove(c);
        close(c);
    }

    const int bytesPerMs_;
    const int phaseMs_;
    const std::function<bool()> measuring_;
    std::mutex mutex_;
    std::vector<int> open_;  // guarded by mutex_, in the order they came
    double tokens_ = 0;
    Clock::time_point last_{};
    bool measureSeen_ = false;
    Clock::time_point measureStart_{};
    TestlibTest::ConnectionServer server_{[this](int c) { Serve(c); }};
};

// A round's figure is what arrived in one window common to its sessions: two sessions that take
// turns at one 40 Mbit/s pace carried 40 Mbit/s, though each alone ran at 40 Mbit/s in its own
// part of the window (their rates over their own spans added up to twice the pace). Every
// step, the single socket's included, reads the pace, never above it.
TEST_F(TcpCapacity, SessionsTakingTurnsReadTheirCommonPace) {
    constexpr int kBytesPerMs = 5000;  // 40 Mbit/s
    constexpr int kPaceKbps = kBytesPerMs * 8;
    constexpr int kPhaseMs = 1000;
    std::atomic<const TcpCapacityTest*> record{nullptr};
    TurnTakingServer server(kBytesPerMs, kPhaseMs, [&record] {
        const TcpCapacityTest* t = record.load();
        return t && t->measuring.load() != 0;
    });
    ASSERT_GT(server.port, 0);
    int up = 0;
    TcpSpeedServerGetPort(up_, &up);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(server.port) + "\nvls.upload.port=" + std::to_string(up) + "\n");
    ClearServerCache();
    // The pace stated; the search starts from two and a half times it, so at two sessions once
    // the single socket read the pace, and ends on its first step's low efficiency.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapDownload, &h_, fake_.HostAndPort().c_str(), kPhaseMs, kPhaseMs, kPaceKbps,
                                  kPaceKbps * 5 / 2, 2, 0, 99, 1, 0, 1),
              kTestOk);
    record = FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic).get();
    MeasuredWindows measured(record.load());
    const int started = TcpCapacityTestStart(h_, true);
    const auto windows = measured.Stop();
    ASSERT_EQ(started, kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    // Every round the log names, the single socket's included.
    const auto rounds = LoggedRounds(AuditLogContent());
    const auto windowsMs = LoggedWindowsMs(AuditLogContent());
    ASSERT_EQ(windows.size(), rounds.size()) << AuditLogContent();
    int most = 1;
    for (size_t i = 0; i < rounds.size(); ++i) {
        const auto [sessions, kbps] = rounds[i];
        most = std::max(most, sessions);
        // Held against what crossed while the round measured, by the server's own counters, not
        // against the pace alone: a server thread the machine starves sends less. Rates over the
        // sessions' own spans read some one and a half to two times the pace.
        const auto crossed = CrossedInRound(server.crossed, windows, windowsMs, i, std::chrono::milliseconds(50));
        EXPECT_LE(kbps, kPaceKbps * 110 / 100) << sessions << " sessions\n" << AuditLogContent();
        EXPECT_LE(kbps, crossed.mostKbps) << sessions << " sessions, " << crossed.leastKbps << " to "
                                          << crossed.mostKbps << " kbps crossed\n" << AuditLogContent();
        EXPECT_GE(kbps, crossed.leastKbps) << sessions << " sessions, " << crossed.leastKbps << " to "
                                           << crossed.mostKbps << " kbps crossed\n" << AuditLogContent();
    }
    EXPECT_GE(most, 2) << AuditLogContent();
    EXPECT_NE(AuditLogContent().find("Single socket bandwidth is "), std::string::npos);
}

// Each session's figure and slow start of each round in the audit log ("  Session %d achieved
// %llukbps [... Slow start = %ums]"), the rounds in order.
struct SessionFigure {
    int kbps, slowStartMs;
};
std::vector<std::vector<SessionFigure>> LoggedSessionFigures(const std::string& log) {
    std::vector<std::vector<SessionFigure>> rounds;
    const std::string round = "Calculating throughput for ", achieved = " achieved ", slow = "Slow start = ";
    for (size_t at = log.find(round); at != std::string::npos; at = log.find(round, at + 1)) {
        rounds.emplace_back();
        const size_t next = log.find(round, at + 1);
        for (size_t s = log.find("  Session ", at); s != std::string::npos && s < next;
             s = log.find("  Session ", s + 1)) {
            const size_t figure = log.find(achieved, s), start = log.find(slow, s);
            if (figure != std::string::npos && start != std::string::npos)
                rounds.back().push_back({std::atoi(log.c_str() + figure + achieved.size()),
                                         std::atoi(log.c_str() + start + slow.size())});
        }
    }
    return rounds;
}

// A round measures only sessions that transfer. The second session of the search's round starts
// 1.5 phases after the round did (its server holds it): the round's phase starts once it carries
// data, so the sessions of every round read their common pace over one interval, the held one
// included. A phase clock started with the round would open the interval without it, and the
// other session's end (twice the phase into its transfer) would close it with the held one at
// some half of the other's figure (0 had it been held past twice the phase).
TEST_F(TcpCapacity, ARoundWaitsForASessionHeldBeforeItTransfers) {
    constexpr int kPhaseMs = 1500;
    constexpr int kPaceKbps = HeldStartServer::kBytesPerSecond * 8 / 1000;
    // Download connections: the single socket's, then the search's round's two.
    HeldStartServer server(3, kPhaseMs * 15 / 10);
    ASSERT_GT(server.port, 0);
    int up = 0;
    TcpSpeedServerGetPort(up_, &up);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(server.port) + "\nvls.upload.port=" + std::to_string(up) + "\n");
    ClearServerCache();
    // A stated capacity far above the pace and a 99 % efficiency target: the search ends on its
    // first step, from 2.5 times the pace, so at two sessions once the single socket read it.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapDownload, &h_, fake_.HostAndPort().c_str(), kPhaseMs, kPhaseMs, 1000000000,
                                  kPaceKbps * 5 / 2, 2, 0, 99, 1, 0, 1),
              kTestOk);
    ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    const auto rounds = LoggedSessionFigures(AuditLogContent());
    ASSERT_EQ(rounds.size(), 2u) << AuditLogContent();
    ASSERT_GE(rounds.back().size(), 2u) << AuditLogContent();
    for (const auto& figures : rounds) {
        // Sessions at one pace over one interval read alike: none at under three quarters of the
        // busiest.
        int busiest = 0;
        for (const SessionFigure& f : figures) busiest = std::max(busiest, f.kbps);
        for (const SessionFigure& f : figures) {
            EXPECT_GE(f.kbps, busiest * 3 / 4) << AuditLogContent();
            // Slow start is the transfer's first second at most (its 1 MB comes in 0.4 s), and
            // some slack for a busy machine: never the wait before the transfer began.
            EXPECT_LE(f.slowStartMs, 1500) << AuditLogContent();
        }
    }
}

// On loopback a session reaches the servers' data limit well within its phase: the round's
// interval closes with it, so every round, the pre-test estimate's included, reads what loopback
// carries each way (gigabits), not the limit spread over the whole phase. The default limit over
// 8 s phases puts that spread at 102 Mbit/s a session, a figure a round that divides by the whole
// phase can never pass: every round must read above it. (A smaller limit closed rounds within a
// few milliseconds, where a busy machine's scheduling, not loopback, set the figure.)
TEST_F(TcpCapacity, OnLoopbackEveryRoundReadsPastTheDataLimitsPace) {
    constexpr uint64_t kLimit = 102000000;
    constexpr int kPhaseMs = 8000;
    constexpr int kLimitPaceKbps = static_cast<int>(kLimit * 8 / kPhaseMs);
    constexpr int kGigabitKbps = 1000000;
    int down = 0, up = 0;
    TcpSpeedServerGetPort(down_, &down);
    TcpSpeedServerGetPort(up_, &up);
    SetTcpSpeedServerDownloadBytes(kLimit);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) +
                 "\nvls.xfer=" + std::to_string(kLimit) + "\n");
    ClearServerCache();
    for (int direction : {kTcpCapDownload, kTcpCapUpload}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        OpenAuditLog(1 << 22);
        ASSERT_EQ(TcpCapacityTestInit(direction, &h_, fake_.HostAndPort().c_str(), kPhaseMs, kPhaseMs, 0, 0, 0, 0, 0,
                                      0, 0, 1),
                  kTestOk);
        ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
        int status = 0, capacity = 0;
        TcpCapacityTestGetStatus(h_, &status);
        ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
        ASSERT_EQ(TcpCapacityTestGetCapacityKbps(h_, &capacity), kTestOk);
        EXPECT_GT(capacity, kGigabitKbps) << AuditLogContent();
        const auto rounds = LoggedRounds(AuditLogContent());
        EXPECT_GE(rounds.size(), 3u) << AuditLogContent();
        for (const auto& [sessions, kbps] : rounds)
            EXPECT_GT(kbps, sessions * kLimitPaceKbps) << sessions << " sessions\n" << AuditLogContent();
        // A round reads one full segment less than its sessions' own figures add up to (between
        // two instants a count holds one segment more than their time apart carried). Over a
        // loopback window of tens of milliseconds a 64 KiB segment is thousands of kbit/s, far
        // above what rounding each session's figure down can take away.
        std::vector<std::vector<SessionFigure>> measured;
        for (auto& figures : LoggedSessionFigures(AuditLogContent()))
            if (!figures.empty()) measured.push_back(std::move(figures));
        ASSERT_EQ(measured.size(), rounds.size()) << AuditLogContent();
        for (size_t r = 0; r < rounds.size(); ++r) {
            int64_t sessionsSum = 0;
            for (const SessionFigure& f : measured[r]) sessionsSum += f.kbps;
            EXPECT_GT(sessionsSum, int64_t{rounds[r].second} + rounds[r].first) << "round " << r << "\n" << AuditLogContent();
        }
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
    SetTcpSpeedServerDownloadBytes(0);
}

// A download server for a data limit of slow start's megabyte and a byte: the connections it
// accepts (from 1) in the 4th to 23rd and from the 28th on get the limit at once, the others
// 200 bytes a millisecond (the kernel's pacing of the socket), far short of it: the estimate's
// rounds of 1 and 2 sessions and then five of 4, the single socket, the measurement's rounds of
// 1 and 2 and then of 3. Each waits for the client's close.
class SlowStartLimitServer {
public:
    static constexpr uint64_t kLimit = 1000001;
    static constexpr uint32_t kPacedBytesPerSecond = 200000;
    SlowStartLimitServer() { port = server_.port(); }
    int port = 0;

private:
    void Serve(int c) {
        const int n = ++accepted_;
        const bool burst = (n >= 4 && n <= 23) || n >= 28;
        if (!burst) {
            const uint32_t rate = kPacedBytesPerSecond;
            setsockopt(c, SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof rate);
        }
        std::vector<char> data(burst ? kLimit : 1448, 'x');
        size_t sent = 0;
        while (!server_.stopping()) {
            char b[100];
            const ssize_t r = recv(c, b, sizeof b, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
            ssize_t m = -1;
            if (!burst || sent < data.size()) m = send(c, data.data() + (burst ? sent : 0), data.size() - (burst ? sent : 0),
                                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (m < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            if (m > 0) sent += static_cast<size_t>(m);
            if (m <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        close(c);
    }
    std::atomic<int> accepted_{0};
    // Segments of an Ethernet's size, which the kernel paces one at a time.
    TestlibTest::ConnectionServer server_{[this](int c) { Serve(c); }, 64, 1448};
};

// A round whose sessions all reach the data limit in the read that takes them past slow start's
// megabyte: the last to leave slow start opens the interval and, in the same read, closes it,
// microseconds later. Such a round is too short to measure: no figure, neither a capacity read
// from noise nor a 0 that fails the test; it runs again, five rounds in all. The search (1, 2,
// then 4 sessions in the estimate; 1, 2, then 3 in the measurement) ends at the two sessions'
// figure, the steps that measured its results.
TEST_F(TcpCapacity, ARoundClosedAsItsLastSessionLeavesSlowStartHasNoFigure) {
    SlowStartLimitServer server;
    ASSERT_GT(server.port, 0);
    int up = 0;
    TcpSpeedServerGetPort(up_, &up);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(server.port) + "\nvls.upload.port=" + std::to_string(up) +
                 "\nvls.xfer=" + std::to_string(SlowStartLimitServer::kLimit) + "\n");
    ClearServerCache();
    // Phases of 500 ms: a paced session (100 KB in them) leaves slow start by the round's clock,
    // a burst one by its megabyte, which loopback brings in well within the phase.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapDownload, &h_, fake_.HostAndPort().c_str(), 500, 500, 0, 0, 0, 0, 0, 0, 0, 1),
              kTestOk);
    ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
    int status = 0, capacity = 0, count = 0;
    TcpCapacityTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    const std::string log = AuditLogContent();
    const auto rounds = LoggedRounds(log);
    for (const auto& [sessions, kbps] : rounds) EXPECT_LE(sessions, 2) << log;
    auto times = [&log](const std::string& what) {
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(times("  4 sockets: too short to measure."), 5) << log;
    EXPECT_EQ(times("  3 sockets: too short to measure."), 5) << log;
    ASSERT_EQ(TcpCapacityTestGetNumResults(h_, &count), kTestOk);
    ASSERT_EQ(count, 2) << log;
    int sessions = 0, single = 0, pair = 0;
    TcpCapacityTestGetNumSessions(h_, 1, &sessions);
    EXPECT_EQ(sessions, 2);
    TcpCapacityTestGetThroughputKbps(h_, 0, &single);
    TcpCapacityTestGetThroughputKbps(h_, 1, &pair);
    ASSERT_EQ(TcpCapacityTestGetCapacityKbps(h_, &capacity), kTestOk);
    EXPECT_EQ(capacity, pair);
    EXPECT_GT(pair, single);
}

// An upload server that reads what it is sent at 1000 bytes a millisecond (8 Mbit/s) and, after
// "**STOP**", reports a count of its own: 3000 bytes in every millisecond of the announced length
// and the grace after it (24 Mbit/s), whatever it read. Then it waits for the client's close.
// Its connections' counters tell what reached it (CrossedNotes).
class CountReportingServer {
public:
    CountReportingServer() { port = server_.port(); }
    int port = 0;
    CrossedNotes crossed{true};

private:
    static constexpr uint64_t kMostOwed = 4000;
    void Serve(int c) {
        std::string seen;
        std::vector<char> buffer(65536);
        int lengthMs = -1;
        const auto start = std::chrono::steady_clock::now();
        uint64_t done = 0;
        crossed.Add(c);
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start).count();
            const uint64_t due = static_cast<uint64_t>(ms) * 1000;
            // A stall (a busy machine holding this thread) is not made up with a burst: at most
            // 4 ms of reading is ever owed, so no stretch reads above 8 Mbit/s.
            done = std::max(done, due > kMostOwed ? due - kMostOwed : 0);
            pollfd p{c, POLLIN, 0};
            if (done >= due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (poll(&p, 1, 1) != 1) continue;
            const ssize_t n = recv(c, buffer.data(), std::min<uint64_t>(buffer.size(), due - done), 0);
            if (n <= 0) break;
            done += static_cast<uint64_t>(n);
            seen.append(buffer.data(), static_cast<size_t>(n));
            if (lengthMs < 0 && seen.find("**", 13) != std::string::npos)
                lengthMs = std::atoi(seen.c_str() + strlen("**TESTLENGTH="));
            if (seen.find("**STOP**", seen.size() > static_cast<size_t>(n) + 8 ? seen.size() - n - 8 : 0) !=
                std::string::npos) {
                std::vector<uint8_t> report;
                auto put = [&report](uint32_t v) {
                    for (int shift = 24; shift >= 0; shift -= 8) report.push_back(static_cast<uint8_t>(v >> shift));
                };
                const uint32_t entries = static_cast<uint32_t>(std::max(lengthMs, 0) + 2000);
                put(entries);
                for (uint32_t ms = 0; ms < entries; ++ms) {
                    put(ms);
                    put(3000);
                }
                send(c, report.data(), report.size(), MSG_NOSIGNAL);
                for (int wait = 0; wait < 500 && recv(c, buffer.data(), buffer.size(), 0) > 0; ++wait) {
                }
                break;
            }
            // Only the tail can still hold a marker cut across reads.
            if (seen.size() > 64) seen.erase(0, seen.size() - 16);
        }
        crossed.Remove(c);
        close(c);
    }
    TestlibTest::ConnectionServer server_{[this](int c) { Serve(c); }};
};

// An upload's figure is what TCP saw the server acknowledge, not the server's own count, which is
// by its reads and on its own clock (here three times what it took): the single socket reads
// 8 Mbit/s, and two sessions twice that. A round is held against what reached the server while
// it measured, not against the server's nominal pace: a starved server thread reads, and so
// acknowledges, less, and the figure must follow it.
TEST_F(TcpCapacity, AnUploadReadsWhatTheServerAcknowledged) {
    CountReportingServer server;
    ASSERT_GT(server.port, 0);
    int down = 0;
    TcpSpeedServerGetPort(down_, &down);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(down) + "\nvls.upload.port=" + std::to_string(server.port) + "\n");
    ClearServerCache();
    // From 17.6 Mbit/s, so at two sessions (three when the single socket read under 5.9 Mbit/s:
    // the sessions are the start over the single socket's figure, rounded down, and that figure
    // may read a few per cent above the server's pace, what its receive buffer took in the window);
    // a stated capacity far above it and a 99 % efficiency target end the search on that first
    // step. Phases of 1 s: every session is under way well before the window opens.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapUpload, &h_, fake_.HostAndPort().c_str(), 1000, 1000, 1000000000, 17600, 2,
                                  0, 99, 1, 0, 1),
              kTestOk);
    MeasuredWindows measured(FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic).get());
    const int started = TcpCapacityTestStart(h_, true);
    const auto windows = measured.Stop();
    ASSERT_EQ(started, kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    const auto rounds = LoggedRounds(AuditLogContent());
    const auto windowsMs = LoggedWindowsMs(AuditLogContent());
    ASSERT_EQ(rounds.size(), 2u) << AuditLogContent();
    ASSERT_EQ(windows.size(), rounds.size()) << AuditLogContent();
    for (size_t i = 0; i < rounds.size(); ++i) {
        const auto [sessions, kbps] = rounds[i];
        // Never above the pace the server reads at, nor above what reached it by its own
        // counters, nor below: the server acknowledges what reached it at once, and within its
        // delayed acknowledgement's time when it reads slowly.
        const auto crossed = CrossedInRound(server.crossed, windows, windowsMs, i, std::chrono::milliseconds(50));
        EXPECT_LE(kbps, sessions * 8000 * 105 / 100) << sessions << " sessions\n" << AuditLogContent();
        EXPECT_LE(kbps, crossed.mostKbps) << sessions << " sessions, " << crossed.leastKbps << " to "
                                          << crossed.mostKbps << " kbps reached the server\n" << AuditLogContent();
        EXPECT_GE(kbps, crossed.leastKbps) << sessions << " sessions, " << crossed.leastKbps << " to "
                                           << crossed.mostKbps << " kbps reached the server\n" << AuditLogContent();
    }
    EXPECT_GE(rounds.back().first, 2);
}

// A speed-socket server of one direction with a data limit of `limit` that ends each connection
// at it, at 1000 bytes a millisecond: a download connection gets exactly the limit, then the
// close; an upload connection's announcement and then exactly the limit are read, then the close
// (no report).
class LimitServer {
public:
    LimitServer(uint64_t limit, bool upload) : server_([limit, upload](int c) { Serve(c, limit, upload); }) {
        port = server_.port();
    }
    int port = 0;

private:
    static void Serve(int c, uint64_t limit, bool upload) {
        std::vector<char> buffer(65536, 'x');
        uint64_t done = 0;
        if (upload) {
            // The announcement, a byte at a time up to its closing "**", then the data.
            std::string head;
            while (head.size() < 64 && (head.size() < 15 || head.find("**", 13) == std::string::npos)) {
                if (recv(c, buffer.data(), 1, 0) <= 0) break;
                head.push_back(buffer[0]);
            }
        }
        // At 1000 bytes a millisecond: the limit is reached in seconds, within the test's
        // window, not before it opens.
        const auto start = std::chrono::steady_clock::now();
        while (done < limit) {
            const auto due = start + std::chrono::milliseconds(done / 1000);
            std::this_thread::sleep_until(due);
            const size_t want = static_cast<size_t>(std::min<uint64_t>(16384, limit - done));
            const ssize_t n = upload ? recv(c, buffer.data(), want, 0) : send(c, buffer.data(), want, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<uint64_t>(n);
        }
        close(c);
    }
    TestlibTest::ConnectionServer server_;
};

// A connection that ends at the data limit ended normally: whichever way the data goes, the
// test completes with a figure.
TEST_F(TcpCapacity, AConnectionEndingAtTheDataLimitEndsNormally) {
    constexpr uint64_t kLimit = 2000000;
    LimitServer down(kLimit, false), up(kLimit, true);
    ASSERT_GT(down.port, 0);
    ASSERT_GT(up.port, 0);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(down.port) + "\nvls.upload.port=" + std::to_string(up.port) +
                 "\nvls.xfer=" + std::to_string(kLimit) + "\n");
    ClearServerCache();
    for (int direction : {kTcpCapDownload, kTcpCapUpload}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        OpenAuditLog(1 << 22);
        // The limit is reached, and the close comes, some 2 s into each session: within its
        // round (twice the 3000 ms phase) and before the phase's end. An upload's socket takes the
        // whole limit at once and the link carries it after: the session leaves slow start and
        // the window opens while the server still reads.
        ASSERT_EQ(TcpCapacityTestInit(direction, &h_, fake_.HostAndPort().c_str(), 3000, 3000, 1000000000, 0, 2, 0,
                                      99, 1, 0, 1),
                  kTestOk);
        ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
        int status = 0;
        TcpCapacityTestGetStatus(h_, &status);
        EXPECT_EQ(status, kStatusComplete) << AuditLogContent();
        int capacity = 0;
        EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, &capacity), kTestOk);
        EXPECT_GT(capacity, 0);
        EXPECT_EQ(AuditLogContent().find("connection closed after"), std::string::npos);
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

// Over HTTP: the test server is a front whose speed paths go to the library's HTTP speed server
// and everything else (configuration, ticket, round trips) to the fake controller.
class TcpCapacityOverHttp : public TcpCapacity {
protected:
    void SetUp() override {
        TcpCapacity::SetUp();
        ASSERT_TRUE(front_.Start("127.0.0.1", fake_.Port()));
        server_ = "127.0.0.1:" + std::to_string(front_.Port());
    }
    void TearDown() override {
        if (h_) TcpCapacityTestDelete(h_);
        h_ = nullptr;
        front_.Stop();
        StopHttpSpeedServing();
        TcpCapacity::TearDown();
    }
    // Speed-socket ports in the server's configuration.
    void Ports(int down, int up) {
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                     std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\n");
        ClearServerCache();
    }
    // A port that refuses connections for the fixture's life (bound, never listening: a port
    // merely closed again could be taken meanwhile by another test's speed server, which then
    // serves the sessions meant to fail over to HTTP).
    QVTest::RefusingPort refusing_;
    QVTest::HttpFront front_{TestlibTest::IsHttpSpeedRequest, TestlibTest::HandToHttpSpeedServer};
    std::string server_;
};

// Mode 2 runs over HTTP though the speed sockets are there; mode 1 falls back to HTTP when the
// sockets refuse; a server without speed sockets is reached over HTTP even in mode 0.
TEST_F(TcpCapacityOverHttp, SessionsRunOverTheHttpForm) {
    const int refusing = refusing_.Port();
    int down = 0, up = 0;
    TcpSpeedServerGetPort(down_, &down);
    TcpSpeedServerGetPort(up_, &up);
    struct Case {
        int direction, mode, down, up;
        bool switches;  // the sessions log the fall-back
    } cases[] = {
        {kTcpCapDownload, 2, down, up, false},          {kTcpCapUpload, 2, down, up, false},
        {kTcpCapDownload, 1, refusing, refusing, true}, {kTcpCapUpload, 1, refusing, refusing, true},
        {kTcpCapDownload, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " mode " << c.mode);
        Ports(c.down, c.up);
        OpenAuditLog(1 << 22);
        const int handed = front_.HandedOver();
        // Phases long enough for an HTTP upload's start (its result set, then its request, each
        // through the front) on a busy machine: a session not yet transferring when its round's
        // interval closes carried nothing in it.
        ASSERT_EQ(Run(c.direction, 200000, server_, c.mode, 1000), kStatusComplete) << AuditLogContent();
        ExpectSoundFigures();
        EXPECT_EQ(FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic)->httpUsed.load(), 1);
        // Every session of the single-socket round and the search went to the HTTP speed server
        // (uploading also for its result set and its report).
        int count = 0, sessions = 1;
        TcpCapacityTestGetNumResults(h_, &count);
        for (int i = 0; i < count; ++i) {
            int n = 0;
            TcpCapacityTestGetNumSessions(h_, i, &n);
            sessions += n;
        }
        // The front hands each connection over on a thread of its own once it read the request's
        // head: on a busy machine the last of them may come after the test ended.
        const int expected = sessions * (c.direction == kTcpCapUpload ? 3 : 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (front_.HandedOver() - handed < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(front_.HandedOver() - handed, expected);
        EXPECT_EQ(AuditLogContent().find("Switching to HTTP") != std::string::npos, c.switches);
        ASSERT_EQ(TcpCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

// The HTTP form of a server that ends each upload at its announced body: it reads exactly the
// announced length, answers 200 and closes its side, counting what came by the millisecond; then
// it counts whatever still comes past the body until the client closes its side. The upload's
// report gives the counts once its body is in (waiting up to 10 s for it).
class BodyEndingHttpServer {
public:
    bool Start(int backendPort) { return front_.Start("127.0.0.1", backendPort); }
    int Port() const { return front_.Port(); }
    ~BodyEndingHttpServer() { front_.Stop(); }
    // Bytes sent past an announced body, all uploads together.
    size_t PastTheBody() {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t past = 0;
        for (const auto& [id, upload] : uploads_) past += upload.pastTheBody;
        return past;
    }

private:
    struct Upload {
        bool ended = false;
        std::vector<uint32_t> perMs;
        size_t pastTheBody = 0;
    };
    static void Answer(int fd, const std::string& body) {
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    void Serve(int fd, const std::string& head, const std::string& rest) {
        const HttpSpeedRequest request = ParseHttpSpeedRequest(head);
        if (request.kind == HttpSpeedKind::kCreateId) {
            std::lock_guard<std::mutex> lock(mutex_);
            char id[16];
            snprintf(id, sizeof id, "%x", ++lastId_);
            uploads_[lastId_];
            Answer(fd, std::string("resultset=") + id);
        } else if (request.kind == HttpSpeedKind::kUpload && request.contentLength > 0) {
            const auto start = std::chrono::steady_clock::now();
            std::vector<uint32_t> perMs(60000, 0);
            auto count = [&](size_t n) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      start).count();
                if (ms >= 0 && ms < static_cast<int64_t>(perMs.size())) perMs[static_cast<size_t>(ms)] += static_cast<uint32_t>(n);
            };
            int64_t got = std::min<int64_t>(static_cast<int64_t>(rest.size()), request.contentLength);
            count(static_cast<size_t>(got));
            std::vector<char> buffer(65536);
            while (got < request.contentLength) {
                const size_t want = static_cast<size_t>(std::min<int64_t>(buffer.size(), request.contentLength - got));
                const ssize_t n = recv(fd, buffer.data(), want, 0);
                if (n <= 0) break;
                got += n;
                count(static_cast<size_t>(n));
            }
            Answer(fd, "");
            shutdown(fd, SHUT_WR);
            size_t past = 0;
            for (int polls = 0; polls < 100; ++polls) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) != 1) continue;
                const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                past += static_cast<size_t>(n);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            Upload& upload = uploads_[static_cast<unsigned>(request.id)];
            upload.perMs = std::move(perMs);
            upload.pastTheBody = past;
            upload.ended = true;
            ended_.notify_all();
        } else if (request.kind == HttpSpeedKind::kUploadResults) {
            std::unique_lock<std::mutex> lock(mutex_);
            const unsigned id = static_cast<unsigned>(request.id);
            ended_.wait_for(lock, std::chrono::seconds(10), [&] { return uploads_[id].ended; });
            std::string lines;
            int entries = 0;
            for (size_t ms = 0; ms < uploads_[id].perMs.size(); ++ms) {
                if (uploads_[id].perMs[ms] == 0) continue;
                ++entries;
                lines += std::to_string(ms) + "," + std::to_string(uploads_[id].perMs[ms]) + "\r\n";
            }
            Answer(fd, "len=" + std::to_string(entries) + "\r\n" + lines);
        }
        close(fd);
    }
    std::mutex mutex_;
    std::condition_variable ended_;
    unsigned lastId_ = 0;                      // guarded by mutex_
    std::map<unsigned, Upload> uploads_;       // guarded by mutex_
    QVTest::HttpFront front_{TestlibTest::IsHttpSpeedRequest,
                             [this](int fd, const std::string& head, const std::string& rest) { Serve(fd, head, rest); }};
};

// An HTTP upload is whole at its announced body, whatever the server's data limit: not a byte
// goes past it (its last piece is cut to fit), and a server that answers and closes once exactly
// that body came ended the upload normally.
TEST_F(TcpCapacityOverHttp, AnUploadEndingAtItsAnnouncedBodyEndsNormally) {
    BodyEndingHttpServer server;
    ASSERT_TRUE(server.Start(fake_.Port()));
    // No speed sockets (so HTTP), and a data limit far above the announced body.
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.xfer=4000000000\n");
    ClearServerCache();
    const std::string name = "127.0.0.1:" + std::to_string(server.Port());
    // Phases long enough for the whole body to go within a session's round (twice the phase).
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapUpload, &h_, name.c_str(), 3000, 3000, 1000000000, 0, 2, 0, 99, 1, 0, 1),
              kTestOk);
    ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    EXPECT_EQ(status, kStatusComplete) << AuditLogContent();
    int capacity = 0;
    EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, &capacity), kTestOk);
    EXPECT_GT(capacity, 0);
    EXPECT_EQ(FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic)->httpUsed.load(), 1);
    EXPECT_EQ(AuditLogContent().find("connection closed after"), std::string::npos);
    EXPECT_EQ(server.PastTheBody(), 0u);
}

// Mode 0 never tries HTTP: sockets that refuse fail the test with -5.
TEST_F(TcpCapacityOverHttp, RefusedSocketsFailWithoutFallBack) {
    const int refusing = refusing_.Port();
    Ports(refusing, refusing);
    const int handed = front_.HandedOver();
    ASSERT_EQ(Run(kTcpCapDownload, 200000, server_, 0), kStatusFailed);
    EXPECT_EQ(TcpCapacityTestGetCapacityKbps(h_, nullptr), kServerUnreachable);
    EXPECT_EQ(FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic)->httpUsed.load(), 0);
    EXPECT_EQ(front_.HandedOver(), handed);
    EXPECT_NE(AuditLogContent().find("failed to connect to target"), std::string::npos);
}

// A whole run in `direction` from `agent` to the speed servers and the fake controller in
// `target` (at `targetAddress`), stating the link's rate and starting the search at `startKbps`:
// the capacity (-1 when the servers did not start). The run ends on its first step, its
// efficiency short of 99 %.
int MeasureTcpCapacity(QVTest::NetLab& lab, int agent, int target, const std::string& targetAddress,
                       const std::string& agentAddress, int direction, int rateKbit, int startKbps) {
    OpenAuditLog(1 << 22);
    ClearServerCache();
    QVTest::FakeTestController fake;
    TestHandle down = nullptr, up = nullptr;
    bool started = false;
    lab.InNamespace(target, [&] {
        started = fake.Start(targetAddress) && TcpSpeedServerStart(kSpeedServerDownload, &down, 0, 0) == kTestOk &&
                  TcpSpeedServerStart(kSpeedServerUpload, &up, 0, 0) == kTestOk;
    });
    EXPECT_TRUE(started);
    if (!started) return -1;
    int downPort = 0, upPort = 0;
    TcpSpeedServerGetPort(down, &downPort);
    TcpSpeedServerGetPort(up, &upPort);
    fake.SetVls("vls.version=8.0\nvls.clientip=" + agentAddress + "\nvls.plugins=speed\nvls.download.port=" +
                std::to_string(downPort) + "\nvls.upload.port=" + std::to_string(upPort) + "\n");
    fake.SetAcmCaps("");
    int capacity = -1, status = 0;
    lab.InNamespace(agent, [&] {
        TestHandle h = nullptr;
        if (TcpCapacityTestInit(direction, &h, fake.HostAndPort().c_str(), 2000, 1000, rateKbit, startKbps, 2, 0, 99,
                                1, 0, 1) != kTestOk)
            return;
        TcpCapacityTestStart(h, true);
        TcpCapacityTestGetStatus(h, &status);
        TcpCapacityTestGetCapacityKbps(h, &capacity);
        TcpCapacityTestDelete(h);
    });
    TcpSpeedServerStop(down);
    TcpSpeedServerStop(up);
    EXPECT_TRUE(WaitForLibraryThreads(10000));
    ClearServerCache();
    EXPECT_EQ(status, kStatusComplete) << AuditLogContent();
    return capacity;
}

// Over a token bucket behind a 20 ms delay line losing 1 % (agent - delay line - target, a bucket
// on each side), each way: the single socket, then a dozen sessions or more sharing the link,
// some of them slowed by losses at their start. Every round reads what crossed the link, never
// above its payload rate: not a server's count placed on its own clock from each upload's
// announcement, which a loss or the queue delays by a different time for each session, nor what
// waited in socket buffers before the round's interval opened.
TEST(TcpCapacityShaped, EveryRoundIsTheLinksPayloadRate) {
    std::string why;
    if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
    constexpr int kRateKbit = 20000;
    constexpr int kSessions = 16;
    QVTest::NetLab lab;
    int agent = lab.AddNamespace();
    int target = lab.AddNamespace();
    ASSERT_GE(target, 0) << lab.Error();
    pid_t line = lab.StartDelayLine(DELAY_LINE_PROGRAM, agent, "198.18.100.1", target, "198.18.100.2",
                                    {"--delay-ms", "10", "--loss", "0.01", "--seed", "7"});
    ASSERT_GT(line, 0) << lab.Error();
    ASSERT_TRUE(lab.SetRate(target, "dl0", kRateKbit)) << lab.Error();
    ASSERT_TRUE(lab.SetRate(agent, "dl0", kRateKbit)) << lab.Error();
    // Each 1448-byte segment costs 1500 bytes in the bucket (the line's devices carry bare IP).
    const double payload = kRateKbit * 1448.0 / 1500.0;
    for (int direction : {kTcpCapDownload, kTcpCapUpload}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        // From the link's rate times the sessions: the single socket reads at most the rate.
        const int capacity = MeasureTcpCapacity(lab, agent, target, "198.18.100.2", "198.18.100.1", direction,
                                                kRateKbit, kRateKbit * kSessions);
        EXPECT_NEAR(capacity, payload, payload * 0.10) << AuditLogContent();
        const auto rounds = LoggedRounds(AuditLogContent());
        ASSERT_GE(rounds.size(), 2u) << AuditLogContent();
        EXPECT_GE(rounds.back().first, kSessions) << AuditLogContent();
        for (const auto& [sessions, kbps] : rounds)
            EXPECT_LE(kbps, payload * 1.01) << sessions << " sessions\n" << AuditLogContent();
    }
    lab.Stop(line);
}

}  // namespace

// test-label: threads
// test-serial: TcpSpeedShaped.*:TcpSpeed.TheFirstDownloadDataIsNotCounted:TcpSpeed.EndingEarly
// The TCP speed test against the library's own speed server over loopback, with the fake test
// controller as the test server: both directions, one and four sessions, the pre-test, the
// failures (configuration, ticket, no data, stop) and the pure analysis steps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "best_of_runs.h"
#include "connection_server.h"
#include "http_speed_front.h"
#include "jammed_listener.h"
#include "log_lines.h"
#include "silent_peer.h"
#include "library_fixture.h"
#include "metrics_server.h"
#include "support/http_front.h"
#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_speed_http.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/test_errors.h"

using namespace Trevanta;
using TestlibTest::MetricsServer;

namespace {

// Polls `done` every 5 ms of real time until it holds or `limitMs` passed; whether it held. The
// limits are generous: they bound a wait for set-up (a configuration fetched, a connection made,
// data flowing), which a loaded machine, all the more under a sanitizer, stretches to seconds.
bool WaitUntil(const std::function<bool()>& done, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class TcpSpeed : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        SetTcpSpeedServerDownloadBytes(0);
        ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &down_, 0, 0), kTestOk);
        ASSERT_EQ(TcpSpeedServerStart(kSpeedServerUpload, &up_, 0, 0), kTestOk);
        TcpSpeedServerGetPort(down_, &downPort_);
        TcpSpeedServerGetPort(up_, &upPort_);
        Vls(downPort_, upPort_, 0);
    }
    void TearDown() override {
        if (h_) TcpSpeedTestDelete(h_);
        TcpSpeedServerStop(down_);
        TcpSpeedServerStop(up_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    void Vls(int down, int up, uint64_t xfer) {
        std::string doc = "vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                          std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\n";
        if (xfer) doc += "vls.xfer=" + std::to_string(xfer) + "\n";
        fake_.SetVls(doc);
        // The library's own speed server reports no quality metrics: no capability announced.
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    // Runs a whole test on its thread and waits for it; the final status.
    int Run(int direction, int lengthMs, int sessions, bool multi) {
        EXPECT_EQ(TcpSpeedTestInit(direction, &h_, fake_.HostAndPort().c_str(), lengthMs, 0), kTestOk);
        EXPECT_EQ(TcpSpeedTestSetNumRttTests(h_, 2, 1), kTestOk);
        EXPECT_EQ(TcpSpeedTestSetTestType(h_, multi, sessions), kTestOk);
        EXPECT_EQ(TcpSpeedTestStart(h_, true), kTestOk);
        int status = 0;
        TcpSpeedTestGetStatus(h_, &status);
        return status;
    }
    QVTest::FakeTestController fake_;
    TestHandle down_ = nullptr, up_ = nullptr, h_ = nullptr;
    int downPort_ = 0, upPort_ = 0;
};

TEST_F(TcpSpeed, WholeTestsBothWaysOneAndFourSessions) {
    struct Case {
        int direction, sessions;
    } cases[] = {{kSpeedDownload, 1}, {kSpeedUpload, 1}, {kSpeedDownload, 4}, {kSpeedUpload, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " sessions " << c.sessions);
        ASSERT_EQ(Run(c.direction, 1000, c.sessions, true), kStatusComplete);
        int kbps = 0, qos = 0;
        ASSERT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, &qos), kTestOk);
        EXPECT_GT(kbps, 1000);
        EXPECT_GE(qos, 0);
        int count = 0;
        std::vector<DataTime> times;
        ASSERT_EQ(TcpSpeedTestGetDataTimes(h_, &count, &times), kTestOk);
        EXPECT_GT(count, 10);
        EXPECT_EQ(count, static_cast<int>(times.size()));
        int rttCount = 0, minimum = -1;
        ASSERT_EQ(TcpSpeedTestGetRtt(h_, &rttCount, &minimum, nullptr, nullptr, nullptr), kTestOk);
        EXPECT_EQ(rttCount, 2);  // the "before" series has more samples than the "after" one
        EXPECT_GE(minimum, 0);
        int http = -1;
        ASSERT_EQ(TcpSpeedTestGetTestType(h_, &http), kTestOk);
        EXPECT_EQ(http, 0);
        int line = 0;
        ASSERT_EQ(TcpSpeedTestGetLineSpeed(h_, &line, nullptr, nullptr), kTestOk);
        // Loopback shows no pauses to estimate a line speed from: 0 then, never below the achieved.
        EXPECT_TRUE(line == 0 || line >= kbps) << line;
        ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
    std::string log = AuditLogContent();
    EXPECT_NE(log.find("Starting TCP speed test using 4 sessions"), std::string::npos);
    EXPECT_NE(log.find("Session  4: "), std::string::npos);
    // Once per report: the run logs the outcome, not the reader too.
    EXPECT_NE(log.find("Upload report complete"), std::string::npos);
    EXPECT_EQ(TestlibTest::CountOf(log, "Upload report complete"), TestlibTest::CountOf(log, "Awaiting upload report."));
}

TEST_F(TcpSpeed, PreTestEstimatesSessions) {
    ASSERT_EQ(Run(kSpeedDownload, 500, 0, true), kStatusComplete);
    std::string log = AuditLogContent();
    size_t at = log.find("Pre-test estimates ");
    ASSERT_NE(at, std::string::npos);
    int estimated = std::atoi(log.c_str() + at + 19);
    EXPECT_GE(estimated, 1);
    EXPECT_LE(estimated, kMaxSpeedSessions);
    EXPECT_NE(log.find("Starting TCP speed test using " + std::to_string(estimated) + " sessions"),
              std::string::npos);
}

TEST_F(TcpSpeed, PreTestArithmetic) {
    struct Case {
        int achieved, line, sessions;
    } cases[] = {
        {10000, 40000, 6},  // (40000 + 10000) / 10000 = 5, plus a third
        {10000, 10000, 2},
        {0, 40000, 1},      // nothing achieved: no division, one session
        {-1, 40000, 1},
        {1, 2000000000, kMaxSpeedSessions},
    };
    for (const Case& c : cases) EXPECT_EQ(SessionsFromPreTest(c.achieved, c.line), c.sessions) << c.achieved;
}

TEST_F(TcpSpeed, ValidDataTimesAndBandwidth) {
    // Samples every 100 ms from 0 to 1400 ms of a 1000 ms test: the tail beyond the length goes.
    std::vector<DataTime> times;
    for (int ms = 0; ms <= 1400; ms += 100) times.push_back({ms, 1000});
    int kept = GetValidDataTimes(times.data(), static_cast<int>(times.size()), 1000);
    EXPECT_EQ(kept, 12);  // up to 1100: the last kept may lie past the length, its predecessor not
    // 12000 bytes over max(1100 - 0, 1000) ms = 87 kbit/s.
    EXPECT_EQ(GetAchievedBandwidthFromDataTimes(times.data(), kept, 1000), 87);
    // A span shorter than the test length counts as the length.
    EXPECT_EQ(GetAchievedBandwidthFromDataTimes(times.data(), 6, 1000), 48);
    // A single instant tells no rate.
    EXPECT_EQ(GetAchievedBandwidthFromDataTimes(times.data(), 1, 1000), 0);
    EXPECT_EQ(GetValidDataTimes(times.data(), 0, 1000), 0);
}

TEST_F(TcpSpeed, ConsolidationSumsSessions) {
    QualityMetrics a, b, out;
    b.tcpMtu = 1400;
    a.txRetxTmo = 3;
    b.txRetxTmo = 4;
    a.rxBytesLost = UINT32_MAX;
    b.rxBytesLost = 5;  // saturates rather than wrapping
    InitEventList(&a.txEvents, 4);
    EventListAddTime(&a.txEvents, 10);
    EventListAddBytes(&a.txEvents, 100);
    InitEventList(&b.txEvents, 4);
    EventListAddTime(&b.txEvents, 20);
    EventListAddBytes(&b.txEvents, 200);
    ConsolidateQualityMetrics(&out, {&a, &b});
    EXPECT_EQ(out.tcpMtu, 1400u);
    EXPECT_EQ(out.txRetxTmo, 7u);
    EXPECT_EQ(out.rxBytesLost, UINT32_MAX);
    EXPECT_EQ(out.txEvents.times, (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(out.txEvents.bytes, (std::vector<uint32_t>{100, 200}));
}

TEST_F(TcpSpeed, DownloadReadsTheServersMetricsAfterTheMarker) {
    MetricsServer server;
    Vls(server.port, upPort_, 0);
    fake_.SetAcmCaps("acmver=1\n");
    ClearServerCache();
    ASSERT_EQ(Run(kSpeedDownload, 200, 1, false), kStatusComplete);
    EXPECT_NE(AuditLogContent().find("Found ACM metrics"), std::string::npos);
    int mtu = 0, timeouts = 0, outOfOrder = 0, lost = -1;
    EXPECT_EQ(TcpSpeedTestGetTcpMtu(h_, &mtu), kTestOk);
    EXPECT_EQ(TcpSpeedTestGetRetransmitTimeouts(h_, &timeouts), kTestOk);
    EXPECT_EQ(TcpSpeedTestGetPktsOutOfOrder(h_, &outOfOrder), kTestOk);
    EXPECT_EQ(TcpSpeedTestGetBytesLost(h_, &lost), kTestOk);
    EXPECT_EQ(mtu, 1400);
    EXPECT_EQ(timeouts, 5);
    EXPECT_EQ(outOfOrder, 3);
    EXPECT_EQ(lost, 0);
}

TEST_F(TcpSpeed, TheFirstDownloadDataIsNotCounted) {
    // The server sends 17000000 bytes (the amount and a sixteenth; enough to take several
    // milliseconds over loopback) and the client's limit is all of them. The first read only
    // starts the clock (that data was under way before it ran), so the client counts less than it
    // read, by at most one read, and never reaches its limit. A loaded machine can spoil a run two
    // ways: the server's first bytes miss the client's first 100 ms wait (the clock then starts at
    // that empty wait and every byte counts), or the client reads so slowly that the test's length
    // ends before all the data came (less is counted than one read can explain). So one of five
    // runs must show the first read alone uncounted.
    constexpr long long kSent = 17000000;
    SetTcpSpeedServerDownloadBytes(16000000);
    Vls(downPort_, upPort_, kSent);
    bool firstDataUncounted = false;
    for (int run = 0; run < 5 && !firstDataUncounted; ++run) {
        OpenAuditLog(1 << 22);
        ASSERT_EQ(Run(kSpeedDownload, 200, 1, false), kStatusComplete) << AuditLogContent();
        std::vector<DataTime> times;
        ASSERT_EQ(TcpSpeedTestGetDataTimes(h_, nullptr, &times), kTestOk);
        long long counted = 0;
        for (const DataTime& t : times) counted += t.bytes;
        EXPECT_LE(counted, kSent);
        // Data that came after the per-millisecond counts' span is not in them either: a run that
        // reached its limit is one of the spoilt ones.
        firstDataUncounted = counted < kSent && counted >= kSent - 65535 &&
                             AuditLogContent().find("Server data limit reached") == std::string::npos;
        ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
    EXPECT_TRUE(firstDataUncounted);
}

TEST_F(TcpSpeed, EndingEarly) {
    // The client's data limit (the server's configured amount) reached long before a 5 s test's end
    // (50 MB: a tenth of a second over loopback, and well within 5 s for a sanitised build).
    SetTcpSpeedServerDownloadBytes(50000000);
    Vls(downPort_, upPort_, 50000000);
    ASSERT_EQ(Run(kSpeedDownload, 5000, 1, false), kStatusComplete);
    EXPECT_NE(AuditLogContent().find("Server data limit reached - terminating test"), std::string::npos);
    int kbps = 0;
    ASSERT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kTestOk);
    EXPECT_GT(kbps, 0);
    ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
    h_ = nullptr;

    // A server that sends 4 MB over about 300 ms, then closes, short of the data limit and of the
    // test's length: it went away mid-test, and the test fails (-5) at the close, with no figures.
    MetricsServer closing(true);
    Vls(closing.port, upPort_, 0);
    OpenAuditLog(1 << 22);
    const uint32_t began = GetMsTicks();
    ASSERT_EQ(Run(kSpeedDownload, 5000, 1, false), kStatusFailed);
    EXPECT_LT(TicksSince(began), 5000u);
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kServerUnreachable);
    EXPECT_EQ(TcpSpeedTestGetDataTimes(h_, nullptr, nullptr), kServerUnreachable);
    const std::string log = AuditLogContent();
    EXPECT_NE(log.find("Session 1: connection closed after "), std::string::npos);
    EXPECT_EQ(log.find("Server data limit reached"), std::string::npos);
    ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
    h_ = nullptr;

    // The same server with a data limit of exactly its 4 MB: the connection carried the whole
    // limit before the close, the first read (which only starts the clock) included, so the
    // server ended the test at its limit and did not go away.
    Vls(closing.port, upPort_, 64 * 65536);
    OpenAuditLog(1 << 22);
    ASSERT_EQ(Run(kSpeedDownload, 5000, 1, false), kStatusComplete) << AuditLogContent();
    ASSERT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kTestOk);
    EXPECT_GT(kbps, 0);
    EXPECT_NE(AuditLogContent().find("Server data limit reached"), std::string::npos);
}

// A download speed socket whose two connections carry the test one after the other, on one clock
// that starts with the first connection: the first sends at once for 200 ms and then falls
// silent, the second sends from 150 ms on until the client closes (however late it came: on a
// loaded machine the second session may connect a hundred ms or more after the first, and a
// wait counted from its own accept left the test's end without data). Both send 16 KiB every
// 5 ms. `secondLateMs` holds the second connection back as such a machine would.
class RelayedDownloadServer {
public:
    explicit RelayedDownloadServer(int secondLateMs) : secondLateMs_(secondLateMs) { port = server_.port(); }
    int port = 0;

private:
    void Serve(int c) {
        const bool first = accepted_.fetch_add(1) == 0;
        if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(secondLateMs_));
        if (first) began_ = std::chrono::steady_clock::now().time_since_epoch().count();
        // The second connection waits until the first one's start is known.
        while (began_.load() == 0 && !server_.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto began = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(began_.load()));
        const auto since = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count();
        };
        std::vector<char> chunk(16384, 'd');
        while (!server_.stopping()) {
            const long long ms = since();
            if ((first && ms < 200) || (!first && ms >= 150)) {
                if (send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
            }
            // A closed client ends the connection.
            pollfd p{c, POLLIN, 0};
            char byte;
            if (poll(&p, 1, 5) == 1 && recv(c, &byte, 1, MSG_DONTWAIT) <= 0) break;
        }
        close(c);
    }
    const int secondLateMs_;
    std::atomic<int> accepted_{0};
    std::atomic<std::chrono::steady_clock::rep> began_{0};  // the first connection's accept
    TestlibTest::ConnectionServer server_{[this](int c) { Serve(c); }, 16};
};

// Two sessions whose clocks start 100 ms apart (the second waits its first 100 ms for data) and
// whose data follow one another over a 400 ms test: the link carried data in every fifth of the
// test, so the QoS is a figure above 0 and the per-millisecond counts reach into the last fifth.
// Counted on each session's own clock, the second session's data would lie 100 ms early, the
// last fifth would hold nothing and the QoS would read 0. The second connection comes at once,
// and 250 ms late (its data then due at once, where its own 150 ms would start them past the
// test's 400 ms).
TEST_F(TcpSpeed, StaggeredSessionsShareOneClock) {
    for (const int secondLateMs : {0, 250}) {
        SCOPED_TRACE(secondLateMs);
        RelayedDownloadServer server(secondLateMs);
        ASSERT_NE(server.port, 0);
        Vls(server.port, upPort_, 0);
        OpenAuditLog(1 << 22);
        ASSERT_EQ(TcpSpeedTestInit(kSpeedDownload, &h_, fake_.HostAndPort().c_str(), 400, 0), kTestOk);
        TcpSpeedTestSetNumRttTests(h_, 0, 0);
        TcpSpeedTestSetTestType(h_, 1, 2);
        ASSERT_EQ(TcpSpeedTestStart(h_, true), kTestOk);
        int status = 0;
        TcpSpeedTestGetStatus(h_, &status);
        ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
        int kbps = 0, qos = -1;
        ASSERT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, &qos), kTestOk);
        std::vector<DataTime> times;
        ASSERT_EQ(TcpSpeedTestGetDataTimes(h_, nullptr, &times), kTestOk);
        ASSERT_FALSE(times.empty());
        EXPECT_GT(times.back().ms, 340) << AuditLogContent();
        EXPECT_GT(qos, 0) << AuditLogContent();
        ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

// An upload speed socket that reads what comes and answers "**STOP**" with `report` (the bytes of
// an upload report, whole or not, or none), then keeps the connection open until the client
// closes it.
class ReportingUploadServer {
public:
    explicit ReportingUploadServer(std::string report) : report_(std::move(report)) { port = server_.port(); }
    int port = 0;
    std::atomic<int> stops{0};  // "**STOP**" words seen

private:
    void Serve(int c) {
        std::vector<char> buffer(65536);
        std::string tail;
        bool answered = false;
        while (!server_.stopping()) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            ssize_t n = recv(c, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            if (answered) continue;
            tail.append(buffer.data(), static_cast<size_t>(n));
            if (tail.find("**STOP**") != std::string::npos) {
                answered = true;
                ++stops;
                send(c, report_.data(), report_.size(), MSG_NOSIGNAL);
            } else if (tail.size() > 16) {
                tail.erase(0, tail.size() - 16);
            }
        }
        close(c);
    }
    const std::string report_;
    TestlibTest::ConnectionServer server_{[this](int c) { Serve(c); }, 16};
};

// 32-bit big-endian words, as an upload report is written.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string out;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((w >> shift) & 0xFF));
    return out;
}

// An upload is measured only by the server's report of what arrived. A server that keeps its
// connection open but sends no report, or part of one, leaves the upload unmeasured: unreachable
// (-5) once the report's minute is over. A whole report of no samples measures nothing (-7). What
// this end sent is never the figure. The run keeps real time, so the server answers the end of the
// upload however slowly the machine runs; only once it has answered with no whole report does the
// minute pass at once. A whole report is read in real time.
TEST_F(TcpSpeed, AnUploadIsMeasuredOnlyByTheServersReport) {
    static QVTest::SkippingClock clock(false);  // outlives every thread that read it
    struct Case {
        const char* what;
        std::string report;
        bool whole;
        int code;
        const char* logged;
    } cases[] = {
        {"no report", "", false, kServerUnreachable, "Failed to receive upload speed times [0 of 0 received]"},
        {"part of a report", Words({3, 10, 5000}), false, kServerUnreachable, "Failed to receive upload speed times"},
        {"no samples", Words({0}), true, kNoData, "Upload report complete [0 samples]"},
    };
    QVTest::ScopedClock scoped(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReportingUploadServer server(c.report);
        ASSERT_GT(server.port, 0);
        Vls(downPort_, server.port, 0);
        OpenAuditLog(1 << 22);
        ASSERT_EQ(TcpSpeedTestInit(kSpeedUpload, &h_, fake_.HostAndPort().c_str(), 300, 0), kTestOk);
        TcpSpeedTestSetNumRttTests(h_, 2, 1);
        TcpSpeedTestSetTestType(h_, false, 1);
        ASSERT_EQ(TcpSpeedTestStart(h_, false), kTestOk);
        int status = 0;
        const auto ended = [&] { return TcpSpeedTestGetStatus(h_, &status), status >= kStatusComplete; };
        // The server heard the end of the upload: the connection lasted to the report.
        const bool answered = WaitUntil([&] { return server.stops.load() > 0 || ended(); }, 30000);
        EXPECT_EQ(server.stops.load(), 1);
        // The minute passes in steps, so that a report wait that began after a step still ends.
        const bool done = WaitUntil(
            [&] {
                if (ended()) return true;
                if (answered && !c.whole) clock.Skip(1000);
                return false;
            },
            30000);
        ASSERT_TRUE(done) << AuditLogContent();
        EXPECT_EQ(status, kStatusFailed) << AuditLogContent();
        int kbps = -1;
        EXPECT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), c.code);
        EXPECT_EQ(TcpSpeedTestGetDataTimes(h_, nullptr, nullptr), c.code);
        const std::string log = AuditLogContent();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("connection closed after"), std::string::npos);
        ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

// The library's own speed server stopped a moment into a 60 s test, whose data limit is far off:
// the test fails at once as unreachable (-5) and claims no figures. A download sees its
// connection close; an upload, whatever its sends still do, gets no report from the server.
// "At once" is within 20 s of the stop, which includes the server's own stop (its listener and
// session threads end within their 100 ms polls, seconds on a loaded machine under a sanitizer)
// and is far below the test's length, where a test that ran on would end.
TEST_F(TcpSpeed, AServerStoppedMidRunFailsTheTest) {
    SetTcpSpeedServerDownloadBytes(4000000000u);
    struct Case {
        int direction, sessions;
    } cases[] = {{kSpeedDownload, 1}, {kSpeedUpload, 1}, {kSpeedUpload, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " sessions " << c.sessions);
        if (!down_) ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &down_, 0, 0), kTestOk);
        if (!up_) ASSERT_EQ(TcpSpeedServerStart(kSpeedServerUpload, &up_, 0, 0), kTestOk);
        TcpSpeedServerGetPort(down_, &downPort_);
        TcpSpeedServerGetPort(up_, &upPort_);
        Vls(downPort_, upPort_, 4000000000u);
        ASSERT_EQ(TcpSpeedTestInit(c.direction, &h_, fake_.HostAndPort().c_str(), 60000, 0), kTestOk);
        TcpSpeedTestSetNumRttTests(h_, 0, 0);
        TcpSpeedTestSetTestType(h_, 1, c.sessions);
        auto t = FindHandleOf<TcpSpeedTest>(h_, kTcpSpeedMagic);
        ASSERT_TRUE(t);
        ASSERT_EQ(TcpSpeedTestStart(h_, false), kTestOk);
        WaitUntil([&] { return t->totalBytes.load() > 0 || t->status.load() >= kStatusComplete; }, 60000);
        ASSERT_GT(t->totalBytes.load(), 0u) << AuditLogContent();
        const uint32_t stopped = GetMsTicks();
        TestHandle& server = c.direction == kSpeedDownload ? down_ : up_;
        ASSERT_EQ(TcpSpeedServerStop(server), kTestOk);
        server = nullptr;
        int status = 0;
        WaitUntil([&] { return TcpSpeedTestGetStatus(h_, &status) == kTestOk && status >= kStatusComplete; }, 60000);
        EXPECT_EQ(status, kStatusFailed) << AuditLogContent();
        EXPECT_LT(TicksSince(stopped), 20000u);
        EXPECT_EQ(TcpSpeedTestGetLastResult(h_, nullptr, nullptr), kServerUnreachable);
        EXPECT_EQ(TcpSpeedTestGetDataTimes(h_, nullptr, nullptr), kServerUnreachable);
        ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

TEST_F(TcpSpeed, Failures) {
    // No configuration: -5.
    QVTest::ScriptedResponse unavailable;
    unavailable.status = 503;
    fake_.AddFault("/velora/VeloraServer/vls", 1, unavailable);
    ClearServerCache();
    EXPECT_EQ(Run(kSpeedDownload, 500, 1, false), kStatusFailed);
    int kbps = 0;
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kServerUnreachable);
    EXPECT_EQ(TcpSpeedTestGetLineSpeed(h_, nullptr, nullptr, nullptr), kServerUnreachable);
    // Another test's failure later does not change what this record reports.
    SetTestLastError(kDnsFailed);
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, &kbps, nullptr), kServerUnreachable);
    ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
    h_ = nullptr;

    // Ticket refused: -11.
    fake_.SetTicket("max");
    EXPECT_EQ(Run(kSpeedDownload, 500, 1, false), kStatusFailed);
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, nullptr, nullptr), kServerBusy);
    ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
    h_ = nullptr;
    fake_.SetTicket("ok,0");

    // A port where nobody listens: -5. It stays bound meanwhile, so no other test's server gets it.
    QVTest::RefusingPort const closed;
    Vls(closed.Port(), upPort_, 0);
    EXPECT_EQ(Run(kSpeedDownload, 500, 1, false), kStatusFailed);
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, nullptr, nullptr), kServerUnreachable);
}

TEST_F(TcpSpeed, BusyBadHandleAndGate) {
    TestHandle second = nullptr;
    ASSERT_EQ(TcpSpeedTestInit(kSpeedDownload, &h_, fake_.HostAndPort().c_str(), 500, 0), kTestOk);
    EXPECT_EQ(TcpSpeedTestInit(kSpeedUpload, &second, fake_.HostAndPort().c_str(), 500, 0), kTestBusy);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(TcpSpeedTestSetHttpTest(h_, 3), kBadParameter);
    int status = -1;
    EXPECT_EQ(TcpSpeedTestGetStatus(nullptr, &status), kInvalidHandle);
    EXPECT_EQ(status, 0);
    // Before a start the record is initialising: no results yet.
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, nullptr, nullptr), kTestBusy);
    ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
    EXPECT_EQ(TcpSpeedTestGetStatus(h_, &status), kInvalidHandle);
    EXPECT_EQ(TcpSpeedTestInit(kSpeedUpload, &second, fake_.HostAndPort().c_str(), 500, 0), kTestOk);
    h_ = second;
}

TEST_F(TcpSpeed, TicketDelayShowsInProgressAndStopEndsIt) {
    // A delay far longer than the test waits, so that a busy machine cannot end it unseen.
    constexpr int kDelayMs = 20000;
    fake_.SetTicket("ok," + std::to_string(kDelayMs));
    ASSERT_EQ(TcpSpeedTestInit(kSpeedDownload, &h_, fake_.HostAndPort().c_str(), 500, 0), kTestOk);
    ASSERT_EQ(TcpSpeedTestStart(h_, false), kTestOk);
    int status = 0;
    WaitUntil([&] { return TcpSpeedTestGetStatus(h_, &status) == kTestOk && status >= kStatusWaiting; }, 60000);
    ASSERT_EQ(status, kStatusWaiting);
    // The wait (and its progress) begins once the ticket's answer came, which a busy machine may
    // delay: the progress is awaited, and can be no more than the share of the delay that passed
    // since the test saw the run wait for its ticket.
    const uint32_t waiting = GetMsTicks();
    int progress = 0;
    WaitUntil([&] { return TcpSpeedTestGetProgress(h_, &progress) == kTestOk && progress >= 5; }, 15000);
    const uint32_t elapsed = TicksSince(waiting);
    TcpSpeedTestGetStatus(h_, &status);
    EXPECT_EQ(status, kStatusWaiting);  // the progress read was the wait's
    EXPECT_GE(progress, 5);
    EXPECT_LE(progress, static_cast<int>(elapsed * 100 / kDelayMs) + 1) << elapsed << " ms";
    ASSERT_EQ(TcpSpeedTestStop(h_), kTestOk);
    TcpSpeedTestGetStatus(h_, &status);
    EXPECT_EQ(status, kStatusTerminated);
}

TEST_F(TcpSpeed, StopEndsEverySession) {
    // An upload with a limit far beyond what a 30 s test on loopback sends: it runs until stopped.
    Vls(downPort_, upPort_, 4000000000u);
    ASSERT_EQ(TcpSpeedTestInit(kSpeedUpload, &h_, fake_.HostAndPort().c_str(), 30000, 0), kTestOk);
    TcpSpeedTestSetNumRttTests(h_, 0, 0);
    TcpSpeedTestSetTestType(h_, 1, 4);
    ASSERT_EQ(TcpSpeedTestStart(h_, false), kTestOk);
    // Stopped once its sessions send (some at least), however long a loaded machine takes to get
    // there: a stop during the configuration fetch would end no session.
    auto t = FindHandleOf<TcpSpeedTest>(h_, kTcpSpeedMagic);
    ASSERT_TRUE(t);
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return t->totalBytes.load() > 0 || t->status.load() >= kStatusComplete; }, 60000));
    TcpSpeedTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusTesting) << AuditLogContent();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int progress = -1;
    EXPECT_EQ(TcpSpeedTestGetProgress(h_, &progress), kTestOk);
    EXPECT_GE(progress, 0);
    EXPECT_LT(progress, 100);
    ASSERT_EQ(TcpSpeedTestStop(h_), kTestOk);
    TcpSpeedTestGetStatus(h_, &status);
    EXPECT_EQ(status, kStatusTerminated);
    EXPECT_EQ(TcpSpeedTestGetLastResult(h_, nullptr, nullptr), kNoData);
    ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
    h_ = nullptr;
    // The test thread and its three session threads are gone; only the servers' remain, and a
    // server's session thread may still be winding down after its client closed.
    TcpSpeedServerStop(down_);
    TcpSpeedServerStop(up_);
    down_ = up_ = nullptr;
    EXPECT_TRUE(WaitForLibraryThreads(5000)) << LiveLibraryThreads() << " library threads left";
}

// A stop ends a speed test within a second wherever its session waits. The servers accept and
// never answer: the HTTP form's result set, an upload's report over the socket or over HTTP;
// a listener whose queue is full keeps the session's connect under way (10 s otherwise).
class TcpSpeedStop : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        ASSERT_GT(silent_.port(), 0);
        ASSERT_GT(jammed_.port(), 0);
        fake_.SetAcmCaps("");
        ASSERT_TRUE(front_.Start("127.0.0.1", fake_.Port()));
        ClearServerCache();
    }
    void TearDown() override {
        if (h_) TcpSpeedTestDelete(h_);
        stopping_ = true;
        front_.Stop();
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    // The HTTP form: a result set from the library's speed server when `answerResultSet_`, the
    // upload taken slowly, its report never answered.
    void Serve(int fd, const std::string& head, const std::string& rest) {
        const HttpSpeedKind kind = ParseHttpSpeedRequest(head).kind;
        if (kind == HttpSpeedKind::kCreateId && answerResultSet_.load()) {
            TestlibTest::HandToHttpSpeedServer(fd, head, rest);
            return;
        }
        if (kind == HttpSpeedKind::kUploadResults) reportAsked_ += 1;
        TestlibTest::TrickleSilently(fd, stopping_);
    }
    std::atomic<bool> stopping_{false};
    std::atomic<bool> answerResultSet_{false};
    std::atomic<int> reportAsked_{0};
    QVTest::FakeTestController fake_;
    TestlibTest::ConnectionServer silent_{[this](int fd) { TestlibTest::TrickleSilently(fd, stopping_); }};
    TestlibTest::JammedListener jammed_;
    QVTest::HttpFront front_{TestlibTest::IsHttpSpeedRequest,
                             [this](int fd, const std::string& head, const std::string& rest) { Serve(fd, head, rest); }};
    TestHandle h_ = nullptr;
};

TEST_F(TcpSpeedStop, AStopEndsTheTestWithinASecondWhereverItsSessionWaits) {
    // A test of a minute where the session waits before its data, a short one where it waits
    // for the report that follows them.
    constexpr int kMinute = 60000;
    constexpr int kShort = 300;
    struct Case {
        const char* what;
        int direction;
        int httpMode;
        int lengthMs;
        bool jammed;           // the speed sockets' port never completes a connect
        bool answerResultSet;  // the HTTP form hands out a result set
        const char* mark;      // what the log shows once the session waits ("": the report asked)
    } const cases[] = {
        {"HTTP upload, no result set", kSpeedUpload, 2, kMinute, false, false, "Starting Upload Speed Test (Http)"},
        {"socket download, connect under way", kSpeedDownload, 0, kMinute, true, false,
         "TcpConnect: Connecting to 127.0.0.1 port "},
        {"socket upload, connect under way", kSpeedUpload, 0, kMinute, true, false,
         "TcpConnect: Connecting to 127.0.0.1 port "},
        {"socket upload, report never comes", kSpeedUpload, 0, kShort, false, false, "Awaiting upload report."},
        {"HTTP upload, report never answered", kSpeedUpload, 2, kShort, false, true, ""},
    };
    const std::string server = "127.0.0.1:" + std::to_string(front_.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = c.jammed ? jammed_.port() : silent_.port();
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                     std::to_string(port) + "\nvls.upload.port=" + std::to_string(port) + "\n");
        ClearServerCache();
        OpenAuditLog(1 << 22);
        answerResultSet_ = c.answerResultSet;
        reportAsked_ = 0;
        ASSERT_EQ(TcpSpeedTestInit(c.direction, &h_, server.c_str(), c.lengthMs, 0), kTestOk);
        ASSERT_EQ(TcpSpeedTestSetNumRttTests(h_, 0, 0), kTestOk);
        ASSERT_EQ(TcpSpeedTestSetHttpTest(h_, c.httpMode), kTestOk);
        auto record = FindHandleOf<TcpSpeedTest>(h_, kTcpSpeedMagic);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(TcpSpeedTestStart(h_, false), kTestOk);
        const std::string mark = c.jammed ? c.mark + std::to_string(port) : std::string(c.mark);
        auto reached = [&] {
            return mark.empty() ? reportAsked_.load() > 0 : AuditLogContent().find(mark) != std::string::npos;
        };
        // Set-up bounds (at most 20 s), then time for the session to reach its wait.
        ASSERT_TRUE(WaitUntil(reached, 20000)) << AuditLogContent();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(record->running.load(), 1) << AuditLogContent();
        const auto asked = std::chrono::steady_clock::now();
        std::thread stopper([this] { TcpSpeedTestStop(h_); });
        WaitUntil([&] { return record->running.load() == 0; }, 90000);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        stopper.join();
        EXPECT_LT(took, 1000) << AuditLogContent();
        int status = 0;
        TcpSpeedTestGetStatus(h_, &status);
        EXPECT_EQ(status, kStatusTerminated) << AuditLogContent();
        ASSERT_EQ(TcpSpeedTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
}

// Over a rate-limited link: loopback of a lab namespace with a 1500-byte MTU behind a token
// bucket, so the client, its servers and the fake controller all sit on the shaped path.
class TcpSpeedShaped : public TestlibTest::LibraryFixture {
protected:
    static constexpr int kRateKbit = 20000;
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        ns_ = lab_.AddNamespace();
        ASSERT_GE(ns_, 0) << lab_.Error();
        ASSERT_EQ(lab_.Run(ns_, {"ip", "link", "set", "lo", "mtu", "1500"}), 0);
        ASSERT_TRUE(lab_.SetRate(ns_, "lo", kRateKbit)) << lab_.Error();
        bool started = false;
        ASSERT_TRUE(lab_.InNamespace(ns_, [&] {
            started = fake_.Start() && TcpSpeedServerStart(kSpeedServerDownload, &down_, 0, 0) == kTestOk &&
                      TcpSpeedServerStart(kSpeedServerUpload, &up_, 0, 0) == kTestOk;
        }));
        ASSERT_TRUE(started);
        int down = 0, up = 0;
        TcpSpeedServerGetPort(down_, &down);
        TcpSpeedServerGetPort(up_, &up);
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                     std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\n");
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    void TearDown() override {
        TcpSpeedServerStop(down_);
        TcpSpeedServerStop(up_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        ClearServerCache();
    }
    int Measure(int direction, int sessions) {
        int kbps = -1;
        lab_.InNamespace(ns_, [&] {
            TestHandle h = nullptr;
            if (TcpSpeedTestInit(direction, &h, fake_.HostAndPort().c_str(), 2000, 0) != kTestOk) return;
            TcpSpeedTestSetNumRttTests(h, 0, 0);
            TcpSpeedTestSetTestType(h, 1, sessions);
            TcpSpeedTestStart(h, true);
            TcpSpeedTestGetLastResult(h, &kbps, nullptr);
            TcpSpeedTestDelete(h);
        });
        return kbps;
    }
    QVTest::NetLab lab_;
    int ns_ = -1;
    QVTest::FakeTestController fake_;
    TestHandle down_ = nullptr, up_ = nullptr;
};

TEST_F(TcpSpeedShaped, BandwidthIsTheLinksPayloadRate) {
    // Each 1448-byte segment costs 1514 bytes in the bucket (headers, timestamps, link header).
    const double payload = kRateKbit * 1448.0 / 1514.0;
    struct Case {
        int direction, sessions;
    } cases[] = {{kSpeedDownload, 1}, {kSpeedDownload, 4}, {kSpeedUpload, 1}, {kSpeedUpload, 4}};
    for (const Case& c : cases) {
        int const kbps = TestlibTest::BestOfUpToThreeRuns(payload, payload * 0.05,
                                                          [&] { return Measure(c.direction, c.sessions); });
        EXPECT_NEAR(kbps, payload, payload * 0.05) << "direction " << c.direction << " sessions " << c.sessions;
    }
}

}  // namespace

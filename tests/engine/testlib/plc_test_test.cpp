// test-label: threads
// test-serial: PlcTest.ConsistencyOfService:PlcTest.JitterMatchesTheDelayLine
// The packet-loss test against the scripted stream server (tools/fakeplc) in the peer namespace:
// across the delay line (20 ms each way) or, for discovery by broadcast, a /24 veth link.
// Reports are read back from the fake test controller on the agent namespace's loopback. The
// library clock runs 4 times fast (the 5 s of grace after an interval and the 1 s pause take a
// quarter), while the stream and its arrival times are real: a stream here lasts at most 550 ms,
// well inside the interval's read time (its length + 5 s, a quarter of it in real time; at a
// tenth, a stream held up on a busy machine lost its last packets to the interval's end).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "decoded_reports.h"
#include "fakeplc/fake_plc_server.h"
#include "library_fixture.h"
#include "support/net_lab.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/ip_text.h"
#include "testlib/plc_test.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"

namespace {

using namespace Trevanta;
using TestlibTest::ReportKey;
using TestlibTest::SplitDetailList;

constexpr const char* kAgentAddress = "198.18.110.1";
constexpr const char* kServerAddress = "198.18.110.2";
constexpr const char* kLanAgent = "198.18.111.1";
constexpr const char* kLanServer = "198.18.111.2";

// A script made by `edit` from the default one.
QVTest::FakePlcScript Script(void (*edit)(QVTest::FakePlcScript&)) {
    QVTest::FakePlcScript script;
    edit(script);
    return script;
}

class PlcTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        agent_ = lab_.AddNamespace();
        peer_ = lab_.AddNamespace();
        ASSERT_GE(peer_, 0) << lab_.Error();
        ASSERT_TRUE(lab_.InNamespace(agent_, [&] { started_ = controller_.Start(); })) << lab_.Error();
        ASSERT_TRUE(started_);
        // The run needs a connection made first (the local address); this one is on loopback.
        lab_.InNamespace(agent_,
                         [&] { CloseSocket(TcpConnect(controller_.HostAndPort().c_str(), controller_.Port())); });
        ASSERT_NE(GetLocalIPAddress(), 0u);
        task_.groupCount = 1;
        task_.groups[0] = 1u << kTypePlc;
        task_.testSpecId = 52;
        task_.plc.target = ntohl(inet_addr(kServerAddress));
        task_.plc.payloadSize = 100;
        task_.plc.packetRate = 10;
        task_.plc.consolidationInterval = 20;
        task_.plc.totalPackets = 20;
        task_.plc.lossWindow = 5;
        task_.servers.latchedReport = NewServerWithDNSName(controller_.HostAndPort().c_str());
    }

    void TearDown() override {
        SetPlcDiscoveryAddress(0);
        if (fake_) fake_->Stop();
        if (line_ > 0) lab_.Stop(line_);
    }

    void StartLine(std::vector<std::string> options = {"--delay-ms", "20"}) {
        line_ = lab_.StartDelayLine(DELAY_LINE_PROGRAM, agent_, kAgentAddress, peer_, kServerAddress, options);
        ASSERT_GT(line_, 0) << lab_.Error();
    }

    void StartLan() {
        ASSERT_TRUE(lab_.Link(agent_, "lan0", std::string(kLanAgent) + "/24", peer_, "lan0",
                              std::string(kLanServer) + "/24"))
            << lab_.Error();
    }

    void StartFake(const QVTest::FakePlcScript& script) {
        fake_ = std::make_unique<QVTest::FakePlcServer>(script);
        bool ok = false;
        ASSERT_TRUE(lab_.InNamespace(peer_, [&] { ok = fake_->Start("0.0.0.0", 20020); }));
        ASSERT_TRUE(ok);
    }

    int Run(const std::atomic<bool>* stop = nullptr, PlcTestRecord* out = nullptr) {
        int result = -99;
        lab_.InNamespace(agent_, [&] { result = DoPLCTest(&task_, stop, out); });
        return result;
    }

    std::vector<QVTest::DecodedReport> Reports() { return TestlibTest::ReportsOf(controller_, "plc"); }

    // Waits (up to 20 s of real time) until `done` holds; whether it did. The fake counts what it
    // reads on its own thread: a message the run sent last may still be on the line, or unread,
    // when the run returns.
    template <typename Done>
    static bool Eventually(Done done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    QVTest::ScaledClock clock_{4};
    QVTest::ScopedClock scoped_{clock_};
    QVTest::NetLab lab_;
    int agent_ = -1, peer_ = -1;
    pid_t line_ = -1;
    QVTest::FakeTestController controller_;
    bool started_ = false;
    TestDefinition task_;
    std::unique_ptr<QVTest::FakePlcServer> fake_;
};

// 100 packets in intervals of 10: ten intervals, each started and stopped, ten reports of a
// clean stream; a payload size of 0 asks the server for 8-byte packets.
TEST_F(PlcTest, HundredPacketsInTensGiveTenReports) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    ASSERT_NO_FATAL_FAILURE(StartFake({}));
    task_.plc.totalPackets = 100;
    task_.plc.consolidationInterval = 10;
    task_.plc.payloadSize = 0;
    PlcTestRecord record;
    EXPECT_EQ(Run(nullptr, &record), 10);
    EXPECT_EQ(record.intervalNumber, 10);
    auto starts = fake_->Starts();
    ASSERT_EQ(starts.size(), 10u);
    for (auto& s : starts) {
        EXPECT_EQ(s.payloadBytes, 8u);
        EXPECT_EQ(s.spacingMs, 10u);
        EXPECT_EQ(s.packets, 10u);
    }
    EXPECT_EQ(fake_->Finds(), 1);
    EXPECT_TRUE(Eventually([&] { return fake_->Stops() >= 10; }));
    EXPECT_EQ(fake_->Stops(), 10);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 10u);
    for (size_t n = 0; n < reports.size(); ++n) {
        auto& r = reports[n];
        EXPECT_TRUE(r.lengthMatches);
        EXPECT_EQ(ReportKey(r, "testto"), kServerAddress) << n;
        EXPECT_EQ(ReportKey(r, "testspecid"), "52") << n;
        EXPECT_EQ(ReportKey(r, "plc.lostpackets"), "0") << n;
        EXPECT_EQ(ReportKey(r, "plc.loss"), "0.0") << n;
        EXPECT_EQ(ReportKey(r, "plc.echopackets"), "0") << n;
        EXPECT_EQ(ReportKey(r, "plc.norderpackets"), "0") << n;
        EXPECT_EQ(ReportKey(r, "plc.agglostpackets"), "0") << n;
        EXPECT_EQ(ReportKey(r, "detail.gap"), "10") << n;
        EXPECT_EQ(ReportKey(r, "detail.dloss"), "n,n,n,n,n,n,n,n,n,n,") << n;
        EXPECT_EQ(SplitDetailList(ReportKey(r, "detail.djtr")).size(), 10u) << n;
        std::string console = ReportKey(r, "detail.console");
        EXPECT_NE(console.find("Test Interval Completed"), std::string::npos) << n;
        EXPECT_NE(console.find("PLC received times\n0 0  \n1 "), std::string::npos) << n;
    }
    EXPECT_NE(ReportKey(reports[9], "detail.console").find("Interval 0010. Server: 198.18.110.2"), std::string::npos);
}

// Packets the server never sends, sends with another stream id or cut short, and a second
// sender of this host copying the whole stream: only the server's own whole packets of the
// stream count. Lost, longest run and worst window are exact.
TEST_F(PlcTest, LossFiguresAreExact) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    struct Case {
        const char* what;
        QVTest::FakePlcScript script;
        int window;
        const char *lost, *loss, *run, *worst, *distloss, *dloss;
    } cases[] = {
        {"a run of 3 and one more", Script([](QVTest::FakePlcScript& s) { s.drop = {3, 4, 5, 10}; }), 5, "4",
         "20.0", "3", "3", "60.0", "n,n,n,y,y,y,n,n,n,n,y,n,n,n,n,n,n,n,n,n,"},
        {"3 to 12 missing, window 10",
         Script([](QVTest::FakePlcScript& s) { s.drop = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }), 10, "10", "50.0",
         "10", "10", "100.0", "n,n,n,y,y,y,y,y,y,y,y,y,y,n,n,n,n,n,n,n,"},
        {"wrong stream, short, other sender",
         Script([](QVTest::FakePlcScript& s) {
             s.drop = {2};
             s.foreignStream = {6};
             s.shortPacket = {9};
             s.otherSender = true;
         }),
         5, "3", "15.0", "1", "2", "40.0", "n,n,y,n,n,n,y,n,n,y,n,n,n,n,n,n,n,n,n,n,"},
        {"window as long as the interval", Script([](QVTest::FakePlcScript& s) { s.drop = {0, 19}; }), 20, "2",
         "10.0", "1", "0", "0.0", "y,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,y,"},
    };
    for (auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(StartFake(c.script));
        task_.plc.lossWindow = c.window;
        PlcTestRecord record;
        EXPECT_EQ(Run(nullptr, &record), 1) << c.what;
        fake_->Stop();
        auto reports = Reports();
        ASSERT_FALSE(reports.empty());
        auto& r = reports.back();
        EXPECT_EQ(ReportKey(r, "plc.lostpackets"), c.lost) << c.what;
        EXPECT_EQ(ReportKey(r, "plc.loss"), c.loss) << c.what;
        EXPECT_EQ(ReportKey(r, "plc.contlostpackets"), c.run) << c.what;
        EXPECT_EQ(ReportKey(r, "plc.distlostpackets"), c.worst) << c.what;
        EXPECT_EQ(ReportKey(r, "plc.distloss"), c.distloss) << c.what;
        EXPECT_EQ(ReportKey(r, "plc.echopackets"), "0") << c.what;
        EXPECT_EQ(ReportKey(r, "plc.agglostpackets"), c.lost) << c.what;
        EXPECT_EQ(ReportKey(r, "detail.dloss"), c.dloss) << c.what;
    }
    EXPECT_EQ(Reports().size(), 4u);
}

// A packet sent twice counts once as a duplicate, shows "n,e" in the loss detail and an extra
// jitter element; a packet sent after its follower counts as out of order, nothing lost.
TEST_F(PlcTest, DuplicatesAndReordering) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    ASSERT_NO_FATAL_FAILURE(StartFake(Script([](QVTest::FakePlcScript& s) {
        s.duplicate = {4, 11};
        s.swapWithNext = {7};
    })));
    EXPECT_EQ(Run(), 1);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    auto& r = reports[0];
    EXPECT_EQ(ReportKey(r, "plc.lostpackets"), "0");
    EXPECT_EQ(ReportKey(r, "plc.echopackets"), "2");
    EXPECT_EQ(ReportKey(r, "plc.packetecho"), "10.0");
    EXPECT_EQ(ReportKey(r, "plc.aggechopackets"), "2");
    EXPECT_EQ(ReportKey(r, "plc.norderpackets"), "1");
    EXPECT_EQ(ReportKey(r, "plc.norder"), "5.0");
    EXPECT_EQ(ReportKey(r, "detail.dloss"), "n,n,n,n,n,e,n,n,n,n,n,n,n,e,n,n,n,n,n,n,n,n,");
    EXPECT_EQ(SplitDetailList(ReportKey(r, "detail.djtr")).size(), 22u);
    std::string console = ReportKey(r, "detail.console");
    EXPECT_NE(console.find("Dup Pkt 000004 at "), std::string::npos);
    EXPECT_NE(console.find("4 "), std::string::npos);
}

// The jitter one run measured, and the jitter the line really added: from when the server sent
// each packet and how long the line held it (its record).
struct PlcJitterRun {
    double reportedMax = 0, reportedMean = 0;
    double lineMax = 0, lineMean = 0;
};

// The delay line's jitter (up to 4 ms either way) is what the test reports: the mean jitter
// within 1 ms of the line's, the maximum (one gap between two whole-millisecond arrival times)
// within 1 ms beyond that resolution's own half. The processes' wake-ups on a busy machine add
// to single gaps the line's record cannot see, so the best of three runs is held to it; a loaded
// machine delays the fake sender and the line itself between what they stamp and what they send
// in every run, so the test runs alone (test-serial). The library clock runs in real time here:
// the find and the start keep their answers' whole 2 s (a quarter of it was shorter than a busy
// machine's delays), and the one interval ends with its last packet, so nothing waits longer.
TEST_F(PlcTest, JitterMatchesTheDelayLine) {
    QVTest::ScopedClock realTime(QV::SystemClock());
    // 300 ms of stream: well within the interval's read time.
    task_.plc.consolidationInterval = 30;
    task_.plc.totalPackets = 30;
    task_.plc.packetRate = 10;
    auto measure = [&](int attempt, PlcJitterRun* out) {
        QVTest::TempDir dir;
        std::string recordPath = dir.Path() + "/line.txt";
        ASSERT_NO_FATAL_FAILURE(StartLine({"--delay-ms", "20", "--jitter-ms", "4", "--seed",
                                           std::to_string(11 + attempt), "--record", recordPath}));
        ASSERT_NO_FATAL_FAILURE(StartFake({}));
        size_t before = Reports().size();
        ASSERT_EQ(Run(), 1);
        lab_.Stop(line_);
        line_ = -1;
        fake_->Stop();
        // The data packets in the order the line delivered them (it never reorders here): 100
        // bytes of payload, 28 of headers.
        std::ifstream in(recordPath);
        std::string line;
        std::vector<int64_t> delayUs;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            long index = 0, dir = 0, bytes = 0, delay = 0;
            std::string fate;
            fields >> index >> dir >> bytes >> delay >> fate;
            if (bytes == 128 && fate == "delivered") delayUs.push_back(delay);
        }
        auto sent = fake_->SendTimesUs();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_GE(delayUs.size(), 30u);
        double sum = 0;
        for (size_t k = 1; k < 30; ++k) {
            ASSERT_GE(sent[0][k], 0);
            double gap = (sent[0][k] + delayUs[k] - sent[0][k - 1] - delayUs[k - 1]) / 1000.0;
            double jitter = std::fabs(gap - 10);
            out->lineMax = std::max(out->lineMax, jitter);
            sum += jitter;
        }
        out->lineMean = sum / 29;
        auto reports = Reports();
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_EQ(ReportKey(reports.back(), "plc.lostpackets"), "0");
        out->reportedMax = std::stod(ReportKey(reports.back(), "plc.jittermax"));
        out->reportedMean = std::stod(ReportKey(reports.back(), "plc.jitterav"));
    };
    PlcJitterRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = PlcJitterRun{};
        measure(attempt, &run);
        if (HasFatalFailure()) return;
        EXPECT_GT(run.lineMax, 2.0) << "the line added jitter";
        if (std::fabs(run.reportedMax - run.lineMax) <= 1.5 && std::fabs(run.reportedMean - run.lineMean) <= 1.0) break;
    }
    EXPECT_NEAR(run.reportedMax, run.lineMax, 1.5);
    EXPECT_NEAR(run.reportedMean, run.lineMean, 1.0);
}

// Consistency of service: with every packet half a spacing late against the first, each fifth
// of the interval holds two packets; one missing leaves one in its period: 50.0, also as the
// run's highest and lowest. The periods hold these counts only while the sender keeps its real
// schedule: every packet is 25 ms from a period boundary, and a run whose packets came more
// than 20 ms off schedule proves nothing and is run again. A loaded machine wakes the sender
// 50-150 ms late in every run, so the test runs alone (test-serial). Four packets per interval
// cannot be split: "-1.0" for the interval and for the aggregates never computed.
TEST_F(PlcTest, ConsistencyOfService) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    constexpr int kSpacingMs = 50;
    task_.plc.consolidationInterval = 10;
    task_.plc.totalPackets = 10;
    task_.plc.packetRate = kSpacingMs;
    bool onSchedule = false;
    int worstMs = 0;
    for (int attempt = 0; attempt < 5 && !onSchedule; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(StartFake(Script([](QVTest::FakePlcScript& s) {
            s.drop = {3};
            s.offsetMs = kSpacingMs / 2;
        })));
        PlcTestRecord record;
        EXPECT_EQ(Run(nullptr, &record), 1);
        fake_->Stop();
        onSchedule = true;
        const auto& arrivals = record.interval.Arrivals();
        for (size_t k = 1; k < arrivals.size(); ++k) {
            if (!arrivals[k].received) continue;
            int off = std::abs(static_cast<int>(arrivals[k].ms) - static_cast<int>(kSpacingMs * k + kSpacingMs / 2));
            worstMs = std::max(worstMs, off);
            if (off > kSpacingMs / 2 - 5) onSchedule = false;
        }
    }
    ASSERT_TRUE(onSchedule) << "no run in five kept a " << kSpacingMs << " ms schedule (worst " << worstMs
                            << " ms off)";
    auto cos = Reports().back();
    EXPECT_EQ(ReportKey(cos, "plc.cos"), "50.0");
    EXPECT_NE(ReportKey(cos, "detail.console").find("Period 2 = 1 Packets\n"), std::string::npos);
    EXPECT_NE(ReportKey(cos, "detail.console").find("Min = 1, Max = 2\nCoS = 50.0%\n"), std::string::npos);
    EXPECT_EQ(ReportKey(cos, "plc.aggmaxcos"), "50.0");
    EXPECT_EQ(ReportKey(cos, "plc.aggmincos"), "50.0");

    ASSERT_NO_FATAL_FAILURE(StartFake({}));
    task_.plc.consolidationInterval = 4;
    task_.plc.totalPackets = 8;
    EXPECT_EQ(Run(), 2);
    auto reports = Reports();
    ASSERT_GE(reports.size(), 3u);
    for (size_t n = reports.size() - 2; n < reports.size(); ++n) {
        EXPECT_EQ(ReportKey(reports[n], "plc.cos"), "-1.0") << n;
        EXPECT_EQ(ReportKey(reports[n], "plc.aggmaxcos"), "-1.0") << n;
        EXPECT_EQ(ReportKey(reports[n], "plc.aggmincos"), "-1.0") << n;
    }
}

// A listener in the peer namespace; the agent's connection to it makes 198.18.111.1 the
// local address.
void ConnectToPeer(QVTest::NetLab& lab, int agent, int peer) {
    int listener = -1;
    lab.InNamespace(peer, [&] {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(20021);
        inet_pton(AF_INET, kLanServer, &a.sin_addr);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 4), 0);
    });
    lab.InNamespace(agent, [&] { CloseSocket(TcpConnect(kLanServer, 20021)); });
    close(listener);
}

// Without a target the server is found by a broadcast on the /24: by default to the last
// connection's local address with its last octet 255, or to the address set. The program
// tamsel-fake-plc serves here, dropping packet 1.
TEST_F(PlcTest, DiscoveryByBroadcast) {
    StartLan();
    int out = -1;
    pid_t fake = lab_.Spawn(peer_, {FAKE_PLC_PROGRAM, "--drop", "1"}, {}, &out);
    ASSERT_GT(fake, 0) << lab_.Error();
    std::string ready = QVTest::NetLab::ReadFirstLine(out);
    close(out);
    ASSERT_EQ(ready, "ready 20020\n");
    task_.plc.target = 0;
    // The set address, while the last connection was on loopback.
    SetPlcDiscoveryAddress(ntohl(inet_addr("198.18.111.255")));
    EXPECT_EQ(Run(), 1);
    // The default after a connection on the /24.
    SetPlcDiscoveryAddress(0);
    ConnectToPeer(lab_, agent_, peer_);
    EXPECT_EQ(IpAddrToString(GetPlcDiscoveryAddress()), "198.18.111.255");
    EXPECT_EQ(Run(), 1);
    lab_.Stop(fake);
    auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    for (auto& r : reports) {
        EXPECT_EQ(ReportKey(r, "testto"), kLanServer);
        EXPECT_EQ(ReportKey(r, "plc.lostpackets"), "1");
    }
}

// The server answers in real time: on a library clock 100 times faster than real time, the find's
// and the stream start's 2 s would be 20 real ms, well short of the line's 300 ms round trip. The
// answers are still waited for (as long as on a real clock), the stream starts and it reports.
TEST_F(PlcTest, AnswersSlowerThanAFastClockAreWaitedFor) {
    QVTest::ScaledClock fast{100};
    QVTest::ScopedClock scoped(fast);
    ASSERT_NO_FATAL_FAILURE(StartLine({"--delay-ms", "150"}));
    ASSERT_NO_FATAL_FAILURE(StartFake({}));
    const size_t before = Reports().size();
    PlcTestRecord record;
    EXPECT_EQ(Run(nullptr, &record), 1);
    EXPECT_EQ(fake_->Finds(), 1);
    EXPECT_EQ(Reports().size(), before + 1);
}

// No server, a server that never starts the stream, a spec that cannot run, a stop: no report.
TEST_F(PlcTest, NoServerNoReport) {
    ASSERT_NO_FATAL_FAILURE(StartLine());
    EXPECT_EQ(Run(), kServerUnreachable) << "nothing listening";
    ASSERT_NO_FATAL_FAILURE(StartFake(Script([](QVTest::FakePlcScript& s) { s.silentFind = true; })));
    EXPECT_EQ(Run(), kServerUnreachable) << "no answer to find";
    EXPECT_TRUE(Eventually([&] { return fake_->Finds() >= 1; }));
    EXPECT_EQ(fake_->Finds(), 1);
    fake_->Stop();
    ASSERT_NO_FATAL_FAILURE(StartFake(Script([](QVTest::FakePlcScript& s) { s.silentStart = true; })));
    task_.plc.totalPackets = 40;
    PlcTestRecord record;
    // Never connected to a stream: a failure, unlike a stopped run's 0.
    EXPECT_EQ(Run(nullptr, &record), kServerUnreachable) << "stream never started";
    EXPECT_EQ(record.intervalNumber, 2);
    EXPECT_TRUE(Eventually([&] { return fake_->Starts().size() >= 2; }));
    EXPECT_EQ(fake_->Starts().size(), 2u);
    // No connection made by the library yet: nothing sent, and a failure again.
    const uint32_t local = GetLocalIPAddress();
    ForgetLocalIPAddress();
    EXPECT_EQ(Run(), kServerUnreachable) << "no connection made";
    EXPECT_EQ(fake_->Starts().size(), 2u);
    EXPECT_EQ(fake_->Finds(), 1);
    lab_.InNamespace(agent_, [&] { CloseSocket(TcpConnect(controller_.HostAndPort().c_str(), controller_.Port())); });
    ASSERT_EQ(GetLocalIPAddress(), local);
    task_.plc.consolidationInterval = 0;
    EXPECT_EQ(Run(), kBadParameter);
    task_.plc.consolidationInterval = 70000;
    EXPECT_EQ(Run(), kBadParameter);
    EXPECT_EQ(fake_->Starts().size(), 2u);
    fake_->Stop();

    // A stop during the first interval (once the server was asked for its stream) ends the run
    // at once, without its report: well before the interval's 2 s of stream would.
    ASSERT_NO_FATAL_FAILURE(StartFake({}));
    task_.plc.consolidationInterval = 100;
    task_.plc.totalPackets = 1000;
    task_.plc.packetRate = 20;
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread stopper([&] {
        Eventually([&] { return !fake_->Starts().empty(); });
        stoppedAt = std::chrono::steady_clock::now();
        stop = true;
    });
    EXPECT_EQ(Run(&stop, &record), 0);
    auto ended = std::chrono::steady_clock::now();
    stopper.join();
    ASSERT_EQ(fake_->Starts().size(), 1u) << "the stream was never asked for";
    EXPECT_LT(ended - stoppedAt, std::chrono::milliseconds(1500));
    EXPECT_EQ(record.intervalNumber, 1);
    // Switched off or stopped beforehand: nothing sent at all.
    EXPECT_EQ(Run(&stop), 0);
    task_.groups[0] = 1u << kTypeDns;
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(fake_->Starts().size(), 1u);
    EXPECT_TRUE(controller_.Reports().empty());
}

}  // namespace

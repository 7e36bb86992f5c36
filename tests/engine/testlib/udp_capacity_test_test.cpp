// test-label: threads
// test-serial: UdpCapacityShaped.*:UdpCapacity.WholeTestsBothWaysAndTheirReport:UdpCapacity.ReadersHeldAtEachStreamsStartMeasureTheSameRate:UdpCapacity.AStreamLostWholeOnTheWayIsNotAServerGone:UdpCapacityLossy.ALossyPathIsMeasuredNotTakenForAServerGone
// The UDP capacity test against the library's own capacity server, with the fake test
// controller as the test server: whole runs both ways over loopback (on a scaled clock), the
// failures and the gate, the replies the client takes or drops, and real runs over a
// rate-limited and a lossy lab link.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "best_of_runs.h"
#include "capacity_loopback.h"
#include "decoded_reports.h"
#include "holding_relay.h"
#include "lossy_relay.h"
#include "library_fixture.h"
#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "support/thread_holder.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/capacity_report.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"
#include "testlib/udp_capacity_server.h"
#include "testlib/udp_capacity_stream_figures.h"
#include "testlib/udp_capacity_test.h"
#include "testlib/udp_capacity_wire.h"

using namespace Trevanta;

namespace {

using TestlibTest::CapacityVls;

class UdpCapacity : public TestlibTest::CapacityLoopbackFixture {
protected:
    void TearDown() override {
        if (h_) UDPCapacityTestDelete(h_);
        CapacityLoopbackFixture::TearDown();
    }
    // A whole test on its thread; the final status.
    int Run(int direction, int initialKbps, int finalMs = 1000) {
        EXPECT_EQ(UDPCapacityTestInit(direction, &h_, fake_.HostAndPort().c_str(), 1000, initialKbps, 0, 0, 1),
                  kTestOk);
        EXPECT_EQ(UDPCapacityTestSetLossConfirmation(h_, 2, 500, 500, 0), kTestOk);
        EXPECT_EQ(UDPCapacityTestSetFinalTestMs(h_, finalMs), kTestOk);
        EXPECT_EQ(UDPCapacityTestStart(h_, true), kTestOk);
        int status = 0;
        UDPCapacityTestGetStatus(h_, &status);
        return status;
    }
    void Delete() {
        ASSERT_EQ(UDPCapacityTestDelete(h_), kTestOk);
        h_ = nullptr;
    }
    // Clocks outlive the tear-down: the server's threads read the current one until they end.
    static constexpr int kFastSpeed = 20;
    QVTest::ScaledClock fast_{kFastSpeed}, faster_{100};
    // For a bound of a minute on the waits of a server gone: their some 42 s are hundreds of
    // wake-ups, and a loaded machine's lateness at each counts tenfold here, twentyfold on fast_
    // (61 s seen under the thread checker there).
    QVTest::ScaledClock tenfold_{10};
    QVTest::ScaledClock realTime_{1};
    TestHandle h_ = nullptr;
};

struct DirectionResult {
    int kbps = 0, qos = -1, packets = 0;
    std::vector<DataTime> times;
    std::vector<uint32_t> targets, achieved, losses;
};

TEST_F(UdpCapacity, WholeTestsBothWaysAndTheirReport) {
    TestHandle report = nullptr;
    ASSERT_EQ(NewCapacityTestReport(&report), kTestOk);
    ReportCapacityTestTarget(report, "capacity target");
    ReportCapacityTestSpecId(report, 42);
    DirectionResult results[2];
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        ASSERT_EQ(Run(direction, 2000, TestlibTest::kFinalMsAtTheLimit), kStatusComplete) << AuditLogContent();
        DirectionResult& r = results[direction];
        int a = 0, b = 0, loss = -1;
        ASSERT_EQ(UDPCapacityTestGetLastResult(h_, &r.kbps, &r.qos, &a, &b), kTestOk);
        EXPECT_EQ(a, -1);
        EXPECT_EQ(b, -1);
        // The server's limit is the capacity on a path without loss.
        EXPECT_NEAR(r.kbps, 3200, 3200 * 0.05);
        EXPECT_GE(r.qos, 0);
        ASSERT_EQ(UDPCapacityTestGetLoss(h_, &loss), kTestOk);
        EXPECT_EQ(loss, 0);
        int count = 0;
        ASSERT_EQ(UDPCapacityTestGetDataTimes(h_, &count, &r.times), kTestOk);
        // 400 packets of 1000 bytes a second for the final stream: one slot per packet downstream, one
        // per millisecond that saw data upstream (the rest empty), so every byte is in a slot and
        // no millisecond has two. How many milliseconds saw data upstream depends on how evenly
        // a busy machine let the packets leave.
        EXPECT_EQ(count, TestlibTest::kFinalPacketsAtTheLimit);
        int withBytes = 0;
        uint64_t bytes = 0;
        int32_t lastMs = -1;
        for (size_t i = 0; i < r.times.size(); ++i) {
            bytes += r.times[i].bytes;
            if (i) {
                EXPECT_GE(r.times[i].ms, r.times[i - 1].ms) << i;
            }
            if (r.times[i].bytes == 0) continue;
            ++withBytes;
            if (direction == kCapDirectionUpstream) {
                EXPECT_GT(r.times[i].ms, lastMs) << i;
            }
            lastMs = r.times[i].ms;
        }
        EXPECT_EQ(bytes, TestlibTest::kFinalPacketsAtTheLimit * 1000u);
        EXPECT_GT(withBytes, direction == kCapDirectionDownstream ? TestlibTest::kFinalPacketsAtTheLimit - 1 : 1);
        int cycles = 0, n = 0;
        ASSERT_EQ(UDPCapacityTestGetTestDetail(h_, &r.targets, &r.achieved, &r.losses, &n), kTestOk);
        ASSERT_EQ(UDPCapacityTestGetTestCount(h_, &cycles), kTestOk);
        EXPECT_EQ(n, cycles);
        // 2, 2.4, 2.88, then the 3.2 Mbit/s limit (found reached: no second pre-test), the final.
        EXPECT_EQ(r.targets, (std::vector<uint32_t>{2000000, 2400000, 2880000, 3200000, 3200000}));
        for (uint32_t l : r.losses) EXPECT_EQ(l, 0u);
        int progress = 0, size = 0;
        UDPCapacityTestGetProgress(h_, &progress);
        UDPCapacityTestGetPacketSize(h_, &size);
        EXPECT_EQ(progress, 100);
        EXPECT_EQ(size, 1000);
        r.packets = count;
        if (direction == kCapDirectionDownstream)
            ReportDownstreamCapacityResults(report, r.kbps, r.qos, -1, -1, count, size, r.times.data(), count);
        else
            ReportUpstreamCapacityResults(report, r.kbps, r.qos, -1, -1, count, size, r.times.data(), count);
        ReportCapacityDetail(report, direction, r.targets.data(), r.achieved.data(), r.losses.data(), n);
        Delete();
    }
    std::string log = AuditLogContent();
    EXPECT_NE(log.find("Server bandwidth limit setting reached (3200000bps)"), std::string::npos);
    EXPECT_NE(log.find("UDP downstream capacity is around "), std::string::npos);
    EXPECT_NE(log.find("UDP upstream capacity is around "), std::string::npos);
    EXPECT_NE(log.find("Results downloaded ok"), std::string::npos);

    fake_.SetReportIds(77, 0);
    int reportId = 0;
    ServerRecord target = NewServerWithDNSName(fake_.HostAndPort().c_str());
    EXPECT_EQ(SendCapacityTestReport(report, target, "session-9", &reportId), 200);
    EXPECT_EQ(reportId, 77);
    auto reports = TestlibTest::ReportsOf(fake_, "capacity");
    ASSERT_EQ(reports.size(), 1u);
    const QVTest::DecodedReport& got = reports[0];
    EXPECT_TRUE(got.lengthMatches);
    using TestlibTest::ReportKey;
    EXPECT_EQ(ReportKey(got, "testto"), "capacity target");
    EXPECT_EQ(ReportKey(got, "testspecid"), "42");
    EXPECT_EQ(ReportKey(got, "sid"), "session-9");
    EXPECT_EQ(ReportKey(got, "capacity.dcapacity"), std::to_string(results[0].kbps * 1000LL));
    EXPECT_EQ(ReportKey(got, "capacity.ucapacity"), std::to_string(results[1].kbps * 1000LL));
    EXPECT_EQ(ReportKey(got, "capacity.dpackets"), std::to_string(TestlibTest::kFinalPacketsAtTheLimit));
    EXPECT_EQ(ReportKey(got, "capacity.upackets"), std::to_string(TestlibTest::kFinalPacketsAtTheLimit));
    EXPECT_EQ(ReportKey(got, "capacity.packetsize"), "1000");
    EXPECT_EQ(ReportKey(got, "capacity.qos"), std::to_string((results[0].qos + 5) / 10));
    for (int direction : {0, 1}) {
        const DirectionResult& r = results[direction];
        std::string side = direction ? "u" : "d";
        EXPECT_EQ(ReportKey(got, "detail." + side + "tg").substr(0, 15), "250000,300000,3");
        auto ms = TestlibTest::SplitDetailList(ReportKey(got, "detail." + side + "ms"));
        auto by = TestlibTest::SplitDetailList(ReportKey(got, "detail." + side + "by"));
        std::vector<std::string> wantMs, wantBy;
        for (const DataTime& t : r.times) {
            if (!t.bytes) continue;
            wantMs.push_back(std::to_string(t.ms));
            wantBy.push_back(std::to_string(t.bytes));
        }
        EXPECT_EQ(ms, wantMs);
        EXPECT_EQ(by, wantBy);
    }
    // Detail sections come in their order: downstream tg, ac, lo, ms, by, then upstream.
    std::vector<std::string> order;
    for (auto& [k, v] : got.keys)
        if (k.rfind("detail.", 0) == 0 && k != "detail.console") order.push_back(k.substr(7));
    std::vector<std::string> want = {"dtg", "dac", "dlo", "dms", "dby", "utg", "uac", "ulo", "ums", "uby"};
    ASSERT_GE(order.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 10), want);
    EXPECT_EQ(ReleaseCapacityTestReport(report), kTestOk);
    EXPECT_EQ(ReleaseCapacityTestReport(report), kInvalidHandle);
}

// A reader held up (a busy machine, a slow disk under the log) changes nothing a stream measures:
// the client dates downstream packets, the server upstream ones, by their arrival. Each stream's
// reader is held for 120 ms of real time (an eighth of the final stream) just before its first
// packet comes, which dated by reading would shorten the stream by as much. The upstream's
// collecting thread is held as the server's ready answer passes, so the relay keeps back no
// data while it waits for the hold.
TEST_F(UdpCapacity, ReadersHeldAtEachStreamsStartMeasureTheSameRate) {
    QVTest::ThreadHolder holder(120);
    struct Case {
        int direction;
        uint16_t holdBefore;
        const char* reader;
    } cases[] = {{kCapDirectionDownstream, kCapStartDownstream, "trv-cap-test"},
                 {kCapDirectionUpstream, kCapUpstreamReady, "trv-cap-up"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reader);
        TestlibTest::HoldingRelay relay(port_, c.holdBefore, c.reader, &holder);
        ASSERT_TRUE(relay.Start());
        fake_.SetVls(CapacityVls(relay.Port()));
        ClearServerCache();
        ASSERT_EQ(Run(c.direction, 2000, TestlibTest::kFinalMsAtTheLimit), kStatusComplete) << AuditLogContent();
        int kbps = 0, qos = 0, a = 0, b = 0;
        ASSERT_EQ(UDPCapacityTestGetLastResult(h_, &kbps, &qos, &a, &b), kTestOk);
        EXPECT_NEAR(kbps, 3200, 3200 * 0.05);
        EXPECT_GE(relay.Holds(), 2);  // the pre-test streams' and the final one's
        EXPECT_EQ(relay.Misses(), 0);
        Delete();
    }
}

// The library's capacity server stopped a few streams into a run, each way: the stream under way
// or the next one gets no answer to any of its tries, and the test ends within a minute of the
// library clock as unreachable (-5), claiming no capacity.
TEST_F(UdpCapacity, AServerStoppedMidRunEndsTheTestUnreachableWithinAMinute) {
    QV::Clock& clock = QV::CurrentClock();
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        if (!server_) {
            ASSERT_EQ(UdpCapServerStart(&server_, 0, 0), kTestOk);
            UdpCapServerGetPort(server_, &port_);
            fake_.SetVls(CapacityVls(port_));
            ClearServerCache();
        }
        ASSERT_EQ(UDPCapacityTestInit(direction, &h_, fake_.HostAndPort().c_str(), 1000, 2000, 0, 0, 1), kTestOk);
        // A server without a rate limit: the search keeps growing until the server goes.
        UdpCapSetLimits(0, 0, 0);
        auto t = FindHandleOf<UdpCapacityTest>(h_, kUdpCapacityMagic);
        ASSERT_TRUE(t);
        ASSERT_EQ(UDPCapacityTestStart(h_, false), kTestOk);
        const int64_t bound = clock.NowSteadyMs() + 120000;
        while (t->cycles.load() < 2 && t->status.load() < kStatusComplete && clock.NowSteadyMs() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(t->cycles.load(), 2) << AuditLogContent();
        ASSERT_EQ(UdpCapServerStop(server_), kTestOk);
        server_ = nullptr;
        const int64_t stopped = clock.NowSteadyMs();
        int status = 0;
        // Twice the minute: a run that goes on past it is stopped, and fails below.
        while (status < kStatusComplete && clock.NowSteadyMs() - stopped < 120000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            UDPCapacityTestGetStatus(h_, &status);
        }
        const int64_t took = clock.NowSteadyMs() - stopped;
        if (status < kStatusComplete) UDPCapacityTestStop(h_);
        EXPECT_EQ(status, kStatusFailed);
        EXPECT_LT(took, 60000) << "ms of the library clock";
        EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kServerUnreachable);
        EXPECT_EQ(UDPCapacityTestGetDataTimes(h_, nullptr, nullptr), kServerUnreachable);
        Delete();
    }
    EXPECT_NE(AuditLogContent().find("Capacity test server not answering"), std::string::npos);
}

// A healthy server, and a relay that loses one whole stream on the way: every try of its request,
// or, for an upload whose ready answer came, every try of its results. The stream heard nothing,
// but the server still answers an information request, so the stream was lost and the server is
// there: the test goes on to a capacity.
TEST_F(UdpCapacity, AStreamLostWholeOnTheWayIsNotAServerGone) {
    QV::SetCurrentClock(&fast_);
    struct Case {
        int direction;
        uint16_t lost;  // the first stream of this request type is lost
    } cases[] = {{kCapDirectionDownstream, kCapStartDownstream},
                 {kCapDirectionUpstream, kCapBeginUpstream},
                 {kCapDirectionUpstream, kCapResultsRequest}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.direction << " losing " << c.lost);
        TestlibTest::LossyRelay relay(port_, 0, 0, 1);
        relay.LoseStream(c.lost, 1);
        ASSERT_TRUE(relay.Start());
        fake_.SetVls(CapacityVls(relay.Port()));
        ClearServerCache();
        OpenAuditLog(1 << 22);
        // The final stream lasts a real second: at 50 real ms, the relay held up for a few of them
        // at the start handed on a burst that read above the limit (3921 kbps, on two busy cores).
        ASSERT_EQ(Run(c.direction, 3200, TestlibTest::FinalMsOfOneRealSecond(kFastSpeed)), kStatusComplete)
            << AuditLogContent();
        int kbps = 0;
        ASSERT_EQ(UDPCapacityTestGetLastResult(h_, &kbps, nullptr, nullptr, nullptr), kTestOk);
        // The lost stream drags the capacity nowhere below the server's limit.
        EXPECT_NEAR(kbps, 3200, 3200 * 0.15);
        // Nor is it taken for a stream that lost everything: no loss is recorded for it, and the
        // next stream steps down a tenth, as after any stream that failed, not by half.
        std::vector<uint32_t> targets, achieved, losses;
        int n = 0;
        ASSERT_EQ(UDPCapacityTestGetTestDetail(h_, &targets, &achieved, &losses, &n), kTestOk);
        ASSERT_GE(n, 2);
        EXPECT_EQ(losses[0], 0u);
        EXPECT_EQ(targets[0], 3200000u);
        EXPECT_EQ(targets[1], 2880000u);
        EXPECT_NE(AuditLogContent().find("The server answers: the stream's datagrams were lost on the way"),
                  std::string::npos);
        Delete();
    }
}

// A path that loses the first five tries of every stream request and every results request
// still carries each stream on its sixth: no stream is taken for lost, nor the server for gone.
// The server takes 32 kbit/s, so the run is two short streams on a clock 20 times fast (at 100
// times a try's wait for its answer is a few real milliseconds, which a busy machine may miss).
TEST_F(UdpCapacity, EachRequestHasSixTries) {
    QV::SetCurrentClock(&fast_);
    UdpCapSetLimits(10000, 0, 4000);
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        TestlibTest::LossyRelay relay(port_, 0, 0, 1);
        for (uint16_t type : {kCapStartDownstream, kCapBeginUpstream, kCapResultsRequest}) relay.LoseFirstTries(type, 5);
        ASSERT_TRUE(relay.Start());
        fake_.SetVls(CapacityVls(relay.Port()));
        ClearServerCache();
        OpenAuditLog(1 << 22);
        ASSERT_EQ(Run(direction, 32), kStatusComplete) << AuditLogContent();
        const std::string log = AuditLogContent();
        EXPECT_EQ(log.find("asking whether the server is still there"), std::string::npos) << log;
        EXPECT_EQ(log.find("Speed test failed to complete"), std::string::npos) << log;
        Delete();
    }
}

// The server gone (everything lost from then on) once its ready answer to the first upload has
// come: no results page comes to any try, nor an answer to the information request after, so the
// test ends unreachable (-5) at that stream, within a minute, and asks for no other stream.
TEST_F(UdpCapacity, AServerGoneBeforeItsResultsEndsTheTestAtThatStream) {
    QV::SetCurrentClock(&tenfold_);
    TestlibTest::LossyRelay relay(port_, 0, 0, 1);
    relay.DieAt(kCapUpstreamReady, 1, true);
    ASSERT_TRUE(relay.Start());
    fake_.SetVls(CapacityVls(relay.Port()));
    ClearServerCache();
    EXPECT_EQ(Run(kCapDirectionUpstream, 2000), kStatusFailed);
    // Within a minute of the server going (the library's waits come to about 42 s).
    ASSERT_GE(relay.DiedAtMs(), 0);
    EXPECT_LT(tenfold_.NowSteadyMs() - relay.DiedAtMs(), 60000) << "ms of the library clock";
    EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kServerUnreachable);
    const std::string log = AuditLogContent();
    const size_t failed = log.find("Failed to downloaded results");
    ASSERT_NE(failed, std::string::npos) << log;
    EXPECT_EQ(log.find("Begin upstream test", failed), std::string::npos) << log;
    EXPECT_NE(log.find("Capacity test server not answering", failed), std::string::npos) << log;
}

// The server gone just as the final stream is asked for (a start at the server's limit makes it
// the second stream): the final stream gets no answer, nor does the information request after,
// and the test ends unreachable (-5) rather than short of a capacity (-7).
TEST_F(UdpCapacity, AServerGoneAtTheFinalStreamEndsTheTestUnreachable) {
    QV::SetCurrentClock(&tenfold_);
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        TestlibTest::LossyRelay relay(port_, 0, 0, 1);
        // The final stream is Run's 1000 ms; the pre-test's are 2000 ms.
        relay.DieAtStreamOf(direction == kCapDirectionDownstream ? kCapStartDownstream : kCapBeginUpstream, 1000);
        ASSERT_TRUE(relay.Start());
        fake_.SetVls(CapacityVls(relay.Port()));
        ClearServerCache();
        OpenAuditLog(1 << 22);
        EXPECT_EQ(Run(direction, 3200), kStatusFailed);
        // Within a minute of the server going (six tries of the stream's start and three of the
        // information request: 42 s of waits).
        ASSERT_GE(relay.DiedAtMs(), 0);
        EXPECT_LT(tenfold_.NowSteadyMs() - relay.DiedAtMs(), 60000) << "ms of the library clock";
        EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kServerUnreachable);
        const std::string log = AuditLogContent();
        const size_t final = log.find("\nFinal test with bandwidth");
        ASSERT_NE(final, std::string::npos) << log;
        EXPECT_NE(log.find("Capacity test server not answering", final), std::string::npos) << log;
        Delete();
    }
}

// Runs through a relay that loses `loss` of the datagrams each way at random: the run's status,
// its capacity in *kbps and the result getter's code in *code; a run that did not complete is
// reported with its seed, the relay's losses and the audit log.
class UdpCapacityLossy : public UdpCapacity {
protected:
    int RunLossy(int direction, double loss, uint32_t seed, int* kbps, int* code = nullptr, int finalMs = 1000) {
        TestlibTest::LossyRelay relay(port_, loss, loss, seed);
        EXPECT_TRUE(relay.Start());
        fake_.SetVls(CapacityVls(relay.Port()));
        ClearServerCache();
        OpenAuditLog(1 << 22);
        const int status = Run(direction, 2000, finalMs);
        *kbps = 0;
        const int result = UDPCapacityTestGetLastResult(h_, kbps, nullptr, nullptr, nullptr);
        if (code) *code = result;
        if (status != kStatusComplete) {
            ADD_FAILURE() << "seed " << seed << ": lost " << relay.LostToServer() << " of "
                          << relay.LostToServer() + relay.PassedToServer() << " to the server, "
                          << relay.LostToClient() << " of " << relay.LostToClient() + relay.PassedToClient()
                          << " to the client\n"
                          << TailOf(AuditLogContent());
        }
        Delete();
        return status;
    }
    static uint32_t Seed() { return std::random_device{}(); }
    // The end of a run's log, where it went wrong.
    static std::string TailOf(const std::string& log) { return log.size() > 20000 ? log.substr(log.size() - 20000) : log; }
};

// A path that loses 2 % of the datagrams each way at random, requests, answers and result pages
// included, is a lossy path and not a server gone: each run ends complete, its capacity about
// what the server lets through less what the path loses, read from a final stream of a real
// second (at 50 real ms a relay held up for a few of them handed on a burst that read above the
// server's limit, 3921 kbps on two busy cores).
TEST_F(UdpCapacityLossy, ALossyPathIsMeasuredNotTakenForAServerGone) {
    QV::SetCurrentClock(&fast_);
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << " run " << run);
            int kbps = 0;
            ASSERT_EQ(RunLossy(direction, 0.02, Seed(), &kbps, nullptr, TestlibTest::FinalMsOfOneRealSecond(kFastSpeed)),
                      kStatusComplete);
            EXPECT_NEAR(kbps, 3200 * 0.98, 3200 * 0.2);
        }
    }
}

// The same 50 times each way (TAMSEL_LOSSY_RUNS sets another count), with 1 to 2 % lost each way:
// no run may end unreachable (-5). Minutes long, so not part of the suite: scripts/capacity-loss-
// stress.sh runs it and prints the counts.
TEST_F(UdpCapacityLossy, DISABLED_ManyRunsOverALossyPath) {
    const char* wanted = std::getenv("TAMSEL_LOSSY_RUNS");
    const int runs = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 50;
    std::mt19937 pick(Seed());
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        int complete = 0, unreachable = 0, other = 0;
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE(testing::Message() << "direction " << direction << " run " << run);
            const double loss = 0.01 + 0.01 * std::uniform_real_distribution<double>(0, 1)(pick);
            int kbps = 0, code = 0;
            const int status = RunLossy(direction, loss, Seed(), &kbps, &code);
            if (status == kStatusComplete) {
                ++complete;
            } else if (code == kServerUnreachable) {
                ++unreachable;
            } else {
                ++other;
            }
        }
        std::printf("lossy path, %s: %d runs, %d complete, %d unreachable (-5), %d other\n",
                    direction == kCapDirectionDownstream ? "downstream" : "upstream", runs, complete, unreachable,
                    other);
        EXPECT_EQ(unreachable, 0);
        EXPECT_EQ(complete, runs);
    }
}

TEST_F(UdpCapacity, Failures) {
    // No configuration: -5, kept by the record whatever another test sets later.
    QVTest::ScriptedResponse unavailable;
    unavailable.status = 503;
    fake_.AddFault("/velora/VeloraServer/vls", 1, unavailable);
    ClearServerCache();
    EXPECT_EQ(Run(kCapDirectionDownstream, 2000), kStatusFailed);
    EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kServerUnreachable);
    SetTestLastError(kDnsFailed);
    EXPECT_EQ(UDPCapacityTestGetDataTimes(h_, nullptr, nullptr), kServerUnreachable);
    Delete();

    // Ticket refused: -11.
    fake_.SetTicket("max");
    EXPECT_EQ(Run(kCapDirectionUpstream, 2000), kStatusFailed);
    EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kServerBusy);
    Delete();
    fake_.SetTicket("ok,0");

    // No capacity server on the port: three information requests unanswered, -5.
    UdpCapServerStop(server_);
    server_ = nullptr;
    fake_.SetVls(CapacityVls(port_));
    ClearServerCache();
    EXPECT_EQ(Run(kCapDirectionDownstream, 2000), kStatusFailed);
    EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kServerUnreachable);
    EXPECT_NE(AuditLogContent().find("Failed to obtain capacity test server info"), std::string::npos);
    Delete();
}

TEST_F(UdpCapacity, AStreamWithoutElapsedTimeGivesNoCapacity) {
    // A server that allows one packet a second: the final stream is a single packet, with no
    // time between first and last to divide by: no rate, no capacity (-7).
    QV::SetCurrentClock(&fast_);
    UdpCapSetLimits(1, 0, 400000);
    EXPECT_EQ(Run(kCapDirectionDownstream, 2000), kStatusFailed);
    EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kNoData);
    std::string log = AuditLogContent();
    EXPECT_NE(log.find("MaxPacketRate (1) reduces MaxBandwidth to 8000 bps"), std::string::npos);
    EXPECT_NE(log.find("1000 bytes (1 packets) received in 0ms"), std::string::npos);
    EXPECT_NE(log.find("Failed to measure line capacity"), std::string::npos);
    // The search starts at the server's limit, never above it: no stream was refused.
    EXPECT_EQ(log.find("server error"), std::string::npos);
}

// A capacity server that answers information requests and refuses every stream (515, 4096), or
// with `answerStreams` false leaves every stream request unanswered.
class RefusingServer {
public:
    explicit RefusingServer(bool answerStreams = true) : answerStreams_(answerStreams) {
        sock_ = NewSocketAndBind(SOCK_DGRAM, 0, 0, true);
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(sock_->fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RefusingServer() {
        stop_ = true;
        thread_.join();
        CloseSocket(sock_);
    }
    int port = 0;
    std::atomic<int> streamRequests{0};

private:
    void Serve() {
        uint8_t b[2000];
        while (!stop_) {
            if (WaitForSocket(sock_->fd, false, 20) != 1) continue;
            uint32_t address = 0;
            int from = 0;
            int n = udp_recvfrom(sock_->fd, b, sizeof b, &address, &from);
            CapHeader h;
            if (n <= 0 || !DecodeCapHeader(b, n, &h)) continue;
            std::vector<uint8_t> reply;
            if (h.type == kCapInfoRequest) {
                reply = EncodeCapInfo(h.token, "0123456789abcdef0123", CapServerLimits{100000000, 400000, 10000});
            } else if (h.type == kCapStartDownstream || h.type == kCapBeginUpstream) {
                ++streamRequests;
                if (answerStreams_) reply = EncodeCapError(h.token, kCapRefused);
            }
            if (!reply.empty()) udp_sendto(sock_->fd, reply.data(), static_cast<int>(reply.size()), address, from);
        }
    }
    const bool answerStreams_;
    SOCK* sock_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A server that answers information requests but no stream request: the first silent stream is
// taken for lost on the way (the server answered the information request after it), the second
// in a row ends the test as unreachable (-5) rather than stepping the rate down stream after
// silent stream.
TEST_F(UdpCapacity, AServerThatAnswersNoStreamEndsTheTestAfterTwoSilentStreams) {
    QV::SetCurrentClock(&faster_);
    RefusingServer ignoring(false);
    fake_.SetVls(CapacityVls(ignoring.port));
    ClearServerCache();
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        EXPECT_EQ(Run(direction, 2000), kStatusFailed);
        EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kServerUnreachable);
        int cycles = 0;
        UDPCapacityTestGetTestCount(h_, &cycles);
        EXPECT_EQ(cycles, 2);
        Delete();
    }
}

TEST_F(UdpCapacity, RefusedStreamsEndInNoCapacity) {
    // Every stream refused: the search lowers the rate stream by stream up to its cycle limit
    // (no stream is asked twice once the server said no), and no capacity comes of it (-7).
    QV::SetCurrentClock(&faster_);
    RefusingServer refusing;
    fake_.SetVls(CapacityVls(refusing.port));
    ClearServerCache();
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        int before = refusing.streamRequests.load();
        size_t const logFrom = AuditLogContent().size();
        ASSERT_EQ(UDPCapacityTestInit(direction, &h_, fake_.HostAndPort().c_str(), 1000, 2000, 0, 0, 0), kTestOk);
        UDPCapacityTestSetLossConfirmation(h_, 1, 0, 500, 0);
        ASSERT_EQ(UDPCapacityTestStart(h_, true), kTestOk);
        int status = 0;
        UDPCapacityTestGetStatus(h_, &status);
        EXPECT_EQ(status, kStatusFailed);
        EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kNoData);
        int cycles = 0;
        UDPCapacityTestGetTestCount(h_, &cycles);
        EXPECT_EQ(cycles, 51);  // 50 search streams and the final one
        // One request per stream, and again only where the refusal came too late (on the fast
        // clock a busy machine can delay it past the wait), which the log names.
        std::string const whole = AuditLogContent();
        std::string const log = whole.substr(std::min(logFrom, whole.size()));
        int retries = 0;
        for (const char* retry : {"no response from server. Retrying", "no response [retries=Retrying"}) {
            for (size_t at = log.find(retry); at != std::string::npos; at = log.find(retry, at + 1)) ++retries;
        }
        EXPECT_EQ(refusing.streamRequests.load() - before, cycles + retries);
        Delete();
    }
    std::string log = AuditLogContent();
    EXPECT_NE(log.find("server error: 1000, 4096"), std::string::npos);
    EXPECT_NE(log.find("Cannot measure bandwidth - the server does not support testing this fast"), std::string::npos);
    EXPECT_NE(log.find("Capacity Pre-test iteration limit reached"), std::string::npos);
    EXPECT_NE(log.find("Failed to measure line capacity"), std::string::npos);
}

TEST_F(UdpCapacity, BusyBadHandleSettersAndStop) {
    TestHandle second = nullptr;
    EXPECT_EQ(UDPCapacityTestInit(0, &h_, fake_.HostAndPort().c_str(), 1501, 100, 0, 0, 0), kBadParameter);
    EXPECT_EQ(UDPCapacityTestInit(0, &h_, "", 0, 100, 0, 0, 0), kServerUnreachable);
    EXPECT_EQ(UDPCapacityTest("", 0, 100, 0, 0, 0), kServerUnreachable);
    EXPECT_NE(AuditLogContent().find(std::string(GetTestErrorString(kServerUnreachable)) + "\n"), std::string::npos);
    ASSERT_EQ(UDPCapacityTestInit(0, &h_, fake_.HostAndPort().c_str(), 0, 2000, 0, 0, 0), kTestOk);
    EXPECT_EQ(UDPCapacityTestInit(1, &second, fake_.HostAndPort().c_str(), 0, 2000, 0, 0, 0), kTestBusy);
    EXPECT_EQ(second, nullptr);
    int status = -1;
    EXPECT_EQ(UDPCapacityTestGetStatus(nullptr, &status), kInvalidHandle);
    EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kTestBusy);

    auto t = FindHandleOf<UdpCapacityTest>(h_, kUdpCapacityMagic);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->packetSize.load(), 300);
    UDPCapacityTestSetFinalTestMs(h_, 500);
    EXPECT_EQ(t->finalMs.load(), 4000);
    UDPCapacityTestSetFinalTestMs(h_, 501);
    EXPECT_EQ(t->finalMs.load(), 501);
    UDPCapacityTestSetFinalTestMs(h_, 30000);
    EXPECT_EQ(t->finalMs.load(), 501);
    // A significant loss below the no-loss threshold is raised to it; 0 keeps a value.
    UDPCapacityTestSetLossConfirmation(h_, 0, 0, 100, 300);
    EXPECT_EQ(t->significantLossX100.load(), 300);
    EXPECT_EQ(t->confirmations.load(), 2);
    EXPECT_EQ(t->delayAfterLossMs.load(), 1000);
    UDPCapacityTestSetOverrunPercent(h_, -1);
    EXPECT_EQ(t->overrunPercent.load(), 25);

    // Stopped while streaming: status 9, -10, no thread left.
    ASSERT_EQ(UDPCapacityTestStart(h_, false), kTestOk);
    for (int i = 0; i < 400 && t->cycles.load() == 0 && t->pps.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(UDPCapacityTestStop(h_), kTestOk);
    UDPCapacityTestGetStatus(h_, &status);
    EXPECT_EQ(status, kStatusTerminated);
    EXPECT_EQ(UDPCapacityTestGetLastResult(h_, nullptr, nullptr, nullptr, nullptr), kNoData);
    Delete();
    EXPECT_EQ(UDPCapacityTestGetStatus(second, &status), kInvalidHandle);
    // The slot is free again (the threads are counted when the server stops, at tear-down).
    ASSERT_EQ(UDPCapacityTestInit(1, &h_, fake_.HostAndPort().c_str(), 0, 2000, 0, 0, 0), kTestOk);
}

// A stop ends the test within a second wherever it waits before its streams: the configuration
// fetch the controller never answers (a minute otherwise), the start ticket's request likewise,
// and the server's information that a silent port never gives (three tries of 4 s otherwise).
// On real time, where those waits are longest.
TEST_F(UdpCapacity, AStopEndsTheTestWithinASecondBeforeItsStreams) {
    QV::SetCurrentClock(&realTime_);
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), size), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&a), &size), 0);
    struct Case {
        const char* what;
        const char* heldPath;  // the controller holds this request's reply ("": none)
        const char* mark;      // the log line once the test waits
    } const cases[] = {
        {"configuration never answered", "/velora/VeloraServer/vls", "Getting Configuration of server"},
        {"ticket never answered", "/velora/VeloraServer/ticket/ra", "Starting capacity test to port"},
        {"server information never given", "", "Requesting capacity test server info from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.SetVls(CapacityVls(ntohs(a.sin_port)));
        ClearServerCache();
        OpenAuditLog(1 << 22);
        if (*c.heldPath) {
            QVTest::ScriptedResponse held;
            held.stallBeforeReply = true;
            fake_.AddFault(c.heldPath, 1, held);
        }
        ASSERT_EQ(UDPCapacityTestInit(0, &h_, fake_.HostAndPort().c_str(), 0, 2000, 0, 0, 0), kTestOk);
        auto t = FindHandleOf<UdpCapacityTest>(h_, kUdpCapacityMagic);
        ASSERT_TRUE(t);
        ASSERT_EQ(UDPCapacityTestStart(h_, false), kTestOk);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (AuditLogContent().find(c.mark) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_NE(AuditLogContent().find(c.mark), std::string::npos) << AuditLogContent();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(t->running.load(), 1) << AuditLogContent();
        const auto asked = std::chrono::steady_clock::now();
        std::thread stopper([this] { UDPCapacityTestStop(h_); });
        while (t->running.load() && std::chrono::steady_clock::now() - asked < std::chrono::seconds(90))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
        stopper.join();
        EXPECT_LT(took, 1000) << AuditLogContent();
        int status = 0;
        UDPCapacityTestGetStatus(h_, &status);
        EXPECT_EQ(status, kStatusTerminated) << AuditLogContent();
        Delete();
        fake_.Release();
    }
    close(silent);
}

// A library clock whose sleeps pass at once, their length added; the first one asks `test` to
// stop when `stopOnFirst` is set, as a stop landing while a pause has begun.
class StopDuringSleepClock final : public QV::Clock {
public:
    StopDuringSleepClock(UdpCapacityTest* test, bool stopOnFirst) : test_(test), stopOnFirst_(stopOnFirst) {}
    int64_t NowSteadyMs() override { return now_.load(); }
    int64_t NowWallMs() override { return now_.load(); }
    void SleepMs(int64_t ms) override {
        now_ += ms;
        if (stopOnFirst_ && ++sleeps_ == 1) test_->stop = 1;
    }

private:
    UdpCapacityTest* test_;
    const bool stopOnFirst_;
    int sleeps_ = 0;
    std::atomic<int64_t> now_{0};
};

// The pauses between tries (4 s between the server's information requests when there was nothing
// to send on, 1 s before and between results pages) run their whole length, and a stop that
// lands in one ends it within one stop check of 100 ms.
TEST(UdpCapacityPause, AStopEndsAPauseWithinOneStopCheck) {
    for (int pauseMs : {4000, 1000}) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(testing::Message() << pauseMs << " ms" << (stop ? ", stopped" : ""));
            UdpCapacityTest test;
            StopDuringSleepClock clock(&test, stop);
            QVTest::ScopedClock installed(clock);
            const uint32_t start = GetMsTicks();
            CapPause(test, pauseMs);
            if (stop)
                EXPECT_LE(TicksSince(start), 100u);
            else
                EXPECT_EQ(TicksSince(start), static_cast<uint32_t>(pauseMs));
        }
    }
}

TEST_F(UdpCapacity, RepliesTakenAndDropped) {
    UdpCapacityTest t;
    for (int i = 0; i < 8; ++i) t.token.bytes[i] = static_cast<uint8_t>(0x10 + i);
    CapToken other = t.token;
    other.bytes[7] ^= 1;
    CapServerLimits limits{1000000, 50000, 300};
    auto take = [&](const std::vector<uint8_t>& p) {
        return CapTestTakeResponse(&t, p.data(), static_cast<int>(p.size()), 0);
    };
    // An information reply for another token is not taken.
    EXPECT_EQ(take(EncodeCapInfo(other, "0123456789abcdef0123", limits)), 0);
    EXPECT_FALSE(t.haveInfo);
    EXPECT_EQ(take(EncodeCapInfo(t.token, "0123456789abcdef0123", limits)), kCapInfo);
    EXPECT_TRUE(t.haveInfo);
    EXPECT_EQ(t.info.limits.maxBytesPerSec, 50000u);
    EXPECT_EQ(memcmp(t.info.serverId, "0123456789abcdef0123", 20), 0);

    EXPECT_EQ(take(EncodeCapError(t.token, kCapRefused)), kCapError);
    EXPECT_TRUE(t.serverRefused);
    EXPECT_EQ(t.serverError, kCapRefused);

    // Results pages: entries land at first index + i inside the stream only; the loss is kept
    // within 0..10000; a page with a negative first index is not read at all.
    t.streamTimes.assign(10, DataTime{0, 0});
    CapResultsPage page;
    page.elapsedMs = 1234;
    page.bytes = 5000;
    page.loss = 12000;
    page.pages = 2;
    page.firstIndex = 8;
    page.entries = {{5, 100}, {6, 200}, {7, 300}};
    EXPECT_EQ(take(EncodeCapResultsPage(t.token, page)), kCapResultsPage);
    EXPECT_EQ(t.lossX100, 10000);
    EXPECT_EQ(t.pages, 2u);
    EXPECT_EQ(t.elapsedMs, 1234u);
    EXPECT_EQ(t.bytesReceived, 5000u);
    EXPECT_EQ(t.streamTimes[8].bytes, 100u);
    EXPECT_EQ(t.streamTimes[9].bytes, 200u);
    page.firstIndex = -1;
    page.loss = 5;
    EXPECT_EQ(take(EncodeCapResultsPage(t.token, page)), 0);
    EXPECT_EQ(t.lossX100, 10000);
    // A page claiming more entries than it carries reads only those it holds.
    std::vector<uint8_t> shortPage = EncodeCapResultsPage(t.token, CapResultsPage{100, 100, 0, 0, 1, 0, {{1, 2}}});
    shortPage[kCapHeaderLength + 8 + 8 + 2 + 2 + 3] = 100;  // the entry count's low byte
    EXPECT_EQ(take(shortPage), kCapResultsPage);
    EXPECT_EQ(t.streamTimes[0].bytes, 2u);

    EXPECT_EQ(take(EncodeCapUpstreamReady(t.token, 0x1122334455667788ull)), kCapUpstreamReady);
    EXPECT_EQ(t.uploadId, 0x1122334455667788ull);
    EXPECT_EQ(take(EncodeCapDownstreamData(t.token, 3, 300)), kCapDownstreamData);
    EXPECT_EQ(t.packetIndex, 3u);
    EXPECT_EQ(take({0x02}), 0);
}

TEST_F(UdpCapacity, StreamPlans) {
    struct Case {
        int64_t rate;
        int size, ms;
        uint32_t maxPerTest;
        bool ok;
        uint32_t pps, total;
        int streamMs, maxStreamMs;
    } cases[] = {
        {500000, 1000, 2000, 100000000, true, 500, 1000, 2000, 2500},
        {0, 1000, 2000, 100000000, false, 0, 0, 0, 0},      // no rate: no stream
        {999, 1000, 2000, 100000000, false, 0, 0, 0, 0},    // below a packet a second
        {500000, 1000, 2000, 400000, true, 500, 400, 800, 1000},  // shortened to the bytes per test
        {500000, 1000, 2000, 999, false, 0, 0, 0, 0},       // not one packet within the server's bytes
    };
    auto record = [](int size, uint32_t maxPerTest) {
        auto t = std::make_unique<UdpCapacityTest>();
        t->packetSize = size;
        t->overrunPercent = 25;
        t->info.limits.maxBytesPerTest = maxPerTest;
        return t;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " max " << c.maxPerTest);
        auto t = record(c.size, c.maxPerTest);
        ASSERT_EQ(CapTestSetTotalPackets(t.get(), c.rate, c.ms), c.ok);
        if (!c.ok) {
            // A stream that cannot be made leaves the last one's figures alone.
            EXPECT_EQ(t->totalPackets, 0u);
            continue;
        }
        EXPECT_EQ(static_cast<uint32_t>(t->pps.load()), c.pps);
        EXPECT_EQ(t->totalPackets, c.total);
        EXPECT_EQ(t->streamMs, c.streamMs);
        EXPECT_EQ(t->maxStreamMs, c.maxStreamMs);
    }
    // A huge rate stays inside 32 bits of packets and never asks more than the server's bytes.
    auto t = record(1000, 0xFFFFFFFF);
    ASSERT_TRUE(CapTestSetTotalPackets(t.get(), int64_t{1} << 40, 2000));
    EXPECT_LE(static_cast<uint64_t>(t->totalPackets) * 1000, 0xFFFFFFFFull);
}

// Over a rate-limited router: agent - router - target, the capacity server and the fake
// controller on the target, a token bucket on the router's egress towards the receiver.
class UdpCapacityShaped : public TestlibTest::LibraryFixture {
protected:
    static constexpr int kRateKbit = 20000;
    static constexpr int kPacket = 1000;
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint(nullptr);
        ASSERT_TRUE(QVTest::BuildLine(lab_, 1, &line_)) << lab_.Error();
        bool started = false;
        UdpCapSetLimits(0, 0, 0);
        ASSERT_TRUE(lab_.InNamespace(line_.target, [&] {
            started = fake_.Start(line_.targetAddress) && UdpCapServerStart(&server_, 0, 0) == kTestOk;
        }));
        ASSERT_TRUE(started);
        int port = 0;
        UdpCapServerGetPort(server_, &port);
        std::string vls = CapacityVls(port);
        fake_.SetVls(vls.replace(vls.find("127.0.0.1"), 9, line_.agentAddress));
        ClearServerCache();
    }
    void TearDown() override {
        UdpCapServerStop(server_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        ClearServerCache();
        QV::SetCurrentClock(nullptr);
    }
    // A short whole test from the agent, started near the link rate: the capacity in kbit/s.
    int Measure(int direction, int startKbps = kRateKbit * 95 / 100, int confirmations = 1, int significantX100 = 500) {
        int kbps = -1;
        lab_.InNamespace(line_.agent, [&] {
            TestHandle h = nullptr;
            if (UDPCapacityTestInit(direction, &h, fake_.HostAndPort().c_str(), kPacket, startKbps, 0, 0, 1) != kTestOk)
                return;
            UDPCapacityTestSetLossConfirmation(h, confirmations, 500, significantX100, 0);
            UDPCapacityTestSetFinalTestMs(h, 1000);
            UDPCapacityTestStart(h, true);
            UDPCapacityTestGetLastResult(h, &kbps, nullptr, nullptr, nullptr);
            UDPCapacityTestDelete(h);
        });
        return kbps;
    }
    // Outlives the tear-down: the server's threads read the current clock until they end.
    QVTest::ScaledClock fourfold_{4};
    QVTest::NetLab lab_;
    QVTest::LabLine line_;
    QVTest::FakeTestController fake_;
    TestHandle server_ = nullptr;
};

TEST_F(UdpCapacityShaped, CapacityIsTheLinksPayloadRate) {
    // Each datagram costs its payload plus UDP, IP and Ethernet headers (42 bytes) in the bucket.
    const double payload = kRateKbit * static_cast<double>(kPacket) / (kPacket + 42);
    const int router = line_.routers[0];
    // A short queue (50 ms): a stream 20 % over the rate loses packets within its 2 s rather
    // than queueing them, so the search ends in two streams.
    auto shape = [&](const char* dev) {
        return lab_.Run(router, {"tc", "qdisc", "replace", "dev", dev, "root", "tbf", "rate",
                                 std::to_string(kRateKbit) + "kbit", "burst", "16kb", "latency", "50ms"});
    };
    ASSERT_EQ(shape("left"), 0);
    int const down = TestlibTest::BestOfUpToThreeRuns(payload, payload * 0.05,
                                                      [&] { return Measure(kCapDirectionDownstream); });
    EXPECT_NEAR(down, payload, payload * 0.05) << AuditLogContent();
    ASSERT_EQ(lab_.Run(router, {"tc", "qdisc", "del", "dev", "left", "root"}), 0);
    ASSERT_EQ(shape("right"), 0);
    int const up = TestlibTest::BestOfUpToThreeRuns(payload, payload * 0.05,
                                                    [&] { return Measure(kCapDirectionUpstream); });
    EXPECT_NEAR(up, payload, payload * 0.05) << AuditLogContent();
}

TEST_F(UdpCapacityShaped, ASteadilyLossyLinkIsMeasuredByWhatItCarries) {
    // 1 % of the data packets lost at random before the token bucket, at any rate, and no loss
    // tolerated: no rate is loss-free. The capacity is still what the bucket lets through, from a
    // start well below it, with both pre-tests of the test searching. The library clock runs four
    // times fast, so every rate it knows is a quarter of the real one.
    constexpr int kScale = 4;
    const double payload = kRateKbit * static_cast<double>(kPacket) / (kPacket + 42) / kScale;
    const int router = line_.routers[0];
    ASSERT_EQ(lab_.Run(router, {"tc", "qdisc", "replace", "dev", "left", "root", "tbf", "rate",
                                std::to_string(kRateKbit) + "kbit", "burst", "16kb", "latency", "100ms"}),
              0);
    ASSERT_TRUE(lab_.DropRandom(router, "FORWARD", 0.01,
                                {"-p", "udp", "-m", "length", "--length", std::to_string(kPacket + 28)}))
        << lab_.Error();
    QV::SetCurrentClock(&fourfold_);
    int const down = TestlibTest::BestOfUpToThreeRuns(
        payload, payload * 0.05, [&] { return Measure(kCapDirectionDownstream, kRateKbit * 6 / 10 / kScale, 2, 0); });
    EXPECT_NEAR(down, payload, payload * 0.05) << AuditLogContent();
    EXPECT_EQ(AuditLogContent().find("iteration limit"), std::string::npos);
}

// The packets an iptables rule dropped, from its counter.
long long DroppedByRule(QVTest::NetLab& lab, int ns, const std::string& chain) {
    std::string out;
    if (lab.Run(ns, {"iptables", "-w", "-nvxL", chain}, &out) != 0) return -1;
    size_t at = out.find("DROP");
    if (at == std::string::npos) return -1;
    size_t line = out.rfind('\n', at);
    return std::atoll(out.c_str() + (line == std::string::npos ? 0 : line + 1));
}

TEST_F(UdpCapacityShaped, LossIsTheRuleCountersLoss) {
    // One stream each way of 1000 packets through a router that drops every 10th data packet.
    const int router = line_.routers[0];
    for (int direction : {kCapDirectionDownstream, kCapDirectionUpstream}) {
        SCOPED_TRACE(testing::Message() << "direction " << direction);
        ASSERT_TRUE(lab_.DropEveryNth(router, "FORWARD", 10,
                                      {"-p", "udp", "-m", "length", "--length", std::to_string(kPacket + 28)}))
            << lab_.Error();
        CapStreamOutcome o;
        uint32_t total = 0;
        lab_.InNamespace(line_.agent, [&] {
            TestHandle h = nullptr;
            if (UDPCapacityTestInit(direction, &h, fake_.HostAndPort().c_str(), kPacket, 1000, 0, 0, 1) != kTestOk)
                return;
            auto t = FindHandleOf<UdpCapacityTest>(h, kUdpCapacityMagic);
            if (UDPCapTestConnect(t.get()) == kTestOk) {
                o = CapTestRequestStream(t.get(), 500 * kPacket, 2000, true);
                total = t->totalPackets;
            }
            UDPCapacityTestDelete(h);
        });
        ASSERT_TRUE(o.valid) << AuditLogContent();
        ASSERT_EQ(total, 1000u);
        long long dropped = DroppedByRule(lab_, router, "FORWARD");
        ASSERT_EQ(dropped, 100);
        EXPECT_EQ(o.lossX100, dropped * 10000 / total);
        ASSERT_TRUE(lab_.FlushRules(router));
    }
}

}  // namespace

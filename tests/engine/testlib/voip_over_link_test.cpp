// test-label: threads
// VoIP calls over the network lab's delay line: the agent in one namespace, the fake test
// controller, the SIP responder and both VoIP servers in another, 20 ms each way between them
// with seeded jitter and loss. The line records each packet's delay and fate, so the call's
// figures are checked against what really happened to its packets: loss and its detail against
// the drops, worst-window loss against their sliding maximum, jitter against the recorded
// delays, the score against the formula over those, SIP times against the round trips.
// Packets run in real time (a scaled clock would stretch their transits); calls are 2 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "support/net_lab.h"
#include "support/temp_dir.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/library_threads.h"
#include "testlib/server_record.h"
#include "testlib/sip_server.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"
#include "testlib/voip_datagrams.h"
#include "testlib/voip_results.h"
#include "testlib/voip_server.h"
#include "testlib/voip_test.h"

using namespace Trevanta;

namespace {

constexpr const char* kAgentAddress = "198.18.100.1";
constexpr const char* kServerAddress = "198.18.100.2";
constexpr int kDelayMs = 20;
constexpr int kBytesPerPacket = 160;  // no other datagram of the call has this size
constexpr int kSeconds = 2;
constexpr int kRate = 50;
constexpr int kWindow = 10;
constexpr int kIpUdpHeaders = 28;

struct LinkCase {
    const char* name;
    int jitterMs;
    double loss;
    int seed;
};

// One voice packet of one direction as the line recorded it, in the order it was sent.
struct Passage {
    bool lost = false;
    double delayMs = 0;
};

// The voice packets of direction `dir` (0 agent to server, 1 back): the record's lines of that
// size, in the order the line read them.
std::vector<Passage> VoicePackets(const std::string& path, int dir, size_t bytes) {
    std::vector<std::pair<long long, Passage>> found;
    std::ifstream in(path);
    long long index, size, delayUs;
    int d;
    std::string fate;
    while (in >> index >> d >> size >> delayUs >> fate) {
        if (d != dir || static_cast<size_t>(size) != bytes) continue;
        found.push_back({index, {fate == "lost", delayUs / 1000.0}});
    }
    std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<Passage> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// The figures a direction should show, from the record alone.
struct Expected {
    int drops = 0;
    std::vector<int> lossDetail;
    int worstWindow = 0;
    double jitterMs = 0;  // mean deviation from the mean delay
};

Expected FromRecord(const std::vector<Passage>& packets, int window) {
    Expected e;
    double sum = 0;
    int delivered = 0;
    for (const Passage& p : packets) {
        e.lossDetail.push_back(p.lost ? 1 : 0);
        e.drops += p.lost;
        if (!p.lost) sum += p.delayMs, ++delivered;
    }
    int n = static_cast<int>(packets.size());
    int span = std::min(window, n);
    for (int i = 0; i + span <= n; ++i) {
        int missing = 0;
        for (int j = i; j < i + span; ++j) missing += e.lossDetail[static_cast<size_t>(j)];
        e.worstWindow = std::max(e.worstWindow, missing);
    }
    double mean = delivered ? sum / delivered : 0;
    double deviation = 0;
    for (const Passage& p : packets)
        if (!p.lost) deviation += std::fabs(p.delayMs - mean);
    e.jitterMs = delivered ? deviation / delivered : 0;
    return e;
}

class VoipOverLink : public TestlibTest::LibraryFixture, public testing::WithParamInterface<LinkCase> {
protected:
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        SetLocalEndpoint(nullptr);
        agent_ = lab_.AddNamespace();
        server_ = lab_.AddNamespace();
        ASSERT_GE(server_, 0) << lab_.Error();
        const LinkCase& c = GetParam();
        record_ = dir_.Path() + "/record";
        line_ = lab_.StartDelayLine(DELAY_LINE_PROGRAM, agent_, kAgentAddress, server_, kServerAddress,
                                    {"--delay-ms", std::to_string(kDelayMs), "--jitter-ms", std::to_string(c.jitterMs),
                                     "--loss", std::to_string(c.loss), "--seed", std::to_string(c.seed), "--record",
                                     record_});
        ASSERT_GT(line_, 0) << lab_.Error();
        // Servers made on a thread inside the server's namespace listen there, and so do the
        // threads they start.
        bool started = false;
        ASSERT_TRUE(lab_.InNamespace(server_, [&] {
            started = fake_.Start(kServerAddress);
            sip_ = SIPServerStart(0);
            up_ = VoIPServerStart(true, 0);
            down_ = VoIPServerStart(false, 0);
        }));
        ASSERT_TRUE(started && sip_ && up_ && down_);
        fake_.SetVls(std::string("vls.version=8.0\nvls.clientip=") + kAgentAddress +
                     "\nvls.plugins=speed,voip\nvoip.uploadport=" + std::to_string(VoipServerPort(*up_)) +
                     "\nvoip.port=" + std::to_string(VoipServerPort(*down_)) +
                     "\nvoip.sipport=" + std::to_string(SipServerPort(*sip_)) + "\n");
        ClearServerCache();
        record_server_ = NewServerWithDNSName(fake_.HostAndPort().c_str());
    }
    void TearDown() override {
        VoIPServerStop(up_);
        VoIPServerStop(down_);
        SIPServerStop(sip_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        fake_.Stop();
    }

    QVTest::NetLab lab_;
    QVTest::TempDir dir_;
    int agent_ = -1, server_ = -1;
    pid_t line_ = -1;
    std::string record_;
    QVTest::FakeTestController fake_;
    ServerRecord record_server_;
    std::shared_ptr<SipServer> sip_;
    std::shared_ptr<VoipServer> up_, down_;
};

TEST_P(VoipOverLink, FiguresMatchTheLinesRecord) {
    const LinkCase& c = GetParam();
    auto t = CreateVOIPTest("link", record_server_, &record_server_, kBytesPerPacket, kSeconds, kRate, 1000, 1, 46,
                            true, true, true, 3, kWindow);
    ASSERT_TRUE(t);
    ASSERT_TRUE(lab_.InNamespace(agent_, [&] { RunVoIPTest(t.get()); }));
    lab_.Stop(line_);  // flushes the record
    ASSERT_EQ(t->status.load(), kStatusComplete) << "error " << t->lastError.load();

    std::vector<uint8_t> payload(kVoipMaxDatagram);
    size_t upBytes = WriteVoipUpPacket(0, 0, kBytesPerPacket, payload.data()).size() + kIpUdpHeaders;
    size_t downBytes = WriteVoipDownPacket(0, 0, 0, kBytesPerPacket, payload.data()).size() + kIpUdpHeaders;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    struct Side {
        const char* name;
        const VoipDirectionResult& result;
        std::vector<Passage> packets;
    } sides[] = {{"up", t->up, VoicePackets(record_, 0, upBytes)},
                 {"down", t->down, VoicePackets(record_, 1, downBytes)}};
    double expectedMos = 5;
    for (const Side& s : sides) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.packets.size(), static_cast<size_t>(t->packets));
        ASSERT_TRUE(s.result.analysed);
        Expected e = FromRecord(s.packets, kWindow);
        EXPECT_EQ(s.result.loss, e.drops * 10000 / t->packets);
        std::vector<int> detail(static_cast<size_t>(t->packets));
        ASSERT_EQ(GetLossDetail(s.result, detail.data(), 0, t->packets), 0);
        EXPECT_EQ(detail, e.lossDetail);
        EXPECT_EQ(s.result.windowLoss, e.worstWindow);
        EXPECT_NEAR(s.result.meanJitter / 10.0, e.jitterMs, 1.0);
        EXPECT_EQ(s.result.order, 10000);  // the line never reorders here
        expectedMos = std::min(expectedMos, getMOSScore(e.jitterMs, e.drops * 100.0 / t->packets));
        if (c.loss == 0) EXPECT_EQ(e.drops, 0);
    }
    // The score is kept in tenths, cut down: within one tenth of the formula's.
    EXPECT_NEAR(t->mosX10, std::floor(expectedMos * 10), 1) << expectedMos;

    // The connect round trips: one each way.
    EXPECT_EQ(t->rtt.samples, 3);
    EXPECT_GE(t->rtt.min, 2 * (kDelayMs - c.jitterMs) - 1);
    if (c.jitterMs == 0 && c.loss == 0) EXPECT_LE(t->rtt.max, 2 * kDelayMs + 15);
    // REGISTER, INVITE and BYE each take a challenge and an answer: two round trips, each leg
    // within the line's jitter of its delay; on a clean line a few ms more at most.
    for (int ms : {t->registerMs, t->inviteMs, t->byeMs}) {
        SCOPED_TRACE(std::to_string(t->registerMs) + " " + std::to_string(t->inviteMs) + " " + std::to_string(t->byeMs));
        EXPECT_GE(ms, 4 * (kDelayMs - c.jitterMs) - 1);
        if (c.jitterMs == 0 && c.loss == 0) EXPECT_LE(ms, 4 * kDelayMs + 15);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, VoipOverLink,
                         testing::Values(LinkCase{"clean", 0, 0, 1}, LinkCase{"lossy", 0, 0.05, 7},
                                         LinkCase{"jittered", 4, 0.03, 11}),
                         [](const testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

}  // namespace

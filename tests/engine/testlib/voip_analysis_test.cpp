// VoIP analysis: order, worst-window loss, transit, jitter (clock offsets included), discards,
// the score, the detail getters, the signed figures, the report body and the datagrams' bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "testlib/report_fields.h"
#include "testlib/voip_datagrams.h"
#include "testlib/voip_report.h"
#include "testlib/voip_results.h"

using namespace Trevanta;

namespace {

// Short form for the tables below, marking a packet that did not arrive.
constexpr int32_t X = kVoipNoPacket;

// For streams whose times are written out by hand. Both lists need the same length, as an index
// names the same packet in each.
VoipDirectionResult Direction(const std::vector<uint32_t>& sent, const std::vector<int32_t>& received) {
    VoipDirectionResult r;
    r.sent = sent;
    r.received = received;
    return r;
}

// 20 ms apart, transits alternating base - 4 and base + 4 ms (base above -196: the receiver's
// times start at 0 too), `missing` indexes lost.
VoipDirectionResult Alternating(int n, int base, const std::vector<int>& missing = {}) {
    // With base 40 the packets leave at 200 and 220 and arrive at 236 and 264, giving transits of
    // 36 and 44. The lost ones are marked last and keep their send times.
    VoipDirectionResult r;
    for (int i = 0; i < n; ++i) {
        r.sent.push_back(static_cast<uint32_t>(i * 20 + 200));
        r.received.push_back(i * 20 + 200 + base + (i % 2 ? 4 : -4));
    }
    for (int i : missing) r.received[i] = X;
    return r;
}

TEST(VoipAnalysis, OrderMetric) {
    // The result is in hundredths of a percent. In the third row the arrival at 10 lies behind the
    // highest so far, 20, so 3 of 4 are in order: 7500. In the fourth, 50 comes first and only
    // that packet counts: 2500.
    struct Case {
        std::vector<int32_t> received;
        int order;
    } cases[] = {
        {{0, 20, 40, 60}, 10000},
        {{0, X, 40, X}, 10000},   // missing packets are not out of order
        {{0, 20, 10, 30}, 7500},  // one packet behind an earlier arrival
        {{50, 10, 20, 30}, 2500}, // a late first packet puts the rest behind it
        {{}, 10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPktOrderMetric(c.received.data(), static_cast<int>(c.received.size())), c.order);
}

TEST(VoipAnalysis, WorstWindowIsTheSlidingMaximum) {
    struct Case {
        std::vector<int> missing;
        // In the third row the losses are four indexes apart and the window covers four packets,
        // so no window holds two of them.
        int n, window, worst;
    } cases[] = {
        {{8}, 10, 3, 1},             // a loss near the end still counts
        {{2, 3, 4}, 10, 3, 3},
        {{1, 5, 9}, 10, 4, 1},
        {{0, 1}, 5, 100, 2},         // shorter than the window: the whole stream
        {{0, 1}, 5, 0, 0},           // no window, no division
        {{}, 10, 3, 0},
    };
    for (const Case& c : cases) {
        // Any value other than the marker counts as received, so 1 will do for every packet.
        std::vector<int32_t> received(static_cast<size_t>(c.n), 1);
        for (int i : c.missing) received[static_cast<size_t>(i)] = X;
        EXPECT_EQ(WorstWindowLoss(received.data(), c.n, c.window), c.worst) << c.n << "/" << c.window;
    }
}

// The same link seen with any clock offset between the ends gives the same jitter; the delay
// moves by the offset and prints signed.
TEST(VoipAnalysis, JitterIsTheDeviationFromTheSignedMeanTransit) {
    // Base 2 gives transits of -2 and 6, on both sides of zero. Taken without their sign they
    // would have a mean of 4 and a jitter of 2 ms instead of 4.
    for (int base : {40, -100, 2}) {
        VoipDirectionResult r = Alternating(100, base);
        ProcessVoipResults(&r, "Upstream", 100, 10, 1000);
        // Jitter and delay are in tenths of a millisecond: every packet is 4 ms off the mean,
        // hence 40.
        EXPECT_EQ(r.meanJitter, 40) << base;
        EXPECT_EQ(r.maxJitter, 40) << base;
        EXPECT_EQ(r.meanDelay, base * 10) << base;
        EXPECT_EQ(r.loss, 0);
        EXPECT_EQ(r.order, 10000);
        EXPECT_EQ(r.discards, 0);
    }
}

TEST(VoipAnalysis, LossDiscardsAndWindow) {
    // Two even and two odd indexes are lost, so the mean transit stays exactly 40 and the received
    // packets stay 4 ms off it.
    VoipDirectionResult r = Alternating(100, 40, {10, 11, 12, 13});
    ProcessVoipResults(&r, "Downstream", 100, 20, 3);  // 4 ms off the mean is beyond 3 ms
    EXPECT_EQ(r.loss, 400);
    EXPECT_EQ(r.windowLoss, 4);
    // All 96 received packets are discarded, and the share is taken of the 100 sent, not of the
    // 96. Lost packets are not counted here again.
    EXPECT_EQ(r.discards, 9600);
    int jitter[3], loss[3];
    ASSERT_EQ(GetJitterDetail(r, jitter, 98, 3), 0);
    // Index 98 is even, so its transit is 4 ms below the mean; 99 is odd and above it. The detail
    // keeps the sign that the mean jitter drops.
    EXPECT_EQ(jitter[0], -40);
    EXPECT_EQ(jitter[1], 40);
    EXPECT_EQ(jitter[2], 0);  // past the end
    ASSERT_EQ(GetLossDetail(r, loss, 13, 2), 0);
    EXPECT_EQ(loss[0], 1);
    EXPECT_EQ(loss[1], 0);
    ASSERT_EQ(GetLossDetail(r, loss, 99, 2), 0);
    // Past the end the loss list gives -1, because 0 already means received. The jitter list gives
    // 0 there.
    EXPECT_EQ(loss[1], -1);
    EXPECT_EQ(GetLossDetail(r, loss, 100, 1), -7);
    VoipDirectionResult fresh = Alternating(10, 40);
    // The detail can be read only after ProcessVoipResults has run on the direction.
    EXPECT_EQ(GetJitterDetail(fresh, jitter, 0, 1), -7);
}

TEST(VoipAnalysis, NoPacketReceived) {
    VoipDirectionResult r = Alternating(5, 40, {0, 1, 2, 3, 4});
    // The direction still counts as analysed: the loss of 100 % is a real figure, while jitter has
    // nothing to be worked out from and stays at -1.
    ProcessVoipResults(&r, "Downstream", 5, 100, 1000);
    EXPECT_TRUE(r.analysed);
    EXPECT_EQ(r.meanJitter, -1);
    EXPECT_EQ(r.maxJitter, -1);
    EXPECT_EQ(r.discards, 0);
    EXPECT_EQ(r.loss, 10000);
    EXPECT_EQ(r.meanDelay, 0);
    VoipDirectionResult good = Alternating(5, 40);
    ProcessVoipResults(&good, "Upstream", 5, 100, 1000);
    // With true the downstream takes part as well, and its missing jitter leaves no score. With
    // false the upstream alone is scored.
    EXPECT_EQ(GetMOSScoreX10(good, r, true), 0);  // not 1.0 from an integer -1 / 10
    EXPECT_EQ(GetMOSScoreX10(good, r, false), 41);  // 4 ms of jitter: 4.188
}

TEST(VoipAnalysis, NoPacketsNoAnalysis) {
    VoipDirectionResult r;
    // With a packet count of 0 the direction is left as not analysed, so nothing is divided by the
    // count.
    ProcessVoipResults(&r, "Upstream", 0, 100, 1000);
    EXPECT_FALSE(r.analysed);
}

// A 16-bit send stamp that wraps adds 65536; a missing downstream packet (send time 0) does not.
TEST(VoipAnalysis, SendStampWrap) {
    // The third packet's stamp of 4 is below 65500, so it stands for 65540, and an arrival at
    // 65550 gives a transit of 10.
    VoipDirectionResult r = Direction({65500, 0, 4, 30}, {65510, X, 65550, 65576});
    ProcessVoipResults(&r, "Downstream", 4, 100, 1000);
    // After the analysis received holds transits, no longer arrival times. Code that needs an
    // arrival has to add the send time back.
    EXPECT_EQ(r.received[0], 10);
    EXPECT_EQ(r.received[2], 10);
    EXPECT_EQ(r.received[3], 10);
    EXPECT_EQ(r.meanJitter, 0);
    std::vector<int64_t> sent = CorrectedSendTimes(r, 4);
    EXPECT_EQ(sent[2], 65540);
}

TEST(VoipAnalysis, Score) {
    struct Case {
        // Jitter is in ms and loss in percent. A negative value of either means not measured and
        // gives 0, below the 1.0 of the worst measured link.
        double jitter, loss, score;
    } cases[] = {
        {150, 2, 1.25}, {0, 0, 4.3}, {-1, 0, 0}, {10, -1, 0}, {300, 10, 1.0}, {50, 3, 2.0}, {100, 0.5, 1.5},
    };
    for (const Case& c : cases) EXPECT_NEAR(getMOSScore(c.jitter, c.loss), c.score, 1e-9) << c.jitter << " " << c.loss;
    VoipDirectionResult up, down;
    // The stored figures are scaled: 1500 tenths are 150 ms and 200 hundredths are 2 %. That
    // scores 1.25, cut to 12 and not rounded to 13. The perfect downstream does not raise it.
    up.meanJitter = 1500;
    up.loss = 200;
    down.meanJitter = 0;
    down.loss = 0;
    EXPECT_EQ(GetMOSScoreX10(up, down, true), 12);
    EXPECT_EQ(GetMOSScoreX10(down, down, true), 43);
}

TEST(VoipAnalysis, SignedFigures) {
    struct Case {
        int64_t value;
        const char* tenths;
        const char* hundredths;
    } cases[] = {{-5, "-0.5", "-0.05"}, {-125, "-12.5", "-1.25"}, {0, "0.0", "0.00"}, {1234, "123.4", "12.34"},
                 {-1, "-0.1", "-0.01"}};
    for (const Case& c : cases) {
        // For -5 the whole part is 0, which carries no sign, so the minus has to be written
        // separately.
        EXPECT_EQ(FormatTenths(c.value), c.tenths);
        EXPECT_EQ(FormatHundredths(c.value), c.hundredths);
    }
}

// The older forms kept beside the analysis: each computes what the analysis does, soundly.
TEST(VoipAnalysis, JitterOfTransits) {
    struct Case {
        std::vector<int32_t> transits;
        // The caller gives the mean in tenths. In the second row the deviations from -98.7 are
        // 5.3, 2.7 and 2.7, and 107 / 3 is cut to 35. In the third they are 4, 4 and 20 from the
        // given 40, so the mean is 280 / 3 = 93; the discarded packet still counts as received and
        // in the mean.
        int64_t meanX10;
        int discardMs;
        int mean, max, discarded, received;
    } cases[] = {
        {{36, 44, 36, 44}, 400, 1000, 40, 40, 0, 4},
        {{-104, -96, X, -96}, -987, 1000, 35, 53, 0, 3},  // negative transits keep their sign
        {{36, 44, X, 60}, 400, 5, 93, 200, 1, 3},         // beyond 5 ms counts as discarded
        {{X, X}, 0, 1000, -1, -1, 0, 0},                  // nothing received: no division
        {{}, 0, 1000, -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        VoipJitter j = GetJitter(c.transits.data(), static_cast<int>(c.transits.size()), c.meanX10, c.discardMs);
        EXPECT_EQ(j.mean, c.mean) << c.meanX10;
        EXPECT_EQ(j.max, c.max) << c.meanX10;
        EXPECT_EQ(j.discarded, c.discarded) << c.meanX10;
        EXPECT_EQ(j.received, c.received) << c.meanX10;
    }
}

TEST(VoipAnalysis, RemoveNoResponsesCompactsPairs) {
    struct Case {
        std::vector<int32_t> received;
        std::vector<int32_t> kept;
        std::vector<uint32_t> sentKept;
    } cases[] = {
        {{10, X, 30, X, 50}, {10, 30, 50}, {0, 2, 4}},
        {{X, X}, {}, {}},
        {{5, 6}, {5, 6}, {0, 1}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> received = c.received;
        std::vector<uint32_t> sent;
        // Each send time is the packet's original index, so sentKept shows which packets were
        // left.
        for (size_t i = 0; i < received.size(); ++i) sent.push_back(static_cast<uint32_t>(i));
        // Both arrays are compacted in place, and the returned count tells how much of them is
        // still valid.
        int n = RemoveNoResponses(received.data(), sent.data(), static_cast<int>(received.size()));
        ASSERT_EQ(n, static_cast<int>(c.kept.size()));
        EXPECT_EQ(std::vector<int32_t>(received.begin(), received.begin() + n), c.kept);
        EXPECT_EQ(std::vector<uint32_t>(sent.begin(), sent.begin() + n), c.sentKept);
    }
    int32_t alone[] = {X, 7};
    EXPECT_EQ(RemoveNoResponses(alone, nullptr, 2), 1);  // without send times
    EXPECT_EQ(alone[0], 7);
}

TEST(VoipAnalysis, OrderSwapsOfABubbleSort) {
    struct Case {
        std::vector<int32_t> received;
        // The number of swaps equals the number of pairs in the wrong order. The row with missing
        // packets leaves 30, 10, 20, and 30 stands before two smaller values: 2.
        int64_t swaps;
    } cases[] = {
        {{0, 20, 40, 60}, 0},
        {{0, 20, 10, 30}, 1},
        {{50, 10, 20, 30}, 3},
        {{30, 20, 10, 0}, 6},
        {{30, X, 10, X, 20}, 2},  // missing packets are left out
        {{10, 10, 5}, 2},         // equal times are not swapped
        {{}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getOrderMetric(c.received.data(), static_cast<int>(c.received.size())), c.swaps);
    // A long jumbled stream: the count a bubble sort really makes.
    std::vector<int32_t> jumbled;
    // A fixed seed gives the same stream on every run. Packets are 20 ms apart with up to 199 ms
    // added, enough to let later ones overtake, and one in seven is missing.
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        jumbled.push_back(i % 7 == 3 ? X : i * 20 + static_cast<int32_t>(seed >> 16) % 200);
    }
    std::vector<int32_t> sorted;
    for (int32_t v : jumbled)
        if (v != X) sorted.push_back(v);
    int64_t swaps = 0;
    // Really sorts and counts, as a reference that shares no code with the tested function. It is
    // quadratic, which 1714 values still allow.
    for (size_t end = sorted.size(); end > 1; --end)
        for (size_t i = 0; i + 1 < end; ++i)
            if (sorted[i] > sorted[i + 1]) {
                std::swap(sorted[i], sorted[i + 1]);
                ++swaps;
            }
    // A stream that happened to be in order would make the comparison below meaningless.
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(getOrderMetric(jumbled.data(), static_cast<int>(jumbled.size())), swaps);
}

class VoipOlderFormsTest : public TestlibTest::LibraryFixture {};

TEST_F(VoipOlderFormsTest, ShowMOSScoreLogsSignedFigures) {
    struct Case {
        // Loss is in tenths of a percent here, not in hundredths as in the analysed result: 20 is
        // 2.0 %.
        int jitterX10, lossX10, mosX10;
        const char* line;
    } cases[] = {
        {1500, 20, 12, "Up Jitter = 150.0, Loss = 02.0, MOS = 1.2\n"},
        {0, 0, 43, "Up Jitter = 00.0, Loss = 00.0, MOS = 4.3\n"},
        {-1, 0, 0, "Up Jitter = -00.1, Loss = 00.0, MOS = 0.0\n"},  // no packets: no score
        {40, -1, 0, "Up Jitter = 04.0, Loss = -00.1, MOS = 0.0\n"},
    };
    for (const Case& c : cases) {
        OpenAuditLog(1 << 16);
        EXPECT_EQ(ShowMOSScore("Up", c.jitterX10, c.lossX10), c.mosX10);
        EXPECT_NE(AuditLogContent().find(c.line), std::string::npos) << AuditLogContent();
    }
}

TEST_F(VoipOlderFormsTest, UpstreamSummaryAndPacketText) {
    // Sent at 200, 220, 240 and 260 and arriving at 96, 124, not at all, and 164. The transits are
    // -104, -96 and -96, with a mean of -98.7 ms.
    VoipDirectionResult up = Alternating(4, -100, {2});
    EXPECT_EQ(VoipProcessReport(up, 1000), "");  // not analysed yet
    EXPECT_EQ(FormatVoipReport(up, 4), "|");
    ProcessVoipResults(&up, "Upstream", 4, 2, 1000);
    std::string line = VoipProcessReport(up, 1000);
    EXPECT_EQ(line, "VOIPTestReport: Jitter = 3.5ms, Max = 5.3ms, Delay = -98.7ms, Loss = 25.00%, Order = 100.00%\n");
    EXPECT_NE(AuditLogContent().find(line), std::string::npos);
    // Send and arrival per packet (-1 for the lost one), arrivals before their sends as the
    // clocks differ.
    EXPECT_EQ(FormatVoipReport(up, 4), ",200;96,220;124,240;-1,260;164|");
    EXPECT_EQ(FormatVoipReport(up, 2), ",200;96,220;124|");
    VoipDirectionResult wrapped = Direction({65500, 0, 4}, {65510, X, 65550});
    ProcessVoipResults(&wrapped, "Downstream", 3, 100, 1000);
    // The wrapped stamp 4 is printed as 65540, and the lost packet keeps its send time of 0.
    EXPECT_EQ(FormatVoipReport(wrapped, 3), ",65500;65510,0;-1,65540;65550|");
}

class VoipReportTest : public TestlibTest::LibraryFixture {};

TEST_F(VoipReportTest, BodyKeysDetailAndPacketLines) {
    VoipDirectionResult up = Alternating(4, -100, {2});
    ProcessVoipResults(&up, "Upstream", 4, 2, 1000);
    VoipDirectionResult down;  // the downstream never started
    VoipReportInput in;
    in.testTo = "srv.example:8080";
    in.sessionName = "call";
    in.testSpecId = 7;
    in.up = &up;
    in.down = &down;
    in.packets = 4;
    in.lossWindow = 2;
    // The downstream never ran, so false leaves it out. With a loss of 25 % the upstream scores
    // 1.0.
    in.mosX10 = GetMOSScoreX10(up, down, false);
    in.registerMs = 12;
    ReportBody body = SendV8VoipResults(in);
    ASSERT_EQ(body.sections.size(), 2u);
    const std::string& s = body.sections[0];
    std::string header = FormatReportHeader("voip", "srv.example:8080", 7, 0, "call");
    // The header is compared on its own, so the long literal below covers just the figures. One
    // loss in a window of two gives the 50.0 for updistloss.
    ASSERT_EQ(s.substr(0, header.size()), header);
    // Transits -104, -96, -, -96: mean -98.7 ms, deviations 5.3, 2.7, 2.7.
    EXPECT_EQ(s.substr(header.size()),
              "&detail.jtr=-5.3,2.7,0.0,2.7,&detail.loss=n,n,y,n,"
              "&voip.jitter=3.5&voip.maxjitter=5.3&voip.loss=25.00&voip.updistloss=50.0&voip.order=100.00"
              "&voip.discards=0.00&voip.djitter=-1&voip.dmaxjitter=-1&voip.dloss=-1&voip.downdistloss=-1"
              "&voip.dorder=-1&voip.discards=-1&voip.mos=1.0&voip.register=12&voip.invite=-1&voip.bye=-1");
    EXPECT_NE(body.sections[1].find("Upload%20Voip%20packet%20detail"), std::string::npos);
    // The lost packet, index 2, has dashes in place of its figures.
    EXPECT_NE(body.sections[1].find("2%20-%20-%20"), std::string::npos);
    // A direction that was not analysed gets no packet table.
    EXPECT_EQ(body.sections[1].find("Download"), std::string::npos);

    // The round-trip keys follow voip.bye only when there are such figures. The body checked above
    // ends at that key.
    in.rtt = {3, 10, 40, 20};
    EXPECT_NE(SendV8VoipResults(in).sections[0].find(
                  "&voip.bye=-1&voip.rttmin=10&voip.rttmax=40&voip.rttavg=20&voip.rttconsistency=25"),
              std::string::npos);

    // Every packet lost is measured (a loss of 100 %) but gives no jitter; a score nothing
    // measured is no score.
    VoipDirectionResult lost = Alternating(4, 40, {0, 1, 2, 3});
    ProcessVoipResults(&lost, "Downstream", 4, 2, 1000);
    in.down = &lost;
    // A score of -1 is printed as a bare -1 and not scaled to -0.1.
    in.mosX10 = -1;
    const std::string keys = SendV8VoipResults(in).sections[0];
    EXPECT_NE(keys.find("&voip.djitter=-1&voip.dmaxjitter=-1&voip.dloss=100.00&"), std::string::npos) << keys;
    EXPECT_NE(keys.find("&voip.mos=-1&"), std::string::npos) << keys;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) out += FormatC("%02x", b);
    return out;
}

// Eight different bytes, so that a change in their order shows in the expected hex. On the wire
// the lower half comes first, 05060708 and then 01020304.
constexpr uint64_t kSession = 0x0102030405060708ull;

TEST(VoipDatagrams, BytesOfEveryType) {
    const uint8_t payload[64] = {0xAA, 0xBB};
    const int32_t times[] = {5, -1};
    struct Case {
        // An up packet has an 18-byte header, so a size of 20 leaves two payload bytes. A size of
        // 8 still sends the full header and no payload. The down packet has a further field and a
        // header of 22 bytes, which leaves two of its 24.
        std::vector<uint8_t> bytes;
        const char* hex;
    } cases[] = {
        {WriteVoipStartUpload(kSession, 600, 8, 8), "0001050607080102030400000000000002580000000800000008"},
        {WriteVoipSessionOk(kVoipUploadStarted, kSession), "00020506070801020304"},
        {WriteVoipSessionOk(kVoipDownloadStarted, kSession), "10020506070801020304"},
        {WriteVoipUpPacket(kSession, 7, 20, payload), "0003050607080102030400000000" "00000007" "aabb"},
        {WriteVoipUpPacket(kSession, 7, 8, payload), "0003050607080102030400000000" "00000007"},
        {WriteVoipPageRequest(kSession, 2), "0004050607080102030400000002"},
        {WriteVoipPage(kSession, 2, times, 2), "000505060708010203040000000200000005ffffffff"},
        {WriteVoipStartDownload(kSession, 8, 10, 75, 46), "10010506070801020304000000080000000a0000004b002e"},
        {WriteVoipDownPacket(kSession, 300, 9, 24, payload),
         "0003050607080102030400000000" "0000012c" "00000009" "aabb"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(c.bytes), c.hex);
}

TEST(VoipDatagrams, ReadersTakeTheirSideAndRefuseShortOrForeign) {
    VoipDatagram d;
    auto start = WriteVoipStartUpload(kSession, 600, 8, 8);
    ASSERT_TRUE(ReadVoipServerDatagram(start.data(), static_cast<int>(start.size()), &d));
    EXPECT_EQ(d.session, kSession);
    EXPECT_EQ(d.packets, 600u);
    EXPECT_EQ(d.durationS, 8u);
    // Each reader takes the types sent to its own side: what the server accepts the agent refuses.
    EXPECT_FALSE(ReadVoipAgentDatagram(start.data(), static_cast<int>(start.size()), &d));
    EXPECT_FALSE(ReadVoipServerDatagram(start.data(), static_cast<int>(start.size()) - 1, &d));

    auto down = WriteVoipStartDownload(kSession, 8, 10, 75, 46);
    // The DSCP takes the last two bytes and may be left off. It then reads as 0, and the other
    // fields are still taken.
    ASSERT_TRUE(ReadVoipServerDatagram(down.data(), static_cast<int>(down.size()) - 2, &d));  // no DSCP
    EXPECT_EQ(d.dscp, 0);
    EXPECT_EQ(d.packetsPerSecond, 75u);

    std::vector<int32_t> many(300, 1);
    auto page = WriteVoipPage(kSession, 1, many.data(), 300);
    ASSERT_TRUE(ReadVoipAgentDatagram(page.data(), static_cast<int>(page.size()), &d));
    // A page carries at most 256 times. The rest of the 300 are not sent in it.
    EXPECT_EQ(d.times.size(), 256u);

    // The size asked for is below the header's 22 bytes, so no payload is needed and the pointer
    // can be null.
    auto packet = WriteVoipDownPacket(kSession, 300, 9, 8, nullptr);
    ASSERT_TRUE(ReadVoipAgentDatagram(packet.data(), static_cast<int>(packet.size()), &d));
    EXPECT_EQ(d.sendMs, 300u);
    EXPECT_EQ(d.index, 9u);
    // One byte short of the 22-byte header.
    EXPECT_FALSE(ReadVoipAgentDatagram(packet.data(), 21, &d));
}

}  // namespace

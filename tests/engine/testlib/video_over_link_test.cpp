// test-label: threads
// test-serial: VideoOverSlowLink.*
// (Both measure rates against the link: when packets arrive is the time the link takes for the
// bytes before them, and the loss with a drop threshold is what the link did not carry in time.
// Whenever a busy machine holds the server's stream threads or the client's reader back, the link
// idles: arrivals come later and the sender, judging each packet on the real clock, skips more
// than the deficit, and nothing the test sees tells that idle time from the link's. So they run
// alone.)
// The video test over a link slower than its stream: a lab namespace whose loopback is shaped by
// a token bucket, with the client, the library's own video server and the fake test controller
// all behind it and small TCP buffers, so the stream's surplus shows in the figures rather than
// in socket buffers. Without a drop threshold every packet comes, and late by what the deficit
// predicts; with one, the server skips what it cannot send in time and the loss is the deficit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoded_reports.h"
#include "library_fixture.h"
#include "support/net_lab.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/test_errors.h"
#include "testlib/video_server.h"
#include "testlib/video_test.h"

using namespace Trevanta;

namespace {

constexpr int kRateKbit = 1000;
constexpr int kDurationMs = 3000;
constexpr int kVideoPps = 200, kVideoBytes = 1000;
constexpr int kAudioPps = 20, kAudioBytes = 100;
constexpr int kDiscardMs = 100;

// How long the client's reads paused while a packet was on its way (from its send time to its
// arrival), from the client's own read times: how long the packet may have waited for the
// client's thread, or for a sender held back after stamping it, rather than for the link. Pauses
// longer than the discard threshold count together (each is a stall the link does not make);
// without one, the longest pause.
int ReadingPause(const std::vector<int>& reads, int from, int to) {
    int longest = 0, stalls = 0;
    for (size_t k = 1; k < reads.size(); ++k) {
        if (reads[k] <= from || reads[k] > to) continue;
        const int pause = reads[k] - std::max(reads[k - 1], from);
        longest = std::max(longest, pause);
        if (pause > kDiscardMs) stalls += pause;
    }
    return std::max(longest, stalls);
}

class VideoOverSlowLink : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        ns_ = lab_.AddNamespace();
        ASSERT_GE(ns_, 0) << lab_.Error();
        ASSERT_EQ(lab_.Run(ns_, {"ip", "link", "set", "lo", "mtu", "1500"}), 0);
        ASSERT_TRUE(lab_.SetRate(ns_, "lo", kRateKbit)) << lab_.Error();
        // Small fixed socket buffers: the backlog sits in the server, where the drop threshold sees it.
        ASSERT_EQ(lab_.Run(ns_, {"sysctl", "-q", "-w", "net.ipv4.tcp_wmem=4096 16384 16384"}), 0);
        ASSERT_EQ(lab_.Run(ns_, {"sysctl", "-q", "-w", "net.ipv4.tcp_rmem=4096 16384 16384"}), 0);
        bool started = false;
        ASSERT_TRUE(lab_.InNamespace(ns_, [&] { started = fake_.Start() && VideoTestServerStart(&server_, 0, 0) == kTestOk; }));
        ASSERT_TRUE(started);
        int port = 0;
        VideoTestServerGetPort(server_, &port);
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=video\nvideo.port=" + std::to_string(port) +
                     "\n");
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    void TearDown() override {
        if (server_) VideoTestServerStop(server_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        ClearServerCache();
    }
    struct Figures {
        int status = 0;
        int videoLoss = -1, audioLoss = -1, videoDiscards = -1;
        std::vector<int> arrivals;  // video, ms after PLAY, -1 when lost
        std::vector<int> delays;    // video, server time - arrival, 0 when lost
        // When the client read the PLAY reply and then packets of either stream: ascending, once each.
        std::vector<int> reads;
    };
    Figures Run(int dropMs) {
        Figures f;
        const size_t before = TestlibTest::ReportsOf(fake_, "video").size();
        lab_.InNamespace(ns_, [&] {
            TestHandle h = nullptr;
            const std::string server = fake_.HostAndPort();
            if (VideoTestInit(&h, "s", server.c_str(), server.c_str(), kVideoBytes, kVideoPps, kDiscardMs, dropMs,
                              kAudioBytes, kAudioPps, kDiscardMs, dropMs, kDurationMs, 0, 0) != kTestOk)
                return;
            VideoTestStart(h, true);
            VideoTestGetStatus(h, &f.status);
            VideoTestGetLossPercent(h, true, &f.videoLoss);
            VideoTestGetLossPercent(h, false, &f.audioLoss);
            VideoTestGetDiscardPercent(h, true, &f.videoDiscards);
            int playMs = 0;
            if (VideoTestGetRTSPPlayMs(h, &playMs) == kTestOk) f.reads.push_back(playMs);
            VideoTestDelete(h);
        });
        // Both streams share the connection while the link holds their writes back: a packet
        // cut into by the other stream's would break the framing.
        const std::string log = AuditLogContent();
        EXPECT_EQ(log.find("VideoTest: Broken media stream"), std::string::npos);
        EXPECT_EQ(log.find("VideoTest: Bad packet"), std::string::npos);
        const auto reports = TestlibTest::ReportsOf(fake_, "video");
        if (reports.size() == before + 1) {
            for (const std::string& t : TestlibTest::SplitDetailList(TestlibTest::ReportKey(reports.back(), "detail.vtim")))
                f.arrivals.push_back(std::stoi(t));
            for (const std::string& t : TestlibTest::SplitDetailList(TestlibTest::ReportKey(reports.back(), "detail.vdel")))
                f.delays.push_back(std::stoi(t));
            f.reads.insert(f.reads.end(), f.arrivals.begin(), f.arrivals.end());
            for (const std::string& t : TestlibTest::SplitDetailList(TestlibTest::ReportKey(reports.back(), "detail.atim")))
                f.reads.push_back(std::stoi(t));
            f.reads.erase(std::remove(f.reads.begin(), f.reads.end(), -1), f.reads.end());
            std::sort(f.reads.begin(), f.reads.end());
            f.reads.erase(std::unique(f.reads.begin(), f.reads.end()), f.reads.end());
        }
        return f;
    }
    // The stream's bytes on the connection per second, and what the link carries of them: each
    // full 1448-byte segment costs 1514 bytes in the bucket.
    static double OfferedBytesPerSecond() { return kVideoPps * (kVideoBytes + 4.0) + kAudioPps * (kAudioBytes + 4.0); }
    static double LinkBytesPerSecond() { return kRateKbit * 1000.0 / 8 * 1448.0 / 1514.0; }

    QVTest::NetLab lab_;
    int ns_ = -1;
    QVTest::FakeTestController fake_;
    TestHandle server_ = nullptr;
};

TEST_F(VideoOverSlowLink, EveryPacketComesLateByTheDeficit) {
    const Figures f = Run(0);
    ASSERT_EQ(f.status, kStatusComplete);
    EXPECT_EQ(f.videoLoss, 0);
    EXPECT_EQ(f.audioLoss, 0);
    ASSERT_EQ(f.arrivals.size(), static_cast<size_t>(kVideoPps * kDurationMs / 1000));
    // The whole stream takes the link its bytes / its rate; a packet due at t arrives about
    // t x offered / link after PLAY, so the lateness grows with t.
    const double ratio = OfferedBytesPerSecond() / LinkBytesPerSecond();
    const int last = f.arrivals.back();
    EXPECT_NEAR(last, kDurationMs * ratio, kDurationMs * ratio * 0.1);
    const int mid = f.arrivals[f.arrivals.size() / 2];
    EXPECT_NEAR(mid, kDurationMs / 2 * ratio, kDurationMs / 2 * ratio * 0.15);
    // The server's writes wait for the link, so its send times lag the schedule as much as the
    // arrivals do: the measured delay stays within what the buffers on the way hold (both socket
    // buffers and the bucket's burst), and no packet is discarded for the stream's growing lag.
    // A busy machine may still hold the client's thread back from reading (the packets wait in its
    // socket buffer, and the server's next write waits for them), or the server's between stamping
    // a packet and writing it; the client then reads nothing for that long. So a packet may come
    // later than that, and past the discard threshold off the mean, by as long as the client's
    // reads paused while it was on its way; by no more. (On a quiet machine no packet is discarded.)
    const double buffered = (16384 * 2 + 16384) / LinkBytesPerSecond() * 1000;
    ASSERT_EQ(f.delays.size(), f.arrivals.size());
    int64_t sum = 0, received = 0;
    for (size_t i = 0; i < f.arrivals.size(); ++i) {
        if (f.arrivals[i] < 0) continue;
        sum += -f.delays[i];
        ++received;
    }
    ASSERT_GT(received, 0);
    const int64_t meanHundredths = (received / 2 + sum * 100) / received;  // as the library rounds it
    int discarded = 0;
    for (size_t i = 0; i < f.arrivals.size(); ++i) {
        if (f.arrivals[i] < 0) continue;
        const int delay = -f.delays[i];
        const int pause = ReadingPause(f.reads, f.arrivals[i] - delay, f.arrivals[i]);
        EXPECT_LE(delay, buffered + pause) << "packet " << i << " arrived at " << f.arrivals[i];
        const int64_t off = std::llabs(static_cast<int64_t>(delay) * 100 - meanHundredths);
        if (off <= kDiscardMs * 100) continue;
        ++discarded;
        EXPECT_LE(off - kDiscardMs * 100, pause * 100LL)
            << "packet " << i << " arrived at " << f.arrivals[i] << ", " << delay << " ms after it was sent (mean "
            << meanHundredths / 100 << " ms); the client's reads paused " << pause << " ms meanwhile";
    }
    // The library's discards are those packets.
    EXPECT_EQ(f.videoDiscards, discarded * 10000 / static_cast<int>(f.arrivals.size()));
}

TEST_F(VideoOverSlowLink, DropThresholdLosesTheDeficit) {
    const Figures f = Run(100);
    ASSERT_EQ(f.status, kStatusComplete);
    // What the link cannot carry in time is skipped: the loss is the share of the offered rate
    // above the link's.
    const double predicted = (1 - LinkBytesPerSecond() / OfferedBytesPerSecond()) * 10000;
    EXPECT_NEAR(f.videoLoss, predicted, 600);
    // A packet is judged when it is due, before it waits for the connection, and the streams take
    // the connection in turn: audio's few packets wait for one video write at most and are on
    // time then, so audio loses at most the deficit's share and the video stream carries the loss.
    EXPECT_LE(f.audioLoss, predicted + 1000);
    // What was sent came on time: the stream ends when its duration does.
    ASSERT_FALSE(f.arrivals.empty());
    int last = -1;
    for (int a : f.arrivals) last = std::max(last, a);
    EXPECT_LT(last, kDurationMs + 500);
}

}  // namespace

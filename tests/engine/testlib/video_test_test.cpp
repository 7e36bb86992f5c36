// test-label: threads
// The video test over loopback against the library's own video server, with the fake test
// controller as test and report server, and against a scripted RTSP peer for the failures
// (no channel, PLAY refused, a missing end packet, a broken packet); the pure pieces (spec,
// URL, request, reply and interleaved readers).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "decoded_reports.h"
#include "library_fixture.h"
#include "loopback_listener.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/test_definition.h"
#include "testlib/text_coding.h"
#include "testlib/test_errors.h"
#include "testlib/video_client_wire.h"
#include "testlib/video_server.h"
#include "testlib/video_test.h"

using namespace Trevanta;

namespace {

// An RTSP peer on loopback for one connection: answers each request with `reply(method, cseq)`
// and, after answering PLAY, calls `stream(fd)`; then answers until the client closes.
class ScriptedRtsp {
public:
    using Reply = std::function<std::string(const std::string& method, int cseq)>;
    using Stream = std::function<void(int fd)>;
    // The listener is open and port is filled in before the thread starts, so a test can read port
    // as soon as the constructor returns. A null stream means nothing is sent after the PLAY
    // answer.
    ScriptedRtsp(Reply reply, Stream stream) : reply_(std::move(reply)), stream_(std::move(stream)) {
        fd_ = TestlibTest::ListenOnLoopback(4, &port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters. done_ ends the request loop, shutdown wakes a Serve() that is still
    // waiting for its first connection, and the descriptor is closed only after the join, so the
    // thread cannot use a number that has already been handed out again.
    ~ScriptedRtsp() {
        done_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port = 0;
    std::atomic<int> requests{0};

private:
    // Runs on thread_ and serves a single client. Requests are cut out of the byte stream at the
    // blank line, so several in one recv or one spread over several are both handled. A request
    // body is not expected.
    void Serve() {
        pollfd p{fd_, POLLIN, 0};
        // The 10 s count from construction, not from the test that uses the peer. When several
        // peers are built up front, the cases before the last one have to finish within that time.
        if (poll(&p, 1, 10000) != 1) return;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string seen;
        char b[512];
        while (!done_) {
            pollfd q{c, POLLIN, 0};
            // Short waits let the loop look at done_ about every 50 ms even when the client sends
            // nothing.
            if (poll(&q, 1, 50) != 1) continue;
            ssize_t n = recv(c, b, sizeof b, 0);
            if (n <= 0) break;
            seen.append(b, static_cast<size_t>(n));
            size_t end;
            while ((end = seen.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = seen.substr(0, end);
                // The four bytes of the blank line go too. What is left may already be the start
                // of the next request.
                seen.erase(0, end + 4);
                ++requests;
                const std::string method = request.substr(0, request.find(' '));
                const size_t at = request.find("CSeq: ");
                // Skips the six characters of the header name; atoi stops at the carriage return.
                // A request without the header is answered with sequence number 0.
                const int cseq = at == std::string::npos ? 0 : std::atoi(request.c_str() + at + 6);
                const std::string answer = reply_(method, cseq);
                // MSG_NOSIGNAL turns a write to a closed connection into an error; the signal
                // would otherwise kill the whole test binary. The result is ignored because a
                // client may hang up early.
                send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                // The stream is written on this same thread, so a TEARDOWN that arrives meanwhile
                // is answered only after the last packet has been sent.
                if (method == "PLAY" && stream_) stream_(c);
            }
        }
        close(c);
    }
    Reply reply_;
    Stream stream_;
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A 200 reply that echoes the request's sequence number and carries a session, which is what makes
// the client send a TEARDOWN later, even when the test fails after SETUP.
std::string Ok(int cseq, const std::string& body = "") {
    return BuildRtspReply(200, "CSeq: " + std::to_string(cseq), "Session: ABCDEFGH", "", body);
}

// Audio is on channel 0 and video on channel 1. The scripted streams below pass these numbers to
// SendPacket, so the two have to change together.
const char kBothChannels[] = "v=0\r\nm=audio 0 RTP/AVP 96\r\nm=video 1 RTP/AVP 96\r\n";

// The length counts the id and the time, so 8 is the smallest well-formed packet. A smaller one is
// built by hand: the frame keeps 12 bytes (4 of header, 8 of id and time) while its length field
// claims fewer. With length 4 the last 4 bytes lie outside the declared packet.
void SendPacket(int fd, int channel, int length, int32_t id, uint32_t ms) {
    std::vector<uint8_t> p = EncodeVideoPacket(channel, length, id, ms);
    if (length < 8) {
        p.resize(12);
        p[2] = 0;
        p[3] = static_cast<uint8_t>(length);
    }
    send(fd, p.data(), p.size(), MSG_NOSIGNAL);
}

class VideoTestFixture : public TestlibTest::LibraryFixture {
protected:
    // The own server gets no fixed port here, so the port is read back first and then announced
    // through VideoPort. The fake controller must be running before a test asks it for the
    // configuration.
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        ASSERT_EQ(VideoTestServerStart(&server_, 0, 0), kTestOk);
        ASSERT_EQ(VideoTestServerGetPort(server_, &serverPort_), kTestOk);
        VideoPort(serverPort_);
    }
    // The test record goes first, since its thread may still be talking to the server. The
    // library's threads are then waited for before the endpoint and the cache, which outlive the
    // fixture, are reset for the next test.
    void TearDown() override {
        if (h_) {
            EXPECT_EQ(VideoTestDelete(h_), kTestOk);
        }
        VideoTestServerStop(server_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    // Publishes the port in the configuration the fake controller serves. Tests call it again to
    // point the client at a scripted peer.
    void VideoPort(int port) {
        fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=video\nvideo.port=" + std::to_string(port) +
                     "\n");
        fake_.SetAcmCaps("");
        // Without this a second call in the same test could still be answered with the
        // configuration cached for the earlier port.
        ClearServerCache();
    }
    // A whole test on its thread, waited for; the final status.
    int Run(int videoPps, int videoBytes, int audioPps, int audioBytes, int durationMs, int omitMs = 0) {
        const std::string server = fake_.HostAndPort();
        // VideoTestInit takes bytes before packets per second, the reverse of Run's own order. The
        // 100 after each rate is the discard threshold in ms and the 0 after it the drop time. One
        // address serves as both test and report server.
        EXPECT_EQ(VideoTestInit(&h_, "sess-1", server.c_str(), server.c_str(), videoBytes, videoPps, 100, 0,
                                audioBytes, audioPps, 100, 0, durationMs, omitMs, 0),
                  kTestOk);
        // With true the call returns when the test has ended, so the status read next is final.
        // With false it returns while the test is still running.
        EXPECT_EQ(VideoTestStart(h_, true), kTestOk);
        int status = 0;
        VideoTestGetStatus(h_, &status);
        return status;
    }
    std::vector<QVTest::DecodedReport> Reports(const std::string& plugin) { return TestlibTest::ReportsOf(fake_, plugin); }
    // The getter comes in as a pointer so that each figure is read the same way. The value starts
    // at -99, so a getter that reports success without writing its result fails the comparison
    // that follows.
    int Figure(int (*get)(TestHandle, bool, int*), bool video) {
        int value = -99;
        EXPECT_EQ(get(h_, video, &value), kTestOk);
        return value;
    }

    QVTest::FakeTestController fake_;
    TestHandle server_ = nullptr, h_ = nullptr;
    int serverPort_ = 0;
};

// 50 packets a second for 1000 ms are 50 video packets, and 20 a second are 20 audio packets.
// Every count and list length below follows from these two numbers.
TEST_F(VideoTestFixture, WholeTestAgainstOwnServerAndItsReport) {
    ASSERT_EQ(Run(50, 1000, 20, 200, 1000), kStatusComplete);
    EXPECT_EQ(VideoTestGetState(h_), 0);
    EXPECT_EQ(Figure(VideoTestGetPacketCount, true), 50);
    EXPECT_EQ(Figure(VideoTestGetPacketCount, false), 20);
    EXPECT_EQ(Figure(VideoTestGetLossPercent, true), 0);
    EXPECT_EQ(Figure(VideoTestGetLossPercent, false), 0);
    EXPECT_GE(Figure(VideoTestGetJitterMs, true), 0);
    // Discards are packets more than the 100 ms threshold off the mean delay: none over a quiet
    // loopback, but a busy machine may hold a packet back (its reader or its sender) that long.
    std::vector<int> deviation(50, 0);
    ASSERT_EQ(VideoTestGetJitterDetail(h_, true, deviation.data(), 0, 50), kTestOk);
    // The deviations are in hundredths of a millisecond, so the 100 ms threshold is 10000.
    const auto late = std::count_if(deviation.begin(), deviation.end(), [](int d) { return std::abs(d) > 100 * 100; });
    // Percentages are in hundredths too: one late packet of 50 gives 1 * 10000 / 50 = 200, which
    // is 2.00 %. The expected value is worked out from the same detail list, so the check holds on
    // a slow machine as well.
    EXPECT_EQ(Figure(VideoTestGetDiscardPercent, true), late * 10000 / 50);
    int progress = 0;
    VideoTestGetProgress(h_, &progress);
    EXPECT_EQ(progress, 100);
    for (auto get : {VideoTestGetRttMs, VideoTestGetRTSPSetupMs, VideoTestGetRTSPDescribeMs, VideoTestGetRTSPPlayMs,
                     VideoTestGetRTSPTeardownMs}) {
        int ms = -99;
        EXPECT_EQ(get(h_, &ms), kTestOk);
        EXPECT_GE(ms, 0);
    }
    // The buffer is two entries longer than the stream and filled with 7, a value the getter does
    // not give, so entries it leaves alone would be noticed.
    std::vector<int> loss(52, 7);
    ASSERT_EQ(VideoTestGetLossDetail(h_, true, loss.data(), 0, 52), kTestOk);
    EXPECT_EQ(loss[0], 0);
    EXPECT_EQ(loss[49], 0);
    EXPECT_EQ(loss[50], -1);  // past the end
    // A range that starts past the last packet is refused as a whole, while one that only runs
    // over the end is filled with -1 there.
    EXPECT_EQ(VideoTestGetLossDetail(h_, true, loss.data(), 50, 1), kNoData);
    EXPECT_EQ(VideoTestGetLossDetail(h_, true, nullptr, 0, 1), kBadParameter);
    ASSERT_EQ(VideoTestGetJitterDetail(h_, false, loss.data(), 0, 20), kTestOk);

    const auto reports = Reports("video");
    ASSERT_EQ(reports.size(), 1u);
    const auto& r = reports[0];
    EXPECT_TRUE(r.lengthMatches);
    using TestlibTest::ReportKey;
    EXPECT_EQ(ReportKey(r, "sid"), "sess-1");
    EXPECT_EQ(ReportKey(r, "video.vloss"), "0");
    EXPECT_EQ(ReportKey(r, "video.aloss"), "0");
    // -1.00 is what the report prints for a stream without a jitter figure, as the test with no
    // audio shows.
    EXPECT_NE(ReportKey(r, "video.vjitter"), "-1.00");
    EXPECT_NE(ReportKey(r, "video.rtt"), "<none>");
    EXPECT_NE(ReportKey(r, "video.maxdelay"), "<none>");
    EXPECT_EQ(ReportKey(r, "detail.vpps"), "50");
    EXPECT_EQ(ReportKey(r, "detail.abpp"), "200");
    // The detail lists hold one entry for each packet the test planned, so their length is the
    // packet count.
    EXPECT_EQ(TestlibTest::SplitDetailList(ReportKey(r, "detail.vtim")).size(), 50u);
    const auto aby = TestlibTest::SplitDetailList(ReportKey(r, "detail.aby"));
    ASSERT_EQ(aby.size(), 20u);
    EXPECT_EQ(aby[0], "200");
    // The order of the summary keys is the report's.
    std::vector<std::string> order;
    for (auto& [k, v] : r.keys)
        if (k.rfind("video.", 0) == 0) order.push_back(k);
    // Has to stop the test when it fails, because order[10] is read below.
    ASSERT_GE(order.size(), 11u);
    EXPECT_EQ(order[0], "video.ajitter");
    EXPECT_EQ(order[10], "video.playtime");
    // The note and the packet table are sent URL encoded, so the text searched for is put through
    // the same encoding.
    EXPECT_NE(r.raw.find(URLEncodeString("Packet times: (note")), std::string::npos);
    EXPECT_NE(r.raw.find(URLEncodeString("Video:\n0      ")), std::string::npos);
    int reportId = -2;
    EXPECT_EQ(VideoTestGetServerReportId(h_, &reportId), kTestOk);
    EXPECT_GE(reportId, 1);
    const std::string log = AuditLogContent();
    // The spelling is that of the logged line and must stay equal to it. The URL carries rate,
    // bytes and drop time for video, the same three for audio, then the duration in ms.
    EXPECT_NE(log.find("Peforming SETUP (url=rtsp://v.50.1000.0.a.20.200.0.t.1000, cseq=1)"), std::string::npos);
    EXPECT_NE(log.find("Video test: streaming started"), std::string::npos);
    EXPECT_NE(log.find("TEARDOWN completed after "), std::string::npos);
}

// An audio rate of 0: no audio arrays, audio progress 100, the test ends with the video stream.
TEST_F(VideoTestFixture, AudioRateZero) {
    // 40 packets a second for 500 ms are 20 video packets.
    ASSERT_EQ(Run(40, 500, 0, 200, 500), kStatusComplete);
    EXPECT_EQ(Figure(VideoTestGetPacketCount, false), 0);
    EXPECT_EQ(Figure(VideoTestGetJitterMs, false), -1);
    EXPECT_EQ(Figure(VideoTestGetPacketCount, true), 20);
    EXPECT_EQ(Figure(VideoTestGetLossPercent, true), 0);
    int out = 0;
    EXPECT_EQ(VideoTestGetLossDetail(h_, false, &out, 0, 1), kNoData);
    const auto reports = Reports("video");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(TestlibTest::ReportKey(reports[0], "video.ajitter"), "-1.00");
    // The key is still in the report, with an empty list.
    EXPECT_EQ(TestlibTest::ReportKey(reports[0], "detail.atim"), "");
}

// Failures before the stream: each code, its error event, status 8 and the record's own -7.
TEST_F(VideoTestFixture, FailureCodes) {
    // Describes a video stream alone, so the client finds no audio channel and gives up before
    // PLAY.
    ScriptedRtsp noAudio(
        [](const std::string& method, int cseq) {
            return method == "DESCRIBE" ? Ok(cseq, "v=0\r\nm=video 1 RTP/AVP 96\r\n") : Ok(cseq);
        },
        nullptr);
    // Both channels are described, so the client gets as far as PLAY and is refused there.
    ScriptedRtsp playRefused(
        [](const std::string& method, int cseq) {
            if (method == "PLAY") return BuildRtspReply(453, "CSeq: " + std::to_string(cseq), "", "", "");
            return method == "DESCRIBE" ? Ok(cseq, kBothChannels) : Ok(cseq);
        },
        nullptr);
    // Takes a port that was listening a moment ago and is closed again when the block ends, so
    // that a connection to it is refused.
    int closed = 0;
    {
        ScriptedRtsp gone([](const std::string&, int) { return ""; }, nullptr);
        closed = gone.port;
    }
    // The port -1 stands for the fixture's own server. Each row needs a different point of
    // failure, and the code is what both the audit log and the error event must show.
    struct Case {
        int port;
        int videoPps;
        int code;
    } cases[] = {
        {0, 10, 5},                   // video testing disabled: no connection
        {closed, 10, 1},              // nothing listening
        {-1, 20000, 2},               // the own server refuses a rate above 10000
        {noAudio.port, 10, 3},
        {playRefused.port, 10, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        VideoPort(c.port < 0 ? serverPort_ : c.port);
        // The fake controller keeps the reports of earlier rows, so the check is for one more than
        // before.
        const size_t errorsBefore = Reports("error").size();
        // At 20000 packets a second, 100 ms make 2000 packets. VideoTestInit accepts that many, so
        // the refusal comes from the server.
        ASSERT_EQ(Run(c.videoPps, 100, 10, 100, 100), kStatusFailed);
        EXPECT_EQ(VideoTestGetState(h_), kNoData);
        int ms = 0;
        EXPECT_EQ(VideoTestGetRttMs(h_, &ms), kNoData);
        // The state must come from the test's own record: an error set elsewhere in between may
        // not change it.
        SetTestLastError(kServerBusy);  // another test's failure meanwhile
        EXPECT_EQ(VideoTestGetState(h_), kNoData);
        EXPECT_NE(AuditLogContent().find(VideoTestErrorText(c.code)), std::string::npos);
        const auto errors = Reports("error");
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        // The video test's code sits in the low 16 bits. For code 3 the event shows 4 * 65536 + 3
        // = 262147.
        EXPECT_EQ(TestlibTest::ReportKey(errors.back(), "error.code"), std::to_string(4 * 65536 + c.code));
        ASSERT_EQ(VideoTestDelete(h_), kTestOk);
        // Keeps TearDown from deleting the same handle a second time.
        h_ = nullptr;
    }
    EXPECT_EQ(noAudio.requests.load(), 3);  // SETUP, DESCRIBE and, with a session, TEARDOWN
    EXPECT_TRUE(Reports("video").empty());
}

// A stream whose end packet never comes ends the reading duration + 10 s after PLAY (on the
// library clock); what never came counts as lost.
// The library clock 10 times faster for the whole test: the own server's threads use it too. (At
// 100 times, the 10 s grace passed on a busy machine before the peer's packets were read.)
class VideoTestScaled : public VideoTestFixture {
protected:
    // Declared before scoped_, which refers to it, so it is built first and destroyed last. Both
    // exist before SetUp starts the server and until after TearDown has waited for the threads.
    QVTest::ScaledClock clock_{10};
    QVTest::ScopedClock scoped_{clock_};
};

TEST_F(VideoTestScaled, MissingEndPacketEndsAfterGrace) {
    ScriptedRtsp peer(
        [](const std::string& method, int cseq) { return method == "DESCRIBE" ? Ok(cseq, kBothChannels) : Ok(cseq); },
        [](int fd) {
            // Ids 0 to 4 of the ten planned, 100 ms apart as a rate of 10 a second asks.
            for (int i = 0; i < 5; ++i) SendPacket(fd, 1, 100, i, static_cast<uint32_t>(i * 100));
            SendPacket(fd, 0, 100, 0, 0);
            // An id of -1 marks the end of a stream, and a length of 8 leaves no payload.
            SendPacket(fd, 0, 8, -1, 100);  // audio ends, video never does
            SendPacket(fd, 7, 20, 3, 0);    // a channel of neither stream
        });
    VideoPort(peer.port);
    // Measured on the library clock: 1000 ms of test and 10 s of grace are at least 11000 ms
    // there, but about 1.1 s of real time.
    const int64_t start = QV::CurrentClock().NowSteadyMs();
    ASSERT_EQ(Run(10, 100, 2, 100, 1000), kStatusComplete);
    const int64_t took = QV::CurrentClock().NowSteadyMs() - start;
    EXPECT_GE(took, 11000);
    EXPECT_LT(took, 60000);
    EXPECT_EQ(Figure(VideoTestGetLossPercent, true), 5000);  // 5 of 10
    EXPECT_EQ(Figure(VideoTestGetLossPercent, false), 5000);  // 1 of 2
    // A packet on a foreign channel is logged and left out of both streams. It does not end the
    // reading.
    EXPECT_NE(AuditLogContent().find("VideoTest: Bad packet Stream 7, Id 3"), std::string::npos);
    int progress = 0;
    VideoTestGetProgress(h_, &progress);
    EXPECT_EQ(progress, 40);  // video's highest id 4 of 10
}

// Neither stream ends: the progress is the slower stream's (video 4 of 10), not the faster
// one's (audio 1 of 2).
TEST_F(VideoTestScaled, ProgressIsTheSlowerStreams) {
    // Video's highest id gives 40 and audio's gives 50, so the expected 40 rules out both the
    // larger value and the average of 45.
    ScriptedRtsp peer(
        [](const std::string& method, int cseq) { return method == "DESCRIBE" ? Ok(cseq, kBothChannels) : Ok(cseq); },
        [](int fd) {
            for (int i = 0; i < 5; ++i) SendPacket(fd, 1, 100, i, static_cast<uint32_t>(i * 100));
            for (int i = 0; i < 2; ++i) SendPacket(fd, 0, 100, i, static_cast<uint32_t>(i * 500));
        });
    VideoPort(peer.port);
    ASSERT_EQ(Run(10, 100, 2, 100, 1000), kStatusComplete);
    int progress = 0;
    VideoTestGetProgress(h_, &progress);
    EXPECT_EQ(progress, 40);
}

// A packet too short for its id and time ends the stream as broken: what came before counts,
// the rest is lost, nothing past the packet is read as data.
TEST_F(VideoTestFixture, ShortMediaLengthEndsTheStream) {
    ScriptedRtsp peer(
        [](const std::string& method, int cseq) { return method == "DESCRIBE" ? Ok(cseq, kBothChannels) : Ok(cseq); },
        [](int fd) {
            for (int i = 0; i < 4; ++i) SendPacket(fd, 1, 100, i, static_cast<uint32_t>(i * 100));
            // Declares 4 bytes where id and time need 8. The five packets after it are well
            // formed, so counting even one of them would bring the loss below 60 %.
            SendPacket(fd, 1, 4, 4, 400);
            for (int i = 5; i < 10; ++i) SendPacket(fd, 1, 100, i, static_cast<uint32_t>(i * 100));
        });
    VideoPort(peer.port);
    // Without audio the result depends on the video stream alone.
    ASSERT_EQ(Run(10, 100, 0, 100, 1000), kStatusComplete);
    EXPECT_EQ(Figure(VideoTestGetLossPercent, true), 6000);
    EXPECT_NE(AuditLogContent().find("VideoTest: Broken media stream"), std::string::npos);
}

TEST_F(VideoTestFixture, StopEndsARunningTest) {
    const std::string server = fake_.HostAndPort();
    // The session name may be null. The 60 s are far longer than the test takes, so the run can
    // end early only through VideoTestStop.
    ASSERT_EQ(VideoTestInit(&h_, nullptr, server.c_str(), server.c_str(), 100, 20, 100, 0, 100, 10, 100, 0, 60000, 0, 0),
              kTestOk);
    ASSERT_EQ(VideoTestStart(h_, false), kTestOk);
    // A second start is refused while the first one runs, and the running test goes on
    // undisturbed.
    EXPECT_EQ(VideoTestStart(h_, false), kTestBusy);
    int progress = 0;
    // At 20 packets a second 60 s make 1200 packets, so 1 % is reached after about 12 of them, or
    // 0.6 s. The loop allows at least 2 s.
    for (int i = 0; i < 200 && progress == 0; ++i) {
        usleep(10000);
        VideoTestGetProgress(h_, &progress);
    }
    EXPECT_GT(progress, 0);
    EXPECT_EQ(VideoTestGetState(h_), kTestBusy);
    ASSERT_EQ(VideoTestStop(h_), kTestOk);
    // Read straight after the stop, without any wait: VideoTestStop returns with the final status
    // already set.
    int status = 0;
    VideoTestGetStatus(h_, &status);
    EXPECT_EQ(status, kStatusTerminated);
    EXPECT_EQ(VideoTestGetState(h_), kNoData);
    // A stopped test sends no report of its own, not even for the packets it did receive.
    EXPECT_TRUE(Reports("video").empty());
}

TEST(VideoTestInitBounds, RefusesWhatCannotBeHeld) {
    // The second row holds 1000000 video packets and another 2300 of audio and is accepted, so the
    // limit applies to each stream and not to their sum. The audio row goes over it with 2000000.
    struct Case {
        int videoBytes, videoPps, audioPps, durationMs, result;
    } cases[] = {
        {1400, 44, 23, 10000, kTestOk},
        {1400, 10000, 23, 100000, kTestOk},          // exactly 1000000 packets
        {1400, 10000, 23, 100001, kBadParameter},    // one more
        {1400, 44, 2000000, 1000, kBadParameter},
        {7, 44, 23, 10000, kBadParameter},           // no room for id and time
        {65536, 44, 23, 10000, kBadParameter},       // past the 16-bit length
        {1400, -1, 23, 10000, kBadParameter},
        {1400, 44, 23, -5, kBadParameter},
    };
    for (const Case& c : cases) {
        TestHandle h = nullptr;
        // The server names can be empty because nothing is contacted until the test is started.
        EXPECT_EQ(VideoTestInit(&h, "s", "", "", c.videoBytes, c.videoPps, 100, 0, 100, c.audioPps, 100, 0,
                                c.durationMs, 0, -1),
                  c.result)
            << c.videoBytes << " " << c.videoPps << " " << c.audioPps << " " << c.durationMs;
        // A refused call leaves the handle null, so the rest applies to accepted rows.
        if (h) {
            EXPECT_EQ(VideoTestGetState(h), kTestBusy);  // status 1 until it runs
            EXPECT_EQ(VideoTestDelete(h), kTestOk);
            // The caller's copy of the handle is unchanged after the first delete. Using it again
            // must be reported as an invalid handle.
            EXPECT_EQ(VideoTestDelete(h), kInvalidHandle);
        }
    }
}

TEST(VideoTestPieces, SpecDecoding) {
    OpenAuditLog(1 << 16);
    VideoTestParams p;
    EXPECT_EQ(p.video.pps, 44);
    EXPECT_EQ(p.audio.pps, 23);
    // Fields are split at '#' and their names match in either case. The result tells whether the
    // test is to run threaded; with no such field it is the default passed in, here false.
    EXPECT_FALSE(DecodeVideoTestSpec("videobpp=1000#VIDEOPPS=30#videocdt=50#videosdt=20#audiopps=0#numsecs=5#"
                                     "omitms=300#audiobpp=7#videopps=99999#colour=red",
                                     false, &p));
    EXPECT_EQ(p.video.bytes, 1000);
    EXPECT_EQ(p.video.pps, 30);  // 99999 is beyond the server's rate: kept
    EXPECT_EQ(p.video.discardMs, 50);
    EXPECT_EQ(p.video.dropMs, 20);
    EXPECT_EQ(p.audio.pps, 0);
    EXPECT_EQ(p.audio.bytes, 1400);  // 7 cannot hold id and time: kept
    EXPECT_EQ(p.durationMs, 5000);
    EXPECT_EQ(p.omitMs, 300);
    EXPECT_NE(AuditLogContent().find("Unused test parameter: colour=red"), std::string::npos);
    EXPECT_TRUE(DecodeVideoTestSpec("threaded=y", false, &p));
    // An empty spec changes nothing in p, so the URL checked next still shows the values decoded
    // above.
    EXPECT_TRUE(DecodeVideoTestSpec("", true, &p));
    // The drop time of 20 is part of the URL because the server applies it. The discard threshold
    // of 50 is not, as the client judges that itself.
    EXPECT_EQ(BuildVideoUrl(p), "rtsp://v.30.1000.20.a.0.1400.0.t.5000");
    EXPECT_EQ(BuildRtspRequest("PLAY", "rtsp://x", 3, "S1"), "PLAY rtsp://x RTSP/1.0\r\nCSeq: 3\r\nSession: S1\r\n\r\n");
    // With an empty session the header is left out altogether.
    EXPECT_EQ(BuildRtspRequest("SETUP", "rtsp://x", 1, ""), "SETUP rtsp://x RTSP/1.0\r\nCSeq: 1\r\n\r\n");

    TestDefinition d;
    ASSERT_TRUE(DecodeV8TestInfo("video", true, "videopps=12#numsecs=2#threaded=n", &d));
    EXPECT_EQ(d.video.video.pps, 12);
    EXPECT_EQ(d.video.durationMs, 2000);
    // The decoded test belongs to the first group with the video bit alone.
    EXPECT_EQ(d.groups[0], 1u << kTypeVideo);
}

// Feeds one character at a time and returns the state after the last one. It goes on past a
// finished or failed state, so the checks also show that such a state holds.
RtspReplyReader::State FeedAll(RtspReplyReader* r, const std::string& text) {
    RtspReplyReader::State s = RtspReplyReader::State::kReading;
    for (char c : text) s = r->Feed(c);
    return s;
}

TEST(VideoTestPieces, ReplyReader) {
    RtspReplyReader r;
    // The last line has no line break, so the reader has to find the end of the body by
    // Content-Length.
    const std::string body = "v=0\r\nm=audio 3 RTP/AVP 96\r\nm=video 4 RTP/AVP 96\r\ntcpmtu=1400&eof=1&";
    const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: KghDbAfD;timeout=60\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(FeedAll(&r, reply), RtspReplyReader::State::kComplete);
    EXPECT_EQ(r.Status(), 200);
    EXPECT_EQ(r.Session(), "KghDbAfD");
    EXPECT_EQ(r.AudioChannel(), 3);
    EXPECT_EQ(r.VideoChannel(), 4);
    EXPECT_EQ(r.Body(), body);
    // Nothing past the reply is taken.
    RtspReplyReader head;
    // Without a Content-Length the reply is complete at the blank line. An empty reason phrase is
    // accepted.
    EXPECT_EQ(FeedAll(&head, "RTSP/1.0 455 \r\n\r\n"), RtspReplyReader::State::kComplete);
    // A '$' here would be the first byte of a media packet, which belongs to InterleavedReader.
    EXPECT_EQ(head.Feed('$'), RtspReplyReader::State::kComplete);
    EXPECT_EQ(head.Status(), 455);
    // Long lines are cut, not kept whole; a body beyond 64 KiB is refused.
    RtspReplyReader longLine;
    EXPECT_EQ(FeedAll(&longLine, "RTSP/1.0 200 \r\nX: " + std::string(100000, 'a') + "\r\n"),
              RtspReplyReader::State::kReading);
    RtspReplyReader big;
    // Refused on reading the header line, before any of the body arrives.
    EXPECT_EQ(FeedAll(&big, "RTSP/1.0 200 \r\nContent-Length: 65537\r\n"), RtspReplyReader::State::kBad);
    RtspReplyReader huge;
    // The number does not fit in 64 bits and must not wrap round to a small, acceptable length.
    EXPECT_EQ(FeedAll(&huge, "RTSP/1.0 200 \r\nContent-Length: 99999999999999999999\r\n"),
              RtspReplyReader::State::kBad);
    RtspReplyReader channel;
    // The 16 bytes end at the last carriage return. Cut down to one byte, 300 would become channel
    // 44, so it has to be refused and not shortened.
    FeedAll(&channel, "RTSP/1.0 200 \r\nContent-Length: 16\r\n\r\nm=audio 300 x\r\n\r\n");
    EXPECT_EQ(channel.AudioChannel(), -1);  // not a channel byte
}

TEST(VideoTestPieces, InterleavedReaderAtEverySplit) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 3; ++i) {
        const auto p = EncodeVideoPacket(i % 2, 30 + i, i, static_cast<uint32_t>(1000 + i));
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    // The end packet is the shortest there is, 4 bytes of header and 8 of id and time. The four
    // packets together are 34 + 35 + 36 + 12 = 117 bytes.
    const auto end = EncodeVideoPacket(1, 8, -1, 5000);
    bytes.insert(bytes.end(), end.begin(), end.end());
    for (size_t split = 0; split <= bytes.size(); ++split) {
        InterleavedReader reader;
        std::vector<VideoPacket> got;
        // The bytes arrive in two pieces, as two recv calls might deliver them. The first and last
        // split leave one piece empty.
        for (auto [from, to] : {std::pair<size_t, size_t>{0, split}, {split, bytes.size()}}) {
            size_t at = from;
            while (at < to) {
                size_t used = 0;
                // Feed stops after one packet and reports how much it took, so the loop has to
                // pass in the rest, and Packet() is read before the next call.
                auto state = reader.Feed(bytes.data() + at, to - at, &used);
                at += used;
                ASSERT_NE(state, InterleavedReader::State::kBad);
                if (state == InterleavedReader::State::kPacket) got.push_back(reader.Packet());
            }
        }
        ASSERT_EQ(got.size(), 4u) << split;
        EXPECT_EQ(got[2].channel, 0);
        EXPECT_EQ(got[2].id, 2);
        EXPECT_EQ(got[2].sentMs, 1002);
        EXPECT_EQ(got[2].length, 32);
        EXPECT_EQ(got[3].id, -1);
        // Nothing of a half-read packet may be left over.
        EXPECT_TRUE(reader.Idle());
    }
    InterleavedReader junk;
    size_t used = 0;
    const uint8_t text[] = "RTSP/1.0 200";
    // A packet must start with '$'. Any other first byte means the two sides have lost step.
    EXPECT_EQ(junk.Feed(text, sizeof text, &used), InterleavedReader::State::kBad);
}

}  // namespace

namespace {

// The task runner's call: the task's parameters against its latched servers, the report sent,
// the record gone afterwards; nothing at all when the agent is stopping or the test is off.
TEST_F(VideoTestFixture, TaskRunnerCall) {
    TestDefinition task;
    ASSERT_TRUE(DecodeV8TestInfo("video", true, "videopps=20#videobpp=300#audiopps=10#audiobpp=100#numsecs=1", &task));
    task.testSpecId = 77;
    // The runner works on the servers latched in the task, so both are set here to the fake
    // controller.
    task.servers.latchedTest = NewServerWithDNSName(fake_.HostAndPort().c_str());
    task.servers.latchedReport = NewServerWithDNSName(fake_.HostAndPort().c_str());
    // With the stop flag already set the call returns 0, which is no test status, and nothing is
    // sent.
    std::atomic<bool> stop{true};
    EXPECT_EQ(DoVideoTestSendResults(&task, &stop), 0);
    EXPECT_TRUE(Reports("video").empty());
    stop = false;
    EXPECT_EQ(DoVideoTestSendResults(&task, &stop), kStatusComplete);
    const auto reports = Reports("video");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(TestlibTest::ReportKey(reports[0], "testspecid"), "77");
    EXPECT_EQ(TestlibTest::SplitDetailList(TestlibTest::ReportKey(reports[0], "detail.vtim")).size(), 20u);
    // With the type's bit cleared the test is off and the call returns 0 again, although the task
    // still holds its parameters and servers.
    task.groups[0] = 0;
    EXPECT_EQ(DoVideoTestSendResults(&task, &stop), 0);
}

}  // namespace

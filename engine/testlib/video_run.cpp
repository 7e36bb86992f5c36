// The video test's thread: configuration, connection, the RTSP requests, the interleaved stream
// and the statistics of each stream, then the report.
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/report_fields.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/stream_stats.h"
#include "testlib/test_errors.h"
#include "testlib/test_report.h"
#include "testlib/video_client_wire.h"
#include "testlib/video_test.h"

namespace Trevanta {

namespace {

constexpr int kVideoReadBytes = 4096;
// The longest single wait for data, so that a stop request is noticed within about this time.
constexpr int kVideoPollMs = 100;

// Ends the test with video error `code` (1..5): its text to the audit log, an error event to the
// report server (the test server without one), status 8 with -7.
void VideoTestSetError(VideoTest* t, int code) {
    // Run reads this code at its end to choose between kStatusFailed and kStatusComplete.
    t->errorCode = code;
    AuditLog("%s\n", VideoTestErrorText(code));
    PostErrorEvent(t->hasReportServer ? t->reportServer : t->testServer, 4, code);
    t->lastError.Set(kNoData);
    t->status = kStatusFailed;
}

// One run of the test. Figures gather in members here without a lock and reach the shared record
// only in Finish. Request and VideoTestReadStream read through the same buffer, so stream bytes
// that came in with the PLAY reply are not lost between them.
class VideoRun {
public:
    explicit VideoRun(VideoTest* t) : t_(t), clock_(QV::CurrentClock()) {}
    void Run();

private:
    // Either flag stops the run: the test's own, or the agent's when there is one.
    bool Stopped() const { return t_->stop.load() || (t_->agentStop && t_->agentStop->load()); }
    // Bytes into the buffer within `waitMs`: the count, 0 for none yet, -1 once closed.
    int Fill(int64_t waitMs);
    bool Request(const char* method, int* elapsedMs);
    void SkipMedia(uint8_t byte);
    void PrepareStream(VideoStreamResult* s, const VideoStreamParams& p);
    // Reads the interleaved packets until both streams ended, the duration and its grace have
    // passed, the stream broke or the test stops: whether both streams ended.
    bool VideoTestReadStream();
    void NotePacket(const VideoPacket& packet, int64_t arrival);
    void UpdateProgress();
    void Analyse(VideoStreamResult* s, const VideoStreamParams& p, int omitMs);
    void LogParameters(const std::string& host, int port);
    void LogResults();
    void Finish();

    VideoTest* t_;
    QV::Clock& clock_;
    SOCK* sock_ = nullptr;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kVideoReadBytes);
    // The unread bytes are buffer_[at_] up to buffer_[have_ - 1]; equal values mean an empty
    // buffer.
    size_t at_ = 0, have_ = 0;
    InterleavedReader media_;      // media met while waiting for a reply
    InterleavedReader stream_;     // the stream after PLAY
    KeyValState keys_{};
    QualityMetrics metrics_;
    VideoStreamResult video_, audio_;
    // The zero point of the arrival times, taken just before PLAY is sent.
    int64_t playStart_ = 0;
    // Arrival of the latest media packet on either stream; -1 until the first.
    int64_t lastPacket_ = -1;
    int maxGap_ = 0;
    // Milliseconds each step took; -1 for a step that was not reached.
    int rtt_ = -1, setup_ = -1, describe_ = -1, play_ = -1, teardown_ = -1;
    bool streamed_ = false;
    bool broken_ = false;
};

int VideoRun::Fill(int64_t waitMs) {
    // Unread bytes are handed out before the socket is touched. A caller must consume them all to
    // get new data, as recv overwrites the buffer from its start.
    if (at_ < have_) return static_cast<int>(have_ - at_);
    const int ready = WaitForSocket(sock_->fd, false, std::max<int64_t>(waitMs, 0));
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    const ssize_t n = recv(sock_->fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n == 0) return -1;
    // A wake-up with nothing to read or an interrupted call is no failure; it counts as no data
    // yet.
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    at_ = 0;
    have_ = static_cast<size_t>(n);
    return static_cast<int>(n);
}

void VideoRun::SkipMedia(uint8_t byte) {
    size_t used = 0;
    // Only the reader's position matters here: Idle() tells Request when the packet is over. The
    // packet itself is not recorded.
    media_.Feed(&byte, 1, &used);
}

// Sends one request and reads its reply, with kVideoReplyWaitMs for both together. False means no
// complete reply came; a reply with an error status still returns true, so the caller must check
// rtspStatus. `elapsedMs` is set in both cases.
bool VideoRun::Request(const char* method, int* elapsedMs) {
    const int cseq = ++t_->cseq;
    AuditLog("Peforming %s (url=%s, cseq=%d)\n", method, t_->url.c_str(), cseq);
    const std::string text = BuildRtspRequest(method, t_->url, cseq, t_->rtspSession);
    const int64_t start = clock_.NowSteadyMs();
    bool complete = SendWithTimeout(sock_, 10, 0, text.data(), static_cast<int>(text.size())) ==
                    static_cast<int>(text.size());
    RtspReplyReader reply;
    bool started = false;
    while (complete && reply.GetState() == RtspReplyReader::State::kReading) {
        const int64_t left = kVideoReplyWaitMs - (clock_.NowSteadyMs() - start);
        if (left <= 0 || Stopped()) {
            complete = false;
            break;
        }
        // Waits in short steps, so the test above sees a stop request well before the reply time
        // is up.
        const int n = Fill(std::min<int64_t>(left, kVideoPollMs));
        if (n < 0) {
            complete = false;
            break;
        }
        // Byte by byte: what follows the reply (the stream after PLAY) stays in the buffer.
        while (at_ < have_ && reply.GetState() == RtspReplyReader::State::kReading) {
            const uint8_t byte = buffer_[at_++];
            // Media still arriving before the reply (a TEARDOWN cut short) is skipped whole.
            if (!started && (byte == '$' || !media_.Idle())) {
                SkipMedia(byte);
                continue;
            }
            // From the first reply byte on, a '$' is part of the reply's text and no longer begins
            // a packet.
            started = true;
            reply.Feed(static_cast<char>(byte));
        }
    }
    complete = complete && reply.GetState() == RtspReplyReader::State::kComplete;
    *elapsedMs = static_cast<int>(std::min<int64_t>(clock_.NowSteadyMs() - start, INT_MAX));
    AuditLog("%s %s after %dms\n", method, complete ? "completed" : "failed", *elapsedMs);
    if (!complete) return false;
    t_->rtspStatus = reply.Status();
    // A reply that names no session or channel leaves the earlier values, so the session from
    // SETUP goes into the later requests and the channels from DESCRIBE outlast PLAY.
    if (!reply.Session().empty()) t_->rtspSession = reply.Session();
    if (reply.AudioChannel() >= 0) t_->audioChannel = reply.AudioChannel();
    if (reply.VideoChannel() >= 0) t_->videoChannel = reply.VideoChannel();
    if (!reply.Body().empty())
        ProcessQualityKeyVals(&metrics_, &keys_, reply.Body().data(), static_cast<int>(reply.Body().size()));
    return true;
}

void VideoRun::PrepareStream(VideoStreamResult* s, const VideoStreamParams& p) {
    *s = VideoStreamResult();
    // 50 packets per second for 10000 ms give 500. The product is 64-bit, and negative input
    // counts as 0.
    s->expected = static_cast<int64_t>(std::max(p.pps, 0)) * std::max(t_->params.durationMs, 0) / 1000;
    s->packetBytes = p.bytes;
    // Outside this range the lists stay empty while `expected` keeps its value, so code that
    // indexes them must test the lists and not the count.
    if (s->expected >= 1 && s->expected <= kMaxVideoExpectedPackets) {
        s->sent.assign(static_cast<size_t>(s->expected), 0);
        // -1 marks a packet that has not arrived; the statistics and the report rely on it.
        s->received.assign(static_cast<size_t>(s->expected), -1);
    }
}

void VideoRun::UpdateProgress() {
    // Progress follows the slower stream. Starting at 100 gives 100 once neither stream is left to
    // wait for.
    int smallest = 100;
    for (const VideoStreamResult* s : {&video_, &audio_}) {
        // A stream that ended (or expects nothing) is done, whatever its highest id.
        if (s->expected < 1 || s->ended) continue;
        // Rounds to the nearest percent: id 3 of 8 expected gives (300 + 4) / 8 = 38.
        const int64_t p = (static_cast<int64_t>(s->highestId) * 100 + s->expected / 2) / s->expected;
        smallest = std::min<int>(smallest, static_cast<int>(std::clamp<int64_t>(p, 0, 100)));
    }
    t_->progress = smallest;
}

void VideoRun::NotePacket(const VideoPacket& packet, int64_t arrival) {
    VideoStreamResult* s = nullptr;
    // Video is tested first, so it gets the packets if both streams were given the same channel.
    if (packet.channel == t_->videoChannel) s = &video_;
    else if (packet.channel == t_->audioChannel) s = &audio_;
    if (!s) {
        AuditLog("VideoTest: Bad packet Stream %d, Id %d\n", packet.channel, packet.id);
        return;
    }
    // A negative id is the server's end mark. It carries no media, so it does not count towards
    // the longest gap.
    if (packet.id < 0) {
        s->ended = true;
        UpdateProgress();
        return;
    }
    // The gap is measured over both streams together, and packets with an id beyond the expected
    // count are included.
    if (lastPacket_ >= 0) maxGap_ = std::max(maxGap_, static_cast<int>(std::min<int64_t>(arrival - lastPacket_, INT_MAX)));
    lastPacket_ = arrival;
    // The id comes from the peer, so it must be checked against the lists before it is used as an
    // index.
    if (packet.id < s->expected && !s->received.empty()) {
        const size_t id = static_cast<size_t>(packet.id);
        // A repeated id overwrites the earlier arrival, so the last copy counts.
        s->received[id] = static_cast<int32_t>(std::min<int64_t>(arrival, INT_MAX));
        s->sent[id] = packet.sentMs;
        s->highestId = std::max(s->highestId, packet.id);
    }
    UpdateProgress();
}

bool VideoRun::VideoTestReadStream() {
    // PrepareStream replaces the whole result, so the ended flags have to be set after it.
    PrepareStream(&video_, t_->params.video);
    PrepareStream(&audio_, t_->params.audio);
    // A stream without a channel counts as ended.
    video_.ended = t_->videoChannel < 0;
    audio_.ended = t_->audioChannel < 0;
    const int64_t limit = static_cast<int64_t>(t_->params.durationMs) + kVideoReadGraceMs;
    while (!(video_.ended && audio_.ended) && !Stopped()) {
        const int64_t elapsed = clock_.NowSteadyMs() - playStart_;
        if (elapsed >= limit) break;
        const int n = Fill(std::min<int64_t>(limit - elapsed, kVideoPollMs));
        if (n < 0) break;
        // Taken once per read: packets that came in the same chunk share one arrival time.
        const int64_t arrival = clock_.NowSteadyMs() - playStart_;
        while (at_ < have_) {
            size_t used = 0;
            // Feed stops after each packet header, so a chunk with several packets takes several
            // rounds, `used` moving at_ forward each time.
            const InterleavedReader::State state = stream_.Feed(buffer_.data() + at_, have_ - at_, &used);
            at_ += used;
            if (state == InterleavedReader::State::kPacket) NotePacket(stream_.Packet(), arrival);
            if (state == InterleavedReader::State::kBad) {
                // A packet too short for its id and time, or bytes where a packet should begin.
                AuditLog("VideoTest: Broken media stream\n");
                broken_ = true;
                // The rest of the chunk cannot be split into packets any more, so it is dropped.
                at_ = have_ = 0;
                break;
            }
        }
        if (broken_) break;
    }
    AuditLog("Video test end.\n");
    return video_.ended && audio_.ended;
}

void VideoRun::Analyse(VideoStreamResult* s, const VideoStreamParams& p, int omitMs) {
    // Without packet lists the figures keep their initial values.
    if (s->received.empty()) return;
    StreamStats stats;
    // The statistics work directly on the stream's own lists, so these must not be resized before
    // calculateStats returns.
    stats.sent = s->sent.data();
    stats.received = s->received.data();
    stats.count = static_cast<int>(s->received.size());
    // Turns the omitted time into a number of packets, at most all of them: 2000 ms at 50 packets
    // per second leaves out the first 100.
    const int64_t skip = std::min<int64_t>(static_cast<int64_t>(omitMs) * p.pps / 1000, stats.count);
    calculateStats(&stats, p.discardMs, static_cast<int>(skip));
    s->baseline = stats.meanDelay;
    s->jitter = stats.jitter;
    s->loss = stats.loss;
    s->discards = stats.discards;
}

void VideoRun::LogParameters(const std::string& host, int port) {
    const VideoTestParams& p = t_->params;
    AuditLog("\nStarting Video Test to %s, port %d\n", host.c_str(), port);
    AuditLog("Duration = %dms\n", p.durationMs);
    for (const auto& [name, s] : {std::pair<const char*, const VideoStreamParams*>{"Video", &p.video},
                                  std::pair<const char*, const VideoStreamParams*>{"Audio", &p.audio}}) {
        AuditLog("%s:\n Bytes per packet   = %d\n", name, s->bytes);
        AuditLog(" Packets per second = %d\n", s->pps);
        AuditLog(" Discard threshold  = %dms\n", s->discardMs);
        AuditLog(" Drop threshold     = %dms\n", s->dropMs);
    }
}

// Logs the figures from the members, so it has to run before Finish moves them away.
void VideoRun::LogResults() {
    AuditLog("\nTimings:-\nRTT: %dms\nSETUP: %dms\nDESCRIBE: %dms\nPLAY: %dms\nTEARDOWN: %dms\n", rtt_, setup_,
             describe_, play_, teardown_);
    AuditLog("\nJitter:-\n");
    // The jitter is in hundredths of a millisecond, 1234 printing as 12.34ms. A negative one means
    // there is none, and its line is left out.
    if (video_.jitter >= 0) AuditLog("Video: %d.%02dms\n", video_.jitter / 100, video_.jitter % 100);
    if (audio_.jitter >= 0) AuditLog("Audio: %d.%02dms\n", audio_.jitter / 100, audio_.jitter % 100);
    AuditLog("\nLoss:-\n");
    AuditLog("Video: %d.%02d%%\n", video_.loss / 100, video_.loss % 100);
    AuditLog("Audio: %d.%02d%%\n", audio_.loss / 100, audio_.loss % 100);
    AuditLog("\nDiscards:-\n");
    AuditLog("Video: %d.%02d%%\n", video_.discards / 100, video_.discards % 100);
    AuditLog("Audio: %d.%02d%%\n", audio_.discards / 100, audio_.discards % 100);
}

// The figures go to the record under its mutex.
void VideoRun::Finish() {
    std::lock_guard<std::mutex> lock(t_->resultsMutex);
    // The moves empty the members, so the analysis and the log must be done by now.
    t_->videoStream = std::move(video_);
    t_->audioStream = std::move(audio_);
    t_->rttMs = rtt_;
    t_->setupMs = setup_;
    t_->describeMs = describe_;
    t_->playMs = play_;
    t_->teardownMs = teardown_;
    t_->maxGapMs = maxGap_;
    t_->lastPacketMs = lastPacket_;
    t_->failed = broken_;
    t_->metrics = std::move(metrics_);
    // A broken stream still counts as valid, with `failed` set beside it; a stopped test does not.
    t_->valid = streamed_ && !Stopped();
}

void VideoRun::Run() {
    ResetKeyVal(&keys_);
    QualityMetricsClear(&metrics_);
    t_->status = kStatusConnecting;
    // Without a configuration there is no port to connect to, so the run ends here, with no error
    // event and nothing stored by Finish.
    if (!t_->hasTestServer || !GetServerConfig(&t_->testServer)) {
        AuditLog("Failed to get server config\n");
        t_->lastError.Set(kServerUnreachable);
        t_->status = kStatusFailed;
        return;
    }
    const int port = t_->testServer.plain.videoPort;
    if (port < 1) {
        VideoTestSetError(t_, 5);
        return;
    }
    // Clears what an earlier run may have left in the record, so no old session or channel gets
    // into this one.
    t_->cseq = 0;
    t_->rtspSession.clear();
    t_->audioChannel = t_->videoChannel = -1;
    t_->url = BuildVideoUrl(t_->params);
    t_->status = kStatusTesting;
    const std::string host = ServerHost(t_->testServer);
    LogParameters(host, port);
    sock_ = TcpConnectGetRtt(host.c_str(), port, &rtt_);
    if (!sock_) {
        VideoTestSetError(t_, 1);
    } else if (!Request("SETUP", &setup_) || t_->rtspStatus < 200 || t_->rtspStatus > 299) {
        // A stop makes Request fail too, and that must not be reported as a server error.
        if (!Stopped()) VideoTestSetError(t_, 2);
    } else if (!Request("DESCRIBE", &describe_) || t_->audioChannel < 0 || t_->videoChannel < 0) {
        // DESCRIBE is judged by its result, not its status: both channels must be known, or
        // packets could not be told apart.
        if (!Stopped()) VideoTestSetError(t_, 3);
    } else {
        // Set before the request goes out, because media may come in right behind the reply. The
        // arrival times therefore include the time PLAY takes.
        playStart_ = clock_.NowSteadyMs();
        if (!Request("PLAY", &play_) || t_->rtspStatus < 200 || t_->rtspStatus > 299) {
            if (!Stopped()) VideoTestSetError(t_, 4);
        } else {
            AuditLog("Video test: streaming started\n");
            // The result is not needed: a stream that ran out of time or broke is still analysed
            // and reported with what arrived.
            VideoTestReadStream();
            streamed_ = true;
        }
    }
    // Sent after a failed step as well, once the server has given a session. Its outcome changes
    // nothing but the logged time.
    if (sock_ && !t_->rtspSession.empty() && !Stopped()) Request("TEARDOWN", &teardown_);
    FinishQualityKeyVals(&metrics_, &keys_);
    if (streamed_) {
        AuditLog("Calculating jitter, loss and discards (excluding first %dms)\n", t_->params.omitMs);
        Analyse(&video_, t_->params.video, t_->params.omitMs);
        Analyse(&audio_, t_->params.audio, t_->params.omitMs);
        LogResults();
    }
    Finish();
    // Read once, so that the decision to report and the final status below agree even if a stop
    // comes in between.
    const bool stopped = Stopped();
    if (streamed_ && !stopped && t_->hasReportServer) {
        t_->status = kStatusReporting;
        ReportBody body = VideoReportBody(t_);
        ReportIds ids;
        POSTTestResults(t_->reportServer, "Video", &body, DecodeSpeedTestId, &ids);
        // Locked only after the post, as VideoReportBody takes the same mutex and a slow server
        // should not block readers of the results.
        std::lock_guard<std::mutex> lock(t_->resultsMutex);
        t_->reportId = ids.vlsId;
        t_->secondId = ids.testId;
    }
    CloseSocket(sock_);
    sock_ = nullptr;
    // A stop outranks any error noted earlier.
    if (stopped) {
        t_->lastError.Set(kTestStopped);
        t_->status = kStatusTerminated;
    } else {
        t_->status = t_->errorCode.load() != 0 ? kStatusFailed : kStatusComplete;
    }
}

}  // namespace

// Runs the whole test on the calling thread and returns when it has ended.
void DoVideoTest(VideoTest* test) { VideoRun(test).Run(); }

}  // namespace Trevanta

/*
 * Serves RTSP test sessions and the media streams they start. A session reads requests from its
 * socket, answers them in order and, on the first PLAY after an accepted SETUP, starts an audio
 * and a video thread that send numbered, time-stamped packets at the requested rate. The session
 * and its streams share one VideoConnection, which puts their writes in line and closes the socket
 * when the last of them lets go. On leaving its loop the session tells the streams to stop and
 * waits a bounded time for them. Starting and stopping go through a single listener slot.
 */
#include "testlib/video_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/random_payload.h"
#include "testlib/run_clock.h"
#include "testlib/listener_slot.h"
#include "testlib/satellite_listener.h"
#include "testlib/satellite_threads.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

// This and the next limit bound what one request can make the reader hold or process.
constexpr int kMaxLineBytes = 1024;
constexpr int kMaxRequestLines = 32;
constexpr int kRtspReadBytes = 512;
constexpr int kSessionLimitMs = 10000;  // until a SETUP gives the duration
constexpr int kSessionGraceMs = 30000;  // after the duration
constexpr int kStreamFinishMs = 20000;
constexpr int kSendSeconds = 10;
const char kSessionLetters[] = "JehDbAfC";
// The client takes its channels from the numbers after "m=audio" and "m=video", so they must agree
// with kVideoAudioChannel and kVideoVideoChannel, which tag the packets.
const char kDescription[] =
    "v=0\r\no=- 1334409618703 1334409618703 IN IP4 127.0.0.1\r\ns=Streaming Video Test\r\ni=Streaming video test "
    "data - intended for Linkora Server\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\nm=audio 0 RTP/AVP 96\r\nm=video 1 RTP/AVP "
    "96\r\n";

// The RTSP connection both streams and the session write to: one whole packet or reply at a time,
// in the order the writers came. A plain mutex has no order: over a link slower than the stream,
// the video thread (always behind, never sleeping) took the connection back each time it let go,
// and audio packets due long before waited behind hundreds of ms of video until the drop
// threshold skipped the ones after them.
struct VideoConnection {
    std::mutex turnMutex;
    std::condition_variable turnChanged;
    uint64_t nextTicket = 0;  // guarded by turnMutex
    uint64_t serving = 0;     // the ticket whose write goes now; guarded by turnMutex
    SOCK* sock = nullptr;             // owned here: a stream never writes to a closed socket
    std::atomic<bool> stop{false};    // the session ends: streams stop
    std::atomic<bool> failed{false};  // a write failed
    std::mutex streamsMutex;
    std::condition_variable streamsChanged;
    int streams = 0;  // running streams, guarded by streamsMutex

    // The last of the session and its streams to let go closes the connection.
    ~VideoConnection() { CloseSocket(sock); }

    // The wait is bounded: each write before this one gives up after kSendSeconds.
    bool Write(const void* bytes, int length) {
        std::unique_lock<std::mutex> lock(turnMutex);
        const uint64_t ticket = nextTicket++;
        turnChanged.wait(lock, [&] { return serving == ticket; });
        // Released while sending, so that other writers can draw their tickets meanwhile.
        lock.unlock();
        bool sent = false;
        if (!failed.load()) {
            // A part-written packet counts as a failure: whatever followed it would be read as the
            // rest of that packet.
            sent = SendWithTimeout(sock, kSendSeconds, 0, bytes, length) == length;
            if (!sent) failed.store(true);
        }
        lock.lock();
        // The turn passes on after a failure too; otherwise the writers behind would wait for
        // ever.
        ++serving;
        lock.unlock();
        // Wakes all waiters, as only the one holding the next ticket can go on and a single
        // wake-up might reach another.
        turnChanged.notify_all();
        return sent;
    }
};

struct StreamStart {
    // This reference keeps the socket open for as long as the stream may write, even when the
    // session has gone.
    std::shared_ptr<VideoConnection> connection;
    VideoStreamSpec spec;
    int channel = 0;
    int durationMs = 0;
    int64_t playStart = 0;  // library clock ms
};

// Shared by the listener's sessions: the list their stream threads live in.
struct VideoSessions {
    SatServerThreadList streams;
};


// Counts one stream out and wakes WaitForStreams. It also takes back the count of a stream whose
// thread did not start.
void StreamEnded(VideoConnection* c) {
    std::lock_guard<std::mutex> lock(c->streamsMutex);
    --c->streams;
    c->streamsChanged.notify_all();
}

void VideoTestStreamThread(SatServerThread* record) {
    SatServerThreadInit(record);
    // A reference of the thread's own, because StreamEnded below uses the connection after the
    // record has gone.
    const auto start = std::static_pointer_cast<StreamStart>(record->extra);
    VideoConnection& c = *start->connection;
    const VideoStreamSpec& spec = start->spec;
    QV::Clock& clock = QV::CurrentClock();
    // 30 packets per second for 10000 ms give 300. A rate of 0 gives no packets, so the division
    // by the rate below is not reached.
    const uint64_t total = spec.pps > 0 ? static_cast<uint64_t>(spec.pps) * start->durationMs / 1000 : 0;
    uint64_t i = 0;
    for (; i < total && !c.stop.load() && !record->stop.load() && !c.failed.load(); ++i) {
        // Worked out from the index, not from the packet before, so rounding does not add up: at
        // 30 per second the packets are due at 0, 33, 67 and 100 ms.
        const int64_t due = start->playStart + static_cast<int64_t>((i * 1000 + spec.pps / 2) / spec.pps);
        const int64_t wait = due - clock.NowSteadyMs();
        if (wait > 0) clock.SleepMs(wait);
        const int64_t now = clock.NowSteadyMs();
        // Skips a packet that is already too late, letting the stream catch up; a threshold of 0
        // turns this off. The skipped id is not reused, so the client counts that packet as lost.
        if (spec.dropMs > 0 && now - due > spec.dropMs) {
            AuditLog("VideoTestServer: Dropping packet %llu stream %d\n", static_cast<unsigned long long>(i),
                     start->channel);
            continue;
        }
        // The time stamp is taken before Write waits for its turn, so time spent in line shows as
        // delay at the client.
        const std::vector<uint8_t> packet = EncodeVideoPacket(start->channel, spec.bytes, static_cast<int32_t>(i),
                                                              static_cast<uint32_t>(now - start->playStart));
        c.Write(packet.data(), static_cast<int>(packet.size()));
    }
    // The end mark goes out only when the stream ran its full length. Its id of -1 tells the
    // client to stop waiting for this stream.
    if (!c.failed.load() && !c.stop.load() && !record->stop.load()) {
        const uint32_t now = static_cast<uint32_t>(clock.NowSteadyMs() - start->playStart);
        AuditLog("VideoTestServer: Sent last packet (%llu) at %ums(%ums)\n", static_cast<unsigned long long>(i), now,
                 static_cast<unsigned>(start->durationMs));
        const std::vector<uint8_t> end = EncodeVideoPacket(start->channel, kVideoMinPacketBytes, -1, now);
        c.Write(end.data(), static_cast<int>(end.size()));
    }
    AuditLog("VideoTestStreamThread exiting\n");
    // The record goes before the session hears the stream ended: once a stop has waited for the
    // session, no stream of it still holds a thread slot.
    SatServerThreadExit(record);
    StreamEnded(&c);
}

bool StartStream(VideoSessions* sessions, const std::shared_ptr<VideoConnection>& c, const VideoStreamSpec& spec,
                 int channel, int durationMs, int64_t playStart) {
    auto start = std::make_shared<StreamStart>();
    start->connection = c;
    start->spec = spec;
    start->channel = channel;
    start->durationMs = durationMs;
    start->playStart = playStart;
    {
        std::lock_guard<std::mutex> lock(c->streamsMutex);
        // Counted before the thread starts, since a short stream could end and count itself out
        // before the start call returns.
        ++c->streams;
    }
    // The stream writes through the connection: the socket stays the session's.
    if (StartSatServThread(c->sock, 0, 0, 0, &sessions->streams, VideoTestStreamThread, "trv-video-strm", 0, start,
                           false)) {
        return true;
    }
    StreamEnded(c.get());
    return false;
}

void WaitForStreams(VideoConnection* c) {
    // Set before the wait, or a stream with a long time still to run would use up the whole limit.
    c->stop.store(true);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    std::unique_lock<std::mutex> lock(c->streamsMutex);
    // A stream that outlasts the limit is left running; its own reference keeps the connection
    // valid.
    while (c->streams > 0 && clock.NowSteadyMs() - start < kStreamFinishMs) {
        // Wakes every 2 ms even without a notice, because the limit is measured on the library
        // clock.
        c->streamsChanged.wait_for(lock, std::chrono::milliseconds(2));
    }
}

void VideoTestServerSession(SatServerThread* record) {
    SatServerThreadInit(record);
    auto* sessions = static_cast<VideoSessions*>(record->extra.get());
    auto c = std::make_shared<VideoConnection>();
    c->sock = record->socket;
    // The connection owns the socket from here on: a stream still writing keeps it open.
    LockThreadList();
    record->ownsSocket = false;
    ReleaseThreadList();
    QV::Clock& clock = QV::CurrentClock();
    const int64_t started = clock.NowSteadyMs();
    int64_t limit = kSessionLimitMs;
    RtspRequestReader reader;
    VideoSetup setup;
    bool haveSetup = false;
    bool playing = false;
    bool done = false;
    std::string sessionLine;
    char buffer[kRtspReadBytes];
    while (!done && !record->stop.load() && !c->failed.load() && clock.NowSteadyMs() - started < limit) {
        // A negative count ends the session; with 0 the loop goes round and tests the stop flag,
        // the connection and the time limit again.
        const int n = recvWithTimeOut(c->sock->fd, 0, 100000, buffer, sizeof buffer);
        if (n < 0) break;
        // One read may hold several requests or part of one. They are answered in order, and
        // whatever follows a TEARDOWN is ignored.
        for (int i = 0; i < n && !done; ++i) {
            const RtspRequestReader::State state = reader.Feed(buffer[i]);
            if (state == RtspRequestReader::State::kReading) continue;
            if (state == RtspRequestReader::State::kBad) {
                // After a malformed request it is unknown where the next one begins, so the
                // session answers 400 and ends. The CSeq is left out.
                const std::string reply = BuildRtspReply(400, "", sessionLine, "", "");
                c->Write(reply.data(), static_cast<int>(reply.size()));
                done = true;
                break;
            }
            const std::string& method = reader.Method();
            int code = 200;
            std::string header;
            std::string body;
            bool startPlay = false;
            if (method == "SETUP") {
                // Parsed into a copy, so a refused SETUP leaves an earlier accepted one in force.
                VideoSetup asked;
                if (playing) {
                    // The running streams have their own copy of the setup, so a change now would
                    // not reach them.
                    code = 455;
                } else if (!ParseVideoUrl(reader.Url(), &asked) || !VideoSetupAllowed(asked)) {
                    code = 400;
                } else {
                    setup = asked;
                    haveSetup = true;
                    // The limit counts from the session's start and never shrinks: a SETUP at 200
                    // ms for a 10000 ms test moves it to 40200 ms.
                    limit = std::max<int64_t>(limit, clock.NowSteadyMs() - started + setup.durationMs + kSessionGraceMs);
                    header = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=PLAY\r\n";
                }
            } else if (method == "DESCRIBE") {
                body = kDescription;
            } else if (method == "PLAY") {
                if (!haveSetup) {
                    code = 455;
                } else {
                    // A second PLAY is answered with 200 but starts no further streams.
                    startPlay = !playing;
                }
            } else if (method == "TEARDOWN") {
                // The loops end only after the reply below has been written.
                done = true;
            } else if (method == "OPTIONS") {
                header = "Public: DESCRIBE, SETUP, PLAY, TEARDOWN\r\n";
            } else {
                code = 501;
            }
            // Made once, with the first successful reply, then repeated in later replies so the
            // session keeps its name.
            if (code == 200 && sessionLine.empty()) sessionLine = MakeVideoSessionLine(GetMsTicks());
            const std::string reply = BuildRtspReply(code, reader.CSeqLine(), sessionLine, header, body);
            // The reply goes out before the streams start, so no packet can come ahead of the
            // answer to PLAY.
            c->Write(reply.data(), static_cast<int>(reply.size()));
            // Comes after the reply is built, because `method` and the CSeq line live in the
            // reader.
            reader.Reset();
            if (startPlay) {
                playing = true;
                // Both streams get the same start time, which keeps their schedules and time
                // stamps comparable.
                const int64_t playStart = clock.NowSteadyMs();
                StartStream(sessions, c, setup.audio, kVideoAudioChannel, setup.durationMs, playStart);
                StartStream(sessions, c, setup.video, kVideoVideoChannel, setup.durationMs, playStart);
            }
        }
    }
    // Needed on each way out of the loop. The socket is closed later, when the last reference to
    // the connection goes.
    WaitForStreams(c.get());
    AuditLog("VideoTestThread exiting\n");
    SatServerThreadExit(record);
}

// One list for the streams of every session, made once.
std::shared_ptr<void> SessionsOf(SatListener*) {
    static const auto sessions = std::make_shared<VideoSessions>();
    return sessions;
}

void StopListener(const std::shared_ptr<SatListener>& listener) {
    TerminateSatListener(listener.get(), kVideoServerMagic);
}

int OpenListener(const std::shared_ptr<SatListener>& listener, int port) {
    // The session routine and its settings must be in place before StartSatListener, as clients
    // may connect from then on.
    listener->routine = VideoTestServerSession;
    listener->clientThreadName = "trv-video-sess";
    listener->clientTimeLimitMs = kSessionLimitMs;
    listener->makeExtra = SessionsOf;
    listener->logName = "VideoTestServerRun";
    return StartSatListener(listener, port, "trv-video-srv");
}

// Made on first use and shared by the four public calls at the end of the file, which therefore
// act on the same slot.
ListenerSlot<SatListener>& VideoSlot() {
    static ListenerSlot<SatListener> slot(kVideoServerMagic, OpenListener, StopListener);
    return slot;
}

// Reads a ".%d" group at `*p`; false when there is none or it does not fit an int.
bool ReadNumber(const char** p, int* out) {
    if (**p != '.') return false;
    const char* q = *p + 1;
    if (*q < '0' || *q > '9') return false;
    long long value = 0;
    for (; *q >= '0' && *q <= '9'; ++q) {
        value = value * 10 + (*q - '0');
        // Tested after each digit, so `value` cannot overflow: 2147483648 is refused as soon as
        // its last digit is added. On failure neither `*p` nor `*out` has changed.
        if (value > INT_MAX) return false;
    }
    *out = static_cast<int>(value);
    *p = q;
    return true;
}

}  // namespace

bool ParseVideoUrl(const std::string& url, VideoSetup* setup) {
    *setup = VideoSetup();
    const size_t slashes = url.find("//");
    const char* p = url.c_str() + (slashes == std::string::npos ? 0 : slashes + 2);
    while (*p) {
        const char kind = *p++;
        if (kind == 'v' || kind == 'a') {
            VideoStreamSpec& spec = kind == 'v' ? setup->video : setup->audio;
            int* fields[] = {&spec.pps, &spec.bytes, &spec.dropMs};
            for (int* field : fields) {
                // A group may be shorter than three numbers; the fields left out keep their
                // defaults.
                if (*p != '.') break;
                if (!ReadNumber(&p, field)) return false;
            }
        } else if (kind == 't') {
            if (*p == '.' && !ReadNumber(&p, &setup->durationMs)) return false;
        }
        if (*p == '.') ++p;
    }
    return true;
}

// Checks the numbers a client asked for, which ParseVideoUrl takes as they come. A session keeps a
// setup only after this, so the stream threads work within these limits. A small packet size
// passes, since EncodeVideoPacket raises it to the minimum.
bool VideoSetupAllowed(const VideoSetup& s) {
    for (const VideoStreamSpec* spec : {&s.video, &s.audio}) {
        if (spec->pps < 0 || spec->pps > kVideoMaxPps) return false;
        if (spec->bytes < 0 || spec->bytes > kVideoMaxPacketBytes) return false;
        if (spec->dropMs < 0) return false;
    }
    return s.durationMs >= 0 && s.durationMs <= kVideoMaxDurationMs;
}

RtspRequestReader::State RtspRequestReader::Feed(char c) {
    if (state_ != State::kReading) return state_;
    if (c == '\r') return state_;
    if (c != '\n') {
        // A line may hold exactly kMaxLineBytes characters; the next one makes the request bad
        // instead of being cut off.
        if (static_cast<int>(line_.size()) >= kMaxLineBytes) return state_ = State::kBad;
        line_.push_back(c);
        return state_;
    }
    if (line_.empty()) {
        // An empty line before any request line is skipped (a client's stray CRLF).
        if (lines_ > 0) state_ = State::kComplete;
        return state_;
    }
    // Counted before the line is read, so EndLine sees 1 for the request line and higher numbers
    // for header lines.
    if (++lines_ > kMaxRequestLines) return state_ = State::kBad;
    EndLine();
    line_.clear();
    return state_;
}

void RtspRequestReader::EndLine() {
    if (lines_ == 1) {
        const size_t space = line_.find(' ');
        // Without a space the whole line is the method and the URL stays empty.
        method_ = line_.substr(0, space);
        if (space != std::string::npos) {
            const size_t end = line_.find(' ', space + 1);
            url_ = line_.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
        }
    } else if (strncasecmp(line_.c_str(), "CSeq:", 5) == 0) {
        // Kept as the client wrote it, because the reply sends the same line back.
        cseq_ = line_;
    }
}

// Makes the reader ready for the next request on the connection; without it the state stays final
// and Feed ignores further input.
void RtspRequestReader::Reset() { *this = RtspRequestReader(); }

// Puts a reply together. The CSeq and session lines come without a line end and are left out when
// empty, while `header` is added as it is and must bring its own CRLF.
std::string BuildRtspReply(int code, const std::string& cseqLine, const std::string& sessionLine,
                           const std::string& header, const std::string& body) {
    char first[32];
    snprintf(first, sizeof first, "RTSP/1.0 %d \r\n", code);
    std::string reply = first;
    if (!cseqLine.empty()) reply += cseqLine + "\r\n";
    if (!sessionLine.empty()) reply += sessionLine + "\r\n";
    reply += header;
    // Sent for an empty body too, where 0 tells the client that the reply ends with the head.
    reply += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    reply += body;
    return reply;
}

std::string MakeVideoSessionLine(uint32_t ticks) {
    std::string line = "Session: ";
    // Each letter is moved up by four bits of `ticks`, the lowest first. A step is at most 15, and
    // from these letters that lands on another letter, so the name never holds a ';' that would
    // cut it short at the client.
    for (int i = 0; i < 8; ++i) line.push_back(static_cast<char>(kSessionLetters[i] + ((ticks >> (4 * i)) & 0xF)));
    return line;
}

std::vector<uint8_t> EncodeVideoPacket(int channel, int bytes, int32_t index, uint32_t ms) {
    // The length leaves out the four bytes before the id, hence the 4 added to the buffer size.
    // Sizes outside the allowed range are moved to its nearest end.
    const int length = std::clamp(bytes, kVideoMinPacketBytes, kVideoMaxPacketBytes);
    std::vector<uint8_t> packet(4 + static_cast<size_t>(length));
    packet[0] = '$';
    packet[1] = static_cast<uint8_t>(channel);
    // High byte first: a length of 1000 is sent as 03 E8.
    packet[2] = static_cast<uint8_t>(length >> 8);
    packet[3] = static_cast<uint8_t>(length);
    // An index of -1 becomes FF FF FF FF, which the client reads back as -1.
    const uint32_t id = static_cast<uint32_t>(index);
    for (int k = 0; k < 4; ++k) {
        packet[4 + k] = static_cast<uint8_t>(id >> (24 - 8 * k));
        packet[8 + k] = static_cast<uint8_t>(ms >> (24 - 8 * k));
    }
    if (length > kVideoMinPacketBytes) {
        // The payload starts behind the 12 header bytes; 8 of the counted bytes are the id and
        // time, so length - 8 remain to fill.
        memcpy(packet.data() + 12, GetRandomData(kVideoMaxPacketBytes), static_cast<size_t>(length - 8));
    }
    return packet;
}

int VideoTestServerStart(TestHandle* handle, int port, int verbose) {
    (void)verbose;
    return VideoSlot().Start(handle, port);
}

int VideoTestServerStop(TestHandle handle) { return VideoSlot().StopHandle(handle); }

int CheckVideoServerThread(int port) { return VideoSlot().Check(port); }

int VideoTestServerGetPort(TestHandle handle, int* port) { return VideoSlot().Port(handle, port); }

}  // namespace Trevanta

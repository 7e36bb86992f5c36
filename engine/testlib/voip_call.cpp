// One VoIP session on the calling thread: configuration, ticket, round trips, SIP timings, both
// voice streams at once, analysis, score and report.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "testlib/arrival_stamps.h"
#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/random_payload.h"
#include "testlib/report_fields.h"
#include "testlib/rtt_tests.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/server_ticket.h"
#include "testlib/sip_timing.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"
#include "testlib/test_report.h"
#include "testlib/voip_datagrams.h"
#include "testlib/voip_test.h"
#include "testlib/voip_udp.h"

namespace Trevanta {
namespace {

// Up: 0 start, 1 awaiting the start answer, 2 sending, 3 waiting to ask pages, 4 ask a page,
// 5 awaiting a page, 6 analyse, 7 finished. Down: 0 start, 1 awaiting, 2 receiving, 7 finished.
enum StreamState : int { kStart = 0, kAwaitStart = 1, kSending = 2, kBeforePages = 3, kAskPage = 4,
                         kAwaitPage = 5, kAnalyse = 6, kFinished = 7 };

// Floor for the pause before the first page request: after a 5 ms round trip the upload still
// waits 100 ms.
constexpr int kMinPageDelayMs = 100;

// One direction's socket and its place in StreamState. timer is set anew by each request and at
// the end of sending, while clock is set once, by the start answer, and is the zero for the packet
// times. tries counts start requests; pageTries counts requests for the current page only.
struct Stream {
    SOCK* sock = nullptr;
    int port = 0;
    int state = kStart;
    int tries = 0;
    uint32_t timer = 0;      // ticks of the last request (start or page)
    uint32_t clock = 0;      // ticks when the server's answer started the stream
    int next = 0;            // up: the next packet to send; down: packets received
    uint32_t lastPacket = 0; // down: ticks of the last packet
    int page = 0;
    int pageTries = 0;
    int roundTripMs = 0;     // up: start request to answer
    ArrivalOrder arrivals;   // of the datagrams read from `sock`
};

// Takes a VoipTest from configuration to report. Run does the sequential parts, and Streams turns
// both state machines in one loop: StepUp and StepDown act on state and elapsed time, OnUp and
// OnDown on datagrams. up_ and down_ belong to the session's thread and need no lock, but the
// figures this class stores in t_ go in under resultsMutex because the API's getters read them
// from other threads.
class Session {
public:
    explicit Session(VoipTest* t) : t_(t) {}
    void Run();

private:
    // Either flag ends the session; the second sits behind a pointer that may be null.
    bool Stopped() const { return t_->stop.load() || (t_->agentStop && t_->agentStop->load()); }
    uint32_t SinceBegin() const { return TicksSince(begin_); }
    void Abandon(int error);
    void Close();
    void CloseSIPSocket();
    void CloseVoIPSocket(Stream* s);
    bool Streams();
    void StepUp();
    void StepDown();
    void StartVOIPUploadTest();
    void StartVOIPDownloadTest();
    bool VoipTestSendPacket();
    bool VOIPWaitReceivedTimes(uint32_t quietMs) const;
    void DataSessionError(Stream* s);
    void AwaitStart(Stream* s);
    void Receive(Stream* s, bool up);
    void OnUp(const VoipDatagram& d, uint32_t arrival);
    void OnDown(const VoipDatagram& d, uint32_t arrival);
    void FinishDown();
    void Rtt();
    void Report();
    bool Send(Stream* s, const std::vector<uint8_t>& bytes);

    VoipTest* t_;
    // Both voice sockets are dated by arrival stamps from their first packet on.
    ArrivalStampKeeper stamping_;
    uint32_t begin_ = GetMsTicks();
    std::string host_;
    std::string address_;
    SOCK* sip_ = nullptr;
    // Handed by address to all three SIP measurements, which therefore share one count.
    int cseq_ = 0;
    Stream up_, down_;
    const uint8_t* payload_ = GetRandomData(kVoipMaxDatagram);
};

// lastError is stored before status, because VoIPTestGetProgress reads the error as soon as it
// sees kStatusFailed. A stop ends as kStatusTerminated and is not logged as abandoned.
void Session::Abandon(int error) {
    t_->lastError = error;
    SetTestLastError(error);
    t_->status = error == kTestStopped ? kStatusTerminated : kStatusFailed;
    if (error != kTestStopped) AuditLog("Test abandoned at %s\n", GetRunTimeString().c_str());
}

void Session::CloseSIPSocket() {
    if (sip_) CloseSocket(sip_);
    sip_ = nullptr;
}

// Nulling the pointer lets Close run after a direction has already closed its own socket, without
// closing it twice.
void Session::CloseVoIPSocket(Stream* s) {
    if (s->sock) CloseSocket(s->sock);
    s->sock = nullptr;
}

void Session::Close() {
    AuditLog("EndVoIPTestSession at %s\n", GetRunTimeString().c_str());
    CloseSIPSocket();
    CloseVoIPSocket(&up_);
    CloseVoIPSocket(&down_);
}

// True only when the whole datagram went out; an empty buffer, a missing socket or a short send
// all count as failure.
bool Session::Send(Stream* s, const std::vector<uint8_t>& bytes) {
    return !bytes.empty() && s->sock &&
           udp_sendto(s->sock->fd, bytes.data(), static_cast<int>(bytes.size()), GetServerIp(t_->testServer),
                      s->port) == static_cast<int>(bytes.size());
}

// Ends this direction only. The other one carries on, and Run decides at the end whether the call
// was measured.
void Session::DataSessionError(Stream* s) {
    t_->lastError = kServerUnreachable;
    SetTestLastError(kServerUnreachable);
    AuditLog("VOIPTest: Ms%05d  failed to start data session\n", static_cast<int>(SinceBegin()));
    PostErrorEvent(t_->hasReportServer ? t_->reportServer : t_->testServer, 1, 1);
    s->state = kFinished;
}

// No answer to a start request: ask again, at most three times in all.
void Session::AwaitStart(Stream* s) {
    if (TicksSince(s->timer) < kVoipAnswerTimeoutMs) return;
    // tries was raised when the request went out, so it already includes the one that has just
    // timed out.
    if (s->tries < kVoipStartTries) s->state = kStart;
    else DataSessionError(s);
}

void Session::StartVOIPUploadTest() {
    // A retry comes through here with the socket still open and uses it again, so a late answer to
    // the earlier request can still be read.
    if (!up_.sock) {
        up_.sock = UdpClientSocket(address_.c_str(), up_.port, 0);
        if (!up_.sock) {
            AuditLog("Failed to create UDP socket\n");
            t_->lastError = kSocketFailed;
            SetTestLastError(kSocketFailed);
            up_.state = kFinished;
            return;
        }
        SetSocketDscp(up_.sock->fd, t_->dscp);
        EnableArrivalStamps(up_.sock->fd);
    }
    bool sent = Send(&up_, WriteVoipStartUpload(t_->session, static_cast<uint32_t>(t_->packets),
                                                static_cast<uint32_t>(t_->durationS),
                                                static_cast<uint32_t>(t_->bytesPerPacket)));
    AuditLog("VOIPTest: Ms%05d  Start Send Session. Server IP=%s UDP port=%d\n", static_cast<int>(SinceBegin()),
             address_.c_str(), up_.port);
    up_.timer = GetMsTicks();
    ++up_.tries;
    // A request that could not be sent finishes the direction at once; only unanswered requests
    // are retried.
    up_.state = sent ? kAwaitStart : kFinished;
}

void Session::StartVOIPDownloadTest() {
    if (down_.port <= 0) {
        down_.state = kFinished;
        return;
    }
    if (!down_.sock) {
        down_.sock = UdpClientSocket(address_.c_str(), down_.port, 0);
        if (!down_.sock) {
            AuditLog("Failed to create UDP socket\n");
            down_.state = kFinished;
            return;
        }
        EnableArrivalStamps(down_.sock->fd);
    }
    // The server sends this stream, so packet size, rate and DSCP travel in the request, whereas
    // the upload sets DSCP on its own socket.
    bool sent = Send(&down_, WriteVoipStartDownload(t_->session, static_cast<uint32_t>(t_->bytesPerPacket),
                                                    static_cast<uint32_t>(t_->durationS),
                                                    static_cast<uint32_t>(t_->packetsPerSecond),
                                                    static_cast<uint16_t>(t_->dscp)));
    AuditLog("VOIPTest: Ms%05d  Start Receive Session. Server IP=%s UDP port=%d\n", static_cast<int>(SinceBegin()),
             address_.c_str(), down_.port);
    down_.timer = GetMsTicks();
    ++down_.tries;
    down_.state = sent ? kAwaitStart : kFinished;
}

void Session::StepUp() {
    Stream& s = up_;
    switch (s.state) {
        case kStart:
            StartVOIPUploadTest();
            break;
        case kAwaitStart:
            AwaitStart(&s);
            break;
        case kSending: {
            // Packet n is due n * 1000 / packetsPerSecond ms after the start answer: at 50 a
            // second, packet 3 at 60 ms. If the loop comes round late, all overdue packets go out
            // together, which keeps the average rate. packetsPerSecond must not be zero.
            uint32_t elapsed = TicksSince(s.clock);
            while (s.next < t_->packets &&
                   static_cast<int64_t>(s.next) * 1000 / t_->packetsPerSecond <= static_cast<int64_t>(elapsed))
                VoipTestSendPacket();
            if (s.next >= t_->packets) {
                s.state = kBeforePages;
                // From here timer marks the end of sending, which kBeforePages measures its pause
                // from.
                s.timer = GetMsTicks();
            }
            break;
        }
        case kBeforePages:
            // The last packets are still on their way: ask once a round trip has passed.
            if (TicksSince(s.timer) >= static_cast<uint32_t>(std::max(kMinPageDelayMs, s.roundTripMs)))
                s.state = kAskPage;
            break;
        case kAskPage:
            // The result of the send is not needed: a request that never left times out in
            // kAwaitPage and is asked again.
            Send(&s, WriteVoipPageRequest(t_->session, static_cast<uint32_t>(s.page)));
            s.timer = GetMsTicks();
            s.state = kAwaitPage;
            break;
        case kAwaitPage:
            if (TicksSince(s.timer) >= kVoipAnswerTimeoutMs) {
                if (++s.pageTries < kVoipStartTries) {
                    s.state = kAskPage;
                } else {
                    // Out of retries for this page. upDone stays false, so the jitter and packet
                    // getters go on answering kNoData for the upload.
                    t_->lastError = kNoData;
                    SetTestLastError(kNoData);
                    s.state = kFinished;
                }
            }
            break;
        case kAnalyse:
            // The figures must be complete before upDone is set, since that flag is what lets the
            // getters read them.
            ProcessVoipUploadResults(t_);
            t_->upDone = true;
            t_->upProgress = 100;
            CloseVoIPSocket(&s);
            s.state = kFinished;
            break;
        case kFinished:
            break;
    }
}

// Keeps the same order as the kAnalyse step: figures, done flag, progress, socket. Progress is set
// to 100 outright, as lost packets would otherwise leave it short, at 90 for 90 of 100 received.
void Session::FinishDown() {
    ProcessVoipDownloadResults(t_);
    t_->downDone = true;
    t_->downProgress = 100;
    AuditLog("VOIP download: %d of %d packets received\r\n", down_.next, t_->packets);
    CloseVoIPSocket(&down_);
    down_.state = kFinished;
}

// Sends the next upstream packet, keeping when it left.
bool Session::VoipTestSendPacket() {
    Stream& s = up_;
    std::lock_guard<std::mutex> lock(t_->resultsMutex);
    // next serves as the subscript here, so callers must check it against packets first, as the
    // loop in StepUp does.
    t_->up.sent[static_cast<size_t>(s.next)] = TicksSince(s.clock);
    bool sent = Send(&s, WriteVoipUpPacket(t_->session, static_cast<uint32_t>(s.next), t_->bytesPerPacket, payload_));
    // Moves on even when the send failed; otherwise the loop in StepUp would be stuck on the same
    // packet.
    ++s.next;
    t_->upProgress = static_cast<int>(static_cast<int64_t>(s.next) * 100 / t_->packets);
    return sent;
}

// The downstream has all its packets, or none came for `quietMs`: the rest are lost.
bool Session::VOIPWaitReceivedTimes(uint32_t quietMs) const {
    // lastPacket starts as the arrival of the start answer, so a stream that never delivers a
    // packet also runs into the quiet limit.
    return down_.next >= t_->packets || TicksSince(down_.lastPacket) >= quietMs;
}

void Session::StepDown() {
    Stream& s = down_;
    switch (s.state) {
        case kStart:
            StartVOIPDownloadTest();
            break;
        case kAwaitStart:
            AwaitStart(&s);
            break;
        case kSending:  // receiving
            if (VOIPWaitReceivedTimes(kVoipAnswerTimeoutMs)) FinishDown();
            break;
        default:
            break;
    }
}

// Each answer is accepted only in the state that waits for it, and a page only if it is the one
// asked for. A repeated start answer or a late copy of an earlier page is therefore dropped.
void Session::OnUp(const VoipDatagram& d, uint32_t arrival) {
    Stream& s = up_;
    if (d.type == kVoipUploadStarted && s.state == kAwaitStart) {
        AuditLog("VOIPTest: Ms%05d  Send Session started OK\n", static_cast<int>(SinceBegin()));
        // An arrival stamp may land a little before the request's send time: no time, not the
        // whole wait.
        s.roundTripMs = static_cast<int>(std::min<uint32_t>(TicksBetween(s.timer, arrival), kVoipAnswerTimeoutMs));
        // Counted from the answer's arrival, not from when it was read, so time spent in the
        // socket's queue does not shift the sending schedule.
        s.clock = arrival;
        s.state = kSending;
    } else if (d.type == kVoipPage && s.state == kAwaitPage && d.page == static_cast<uint32_t>(s.page)) {
        // Page numbers become packet numbers here: if a page held 100 entries, page 2 would start
        // at packet 200. An empty page ends the asking.
        size_t first = static_cast<size_t>(s.page) * kVoipPageEntries;
        bool ended = d.times.empty();
        {
            std::lock_guard<std::mutex> lock(t_->resultsMutex);
            // Entries beyond the last packet are ignored, as they would fall outside received.
            for (size_t i = 0; i < d.times.size() && first + i < static_cast<size_t>(t_->packets); ++i) {
                int32_t v = d.times[i];
                // -2 closes the list: nothing after it is stored and no further page is requested.
                // Other negative values mean that the packet did not arrive, and those below -2
                // are logged too.
                if (v == -2) {
                    ended = true;
                    break;
                }
                if (v < -2) AuditLog("ProcessReportPage: unknown received time = %d\r\n", v);
                t_->up.received[first + i] = v < 0 ? kVoipNoPacket : v;
            }
        }
        // With 250 packets and, say, 100 entries a page, the third page brings this to 3, and 300
        // >= 250 moves on to the analysis.
        ++s.page;
        s.pageTries = 0;
        // Never ask past the last page the packets fill.
        if (ended || static_cast<int64_t>(s.page) * kVoipPageEntries >= t_->packets) s.state = kAnalyse;
        else s.state = kAskPage;
    }
}

void Session::OnDown(const VoipDatagram& d, uint32_t arrival) {
    Stream& s = down_;
    if (d.type == kVoipDownloadStarted && s.state == kAwaitStart) {
        AuditLog("VOIPTest: Ms%05d  Receive Session started OK\n", static_cast<int>(SinceBegin()));
        s.clock = arrival;
        // Starts the quiet period that VOIPWaitReceivedTimes measures; each new packet restarts
        // it.
        s.lastPacket = arrival;
        s.state = kSending;
    } else if (d.type == kVoipVoicePacket && s.state == kSending && d.index < static_cast<uint32_t>(t_->packets)) {
        std::lock_guard<std::mutex> lock(t_->resultsMutex);
        // Were a copy counted, next could reach packets while others were still missing, and the
        // stream would end too early.
        if (t_->down.received[d.index] != kVoipNoPacket) return;  // a duplicate counts once
        t_->down.sent[d.index] = d.sendMs;
        // Unsigned subtraction, so the difference stays right when the tick counter wraps between
        // the two times.
        t_->down.received[d.index] = static_cast<int32_t>(arrival - s.clock);
        ++s.next;
        s.lastPacket = arrival;
        t_->downProgress = static_cast<int>(static_cast<int64_t>(s.next) * 100 / t_->packets);
    }
}

// Empties the socket before returning. An unreadable datagram or one from another session is
// skipped and does not end the reading.
void Session::Receive(Stream* s, bool up) {
    uint8_t buffer[kVoipMaxDatagram];
    for (;;) {
        // There is no socket before the direction's start request or after its results are done.
        if (!s->sock) return;
        uint32_t arrival;
        sockaddr_in from{};
        int n = ReceiveStamped(s->sock->fd, buffer, sizeof(buffer), &arrival, &from);
        if (n <= 0) return;
        // Done before decoding, so datagrams that are then skipped also pass through the ordering.
        arrival = s->arrivals.InOrder(arrival);
        VoipDatagram d;
        if (!ReadVoipAgentDatagram(buffer, n, &d) || d.session != t_->session) continue;
        if (up) OnUp(d, arrival);
        else OnDown(d, arrival);
    }
}

// False means stopped. True means that both directions finished, which includes finishing with an
// error, so Run still has to check what was measured.
bool Session::Streams() {
    while (up_.state != kFinished || down_.state != kFinished) {
        if (Stopped()) return false;
        StepUp();
        StepDown();
        // Wait for a datagram, or until the next packet is due (at most 100 ms, for the stop flag).
        int64_t wait = 100;
        if (up_.state == kSending && up_.next < t_->packets) {
            int64_t due = static_cast<int64_t>(up_.next) * 1000 / t_->packetsPerSecond;
            // At 50 a second packet 5 is due at 100 ms, so 93 ms into the stream the wait is 7 ms.
            // An overdue packet gives a negative difference, clamped to 0.
            wait = std::clamp<int64_t>(due - TicksSince(up_.clock), 0, 100);
        } else if (up_.state == kAskPage || up_.state == kAnalyse || up_.state == kStart) {
            // These states act on the next step without needing a datagram, so any wait would only
            // delay them.
            wait = 0;
        }
        if (down_.state == kStart) wait = 0;
        pollfd p[2];
        int n = 0;
        for (Stream* s : {&up_, &down_})
            if (s->sock) p[n++] = {s->sock->fd, POLLIN, 0};
        if (wait > 0 && n > 0) {
            // Real slices of the engine clock's wait, so a scaled test clock speeds this up too.
            uint32_t start = GetMsTicks();
            // Goes on only while poll times out; a datagram or a poll error ends the wait early.
            while (TicksSince(start) < wait && poll(p, static_cast<nfds_t>(n), 1) == 0) {}
        } else if (wait > 0) {
            // With no socket to poll, sleeping keeps the loop from spinning.
            Suspend(static_cast<int>(wait));
        }
        Receive(&up_, true);
        Receive(&down_, false);
    }
    return true;
}

void Session::Rtt() {
    if (t_->rttSamples <= 0) return;
    AuditLog("Measuring RTT\n");
    // The library's connect series (at most kMaxRttSamples sockets), stopped between samples.
    RttResult* series = NewRttResult(t_->rttSamples);
    if (!series) return;
    DoRttTests(host_.c_str(), t_->testServer.port, t_->testServer.port, false, series, [this] { return Stopped(); });
    VoipRttResult r;
    // Only samples of 0 ms or more count: 12, -1 and 15 make 2. With none, the other figures keep
    // their initial values.
    for (int32_t ms : series->samples) r.samples += ms >= 0;
    if (r.samples) {
        r.min = series->minimum;
        r.max = series->maximum;
        r.avg = series->mean;
    }
    DeleteRttResult(series);
    // The series ran without the lock; only the finished result is copied under it, so getters are
    // not held up by the measuring.
    std::lock_guard<std::mutex> lock(t_->resultsMutex);
    t_->rtt = r;
}

void Session::Report() {
    {
        // The lock covers the score alone and is released before the report goes out.
        std::lock_guard<std::mutex> lock(t_->resultsMutex);
        t_->mosX10 = VoipCallMosX10(*t_);
    }
    SendVoipTestResults(t_);
}

// status moves from connecting through waiting to testing and ends as complete, failed or
// terminated. Each early exit calls Abandon and then Close, so the outcome is recorded before the
// sockets go.
void Session::Run() {
    t_->status = kStatusConnecting;
    if (!GetServerConfig(&t_->testServer) || !IpAddrIsValid(GetServerIp(t_->testServer))) {
        AuditLog("Failed to get server config\n");
        Abandon(kServerUnreachable);
        Close();
        return;
    }
    host_ = ServerHost(t_->testServer);
    address_ = IpAddrToString(GetServerIp(t_->testServer));
    const PortBlock& ports = t_->testServer.plain;
    up_.port = ports.voipUploadPort;
    down_.port = ports.voipPort;
    // Under the opposite condition StartVOIPDownloadTest finishes the direction without opening a
    // socket.
    t_->downExpected = down_.port > 0;

    t_->status = kStatusWaiting;
    int delay = 0;
    uint32_t waited = 0;
    t_->waitStart = GetMsTicks();
    if (!WaitTestStart(t_->testServer, &delay, &waited, &t_->stop)) {
        Abandon(kServerBusy);
        Close();
        return;
    }
    // Runs Abandon, then Close; both return void, so the pair can stand in a void function's
    // return.
    if (Stopped()) return Abandon(kTestStopped), Close();
    t_->status = kStatusTesting;

    Rtt();
    bool anySip = t_->sipRegister || t_->sipInvite || t_->sipBye;
    std::string far = address_ + ":" + std::to_string(ports.sipPort);
    if (anySip) {
        AuditLog("Opening SIP socket\n");
        // A failed connect does not end the session: sip_ stays null, is passed on like that, and
        // the voice streams still run.
        sip_ = TcpConnect(address_.c_str(), ports.sipPort);
        if (!sip_) AuditLog("Failed to connect to SIP socket\n");
    } else {
        AuditLog("Not doing SIP tests\n");
    }
    // REGISTER and INVITE come before the voice streams and BYE after them, on one connection, as
    // in a real call. The times are taken without the lock and stored under it.
    int reg = SIPMeasureResponse("REGISTER", &cseq_, sip_, t_->sipRegister, far, &t_->stop);
    int inv = SIPMeasureResponse("INVITE", &cseq_, sip_, t_->sipInvite, far, &t_->stop);
    {
        std::lock_guard<std::mutex> lock(t_->resultsMutex);
        t_->registerMs = reg;
        t_->inviteMs = inv;
    }
    // Streams returns false only for a stop, so kTestStopped is right for both conditions.
    if (Stopped() || !Streams()) return Abandon(kTestStopped), Close();
    int bye = SIPMeasureResponse("BYE", &cseq_, sip_, t_->sipBye, far, &t_->stop);
    {
        std::lock_guard<std::mutex> lock(t_->resultsMutex);
        t_->byeMs = bye;
    }
    if (Stopped()) return Abandon(kTestStopped), Close();
    // The report goes out with what was measured, a direction without data marked as such; but a
    // call measured one way only is no complete call.
    Report();
    if (!VoipCallMeasured(*t_)) {
        AuditLog("VOIPTest: %s not measured\n", t_->upDone.load() ? "downstream" : "upstream");
        // Abandon overwrites lastError, so an error a stream left there, such as
        // kServerUnreachable, is passed back in; kNoData is used when there is none.
        Abandon(t_->lastError.load() != 0 ? t_->lastError.load() : kNoData);
    } else {
        t_->status = kStatusComplete;
    }
    Close();
}

}  // namespace

// Returns only when the session is over. The Session object lasts for this call, but the record is
// the caller's and must outlive it.
void RunVoIPTest(VoipTest* test) {
    if (!test) return;
    Session(test).Run();
}

}  // namespace Trevanta

// The TCP capacity test's thread: configuration, ticket, round trips, the capacity estimate, the
// single-socket bandwidth and the capacity search, with each round's sessions on threads of
// their own against the TCP speed server (its sockets or its HTTP form).
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/ip_text.h"
#include "testlib/library_threads.h"
#include "testlib/rtt_tests.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/server_ticket.h"
#include "testlib/sockets.h"
#include "testlib/tcp_capacity_interval.h"
#include "testlib/tcp_capacity_search.h"
#include "testlib/tcp_capacity_test.h"
#include "testlib/tcp_capacity_window.h"
#include "testlib/tcp_speed_http_start.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/test_errors.h"
#include "testlib/test_thread_control.h"
#include "testlib/upload_report.h"

namespace Trevanta {
namespace {

constexpr int kTcpCapReceiveChunk = 65535;
// An upload hands its data in pieces as large as the reads of a download: small pieces would make
// the client, not the link, the limit on a fast link.
constexpr int kTcpCapSendChunk = 65535;
constexpr uint32_t kTcpCapSlowStartMs = 1000;
constexpr uint64_t kTcpCapSlowStartBytes = 1000000;
constexpr int kTcpCapRttTests = 5;
constexpr int kTcpCapReportWaitMs = 10000;
constexpr char kTcpCapStopWord[] = "**STOP**";
// The longest a session's connect takes.
constexpr uint32_t kTcpCapConnectMs = static_cast<uint32_t>(kTcpConnectSeconds) * 1000;

// How long a session waits for its first data once its transfer was asked for.
uint32_t TcpCapFirstDataMs(int phaseMs) {
    return std::max<uint32_t>(static_cast<uint32_t>(kTcpCapFirstDataPhases) * static_cast<uint32_t>(phaseMs),
                              kTcpCapFirstDataMinMs);
}

// The length an upload announces to its server. A session's own time is the round's: it runs to
// the phase's end, which comes at the latest after every other session's connect and wait for its
// first data, then an opening a phase after the last one's first data, then the phase. A server
// ends an upload at its announced length (and a little after): announcing less would have it end
// an early session's transfer mid-phase while a late one is still starting. At most what a
// server takes.
int TcpCapAnnouncedMs(int phaseMs) {
    const uint64_t roundMs =
        kTcpCapConnectMs + uint64_t{TcpCapFirstDataMs(phaseMs)} + 2ull * static_cast<uint32_t>(phaseMs);
    return static_cast<int>(std::min<uint64_t>(roundMs, kMaxUploadTestLengthMs));
}

bool TcpCapStopAsked(const TcpCapacityTest& t) {
    return t.stop.load() || (t.agentStop && t.agentStop->load());
}

void TcpCapFail(TcpCapacityTest* t, int code) {
    t->lastError.Set(code);
    t->status = code == kTestStopped ? kStatusTerminated : kStatusFailed;
}

struct TcpCapSession {
    TcpCapacityTest* test = nullptr;
    int index = 0;
    int phaseMs = 0;
    std::atomic<int> running{0};
    std::atomic<int> slowStart{1};
    std::atomic<int> failed{0};
    bool http = false;     // the session runs over the server's HTTP port
    std::string uploadId;  // an HTTP upload's result set
    int connectMs = -1;
    int longestGapMs = -1;
    uint32_t slowStartMs = 0;
    uint64_t totalBytes = 0;  // handed to the socket (upload) or read from it (download)
    // The round's interval: told of the connection, the first data, the end of slow start and
    // the stop. The connection stays open until the round sets the stop-all flag.
    TcpCapInterval* interval = nullptr;
    QualityMetrics metrics;
};

// Whether more than the slow start's bytes crossed the link: an upload's as acknowledged (its
// socket takes far more than that before any of it went).
bool TcpCapPastSlowStart(const TcpCapSession& s, int fd, bool upload) {
    if (!upload) return s.totalBytes > kTcpCapSlowStartBytes;
    TcpCapCounters counters;
    return TcpCapReadCounters(fd, true, &counters) && counters.inOrder > kTcpCapSlowStartBytes;
}

// Slow start ends a second into the transfer (`start` its first data), or once more than the slow
// start's bytes crossed: the round's interval hears of it.
void TcpCapCheckSlowStart(TcpCapSession* s, int fd, bool upload, uint32_t start, uint32_t now) {
    if (!s->slowStart.load() || (now - start < kTcpCapSlowStartMs && !TcpCapPastSlowStart(*s, fd, upload))) return;
    s->slowStartMs = now - start;
    s->slowStart = 0;
    s->interval->LeftSlowStart(s->index);
}

// Reads the upload report after "**STOP**" (a 32-bit count of entries of 8 bytes each) to its
// end or until the server closes, bounded in time, so that the metrics that follow it can be
// read. Its counts are not the figure: they are by the server's reads on the server's clock.
void TcpCapReadReport(TcpCapSession* s, SOCK* sock) {
    const TcpCapacityTest& t = *s->test;
    PerMsCounts none;
    UploadReportReader reader(&none);
    uint8_t buffer[512];
    const uint32_t start = GetMsTicks();
    while (!reader.Complete() && TicksSince(start) < static_cast<uint32_t>(kTcpCapReportWaitMs) && !TcpCapStopAsked(t)) {
        int n = ReceiveWithTimeout(sock, 0, 100000, buffer, sizeof buffer);
        if (n < 0) break;
        reader.Feed(buffer, n);
    }
}

// The session's connection, its connect time measured: the direction's speed socket, or the HTTP
// port when the server has no speed socket or the test asks for HTTP (mode 1 falls back to it).
// None when it failed (the session's error is then -5).
SOCK* TcpCapTestConnect(TcpCapSession* s) {
    TcpCapacityTest& t = *s->test;
    const int port = t.direction == kTcpCapUpload ? t.uploadPort : t.downloadPort;
    SOCK* sock = ConnectSpeedSession(t.server, port, t.httpMode.load(), 0, 0, &s->connectMs, &s->http,
                                     [&t] { return TcpCapStopAsked(t); });
    if (!sock) {
        if (TcpCapStopAsked(t)) return nullptr;
        AuditLog("TcpCapacityTest: session %d failed to connect to target\n", s->index + 1);
        s->failed = kServerUnreachable;
        return nullptr;
    }
    if (s->http) t.httpUsed = 1;
    return sock;
}

// Sends what starts the session's transfer: over HTTP the speed test's request, over the upload
// socket "**TESTLENGTH=", an upload announcing as long as its round may run (TcpCapAnnouncedMs).
// False when the HTTP start failed.
bool TcpCapStartTransfer(TcpCapSession* s, SOCK* sock) {
    const TcpCapacityTest& t = *s->test;
    if (t.direction != kTcpCapUpload) {
        const bool started = !s->http || StartHttpDownload(sock, t.server);
        SetNonBlocking(sock, true);
        return started;
    }
    SetNonBlocking(sock, false);
    // A stop ends the wait for the result set: a server that never answers holds no run.
    const int lengthMs = TcpCapAnnouncedMs(s->phaseMs);
    if (s->http) return StartHttpUpload(sock, t.server, lengthMs, &s->uploadId, [&t] { return TcpCapStopAsked(t); });
    std::string head = "**TESTLENGTH=" + std::to_string(lengthMs) + "**";
    SendWithTimeout(sock, 1, 0, head.data(), static_cast<int>(head.size()));
    return true;
}

int TcpCapFeedHttpReport(const char* bytes, int length, void* context, HttpSession*) {
    static_cast<HttpUploadReportReader*>(context)->Feed(bytes, length);
    return length;
}

// An HTTP upload ends with the end of its body; fetching its report under its result set lets
// the server let the upload go now rather than hold it. A stop ends the fetch, its connect
// included: a front that never answers holds no run.
void TcpCapEndHttpUpload(TcpCapSession* s, SOCK* sock) {
    const TcpCapacityTest& t = *s->test;
    shutdown(sock->fd, SHUT_WR);
    std::string host = ServerHost(t.server);
    std::string path = "/velora/plugin/speed/getupload?uploadid=" + s->uploadId;
    PerMsCounts none;
    HttpUploadReportReader reader(&none, nullptr);
    HttpGetWithPortOptBuffer(host.c_str(), t.server.port, path.c_str(), TcpCapFeedHttpReport, &reader, false, nullptr,
                             kTcpCapReportWaitMs, [&t] { return TcpCapStopAsked(t); });
}

// Ends a transfer that ran its course: an HTTP upload's report fetched, a socket upload's
// "**STOP**" and report, and the TCP metrics where the server gives them. A stopped run reads
// none of them, and every wait here ends on a stop asked meanwhile.
void TcpCapEndTransfer(TcpCapSession* s, SOCK* sock) {
    const TcpCapacityTest& t = *s->test;
    const bool upload = t.direction == kTcpCapUpload;
    auto stopped = [&t] { return TcpCapStopAsked(t); };
    if (stopped()) return;
    if (upload && s->http) {
        TcpCapEndHttpUpload(s, sock);
    } else if (upload && !SocketHasClosed(sock)) {
        SendWithTimeout(sock, 1, 0, kTcpCapStopWord, 8);
        TcpCapReadReport(s, sock);
        if (t.supportsMetrics) GetTcpQualityStats(sock, false, &s->metrics, stopped);
    } else if (!upload && !s->http && t.supportsMetrics && !SocketHasClosed(sock)) {
        GetTcpQualityStats(sock, true, &s->metrics, stopped);
    }
}

void TcpCapacityTestRunSession(TcpCapSession* s) {
    TcpCapacityTest& t = *s->test;
    const bool upload = t.direction == kTcpCapUpload;
    SOCK* sock = TcpCapTestConnect(s);
    if (!sock) {
        s->slowStart = 0;
        s->interval->Stopped(s->index);
        return;
    }
    if (!TcpCapStartTransfer(s, sock)) {
        if (!TcpCapStopAsked(t)) s->failed = kServerUnreachable;
        s->slowStart = 0;
        s->interval->Stopped(s->index);
        CloseSocket(sock);
        return;
    }
    s->interval->SetConnection(s->index, sock->fd);
    std::vector<char> buffer(upload ? 0 : kTcpCapReceiveChunk);
    // The transfer is whole at the data limit; an HTTP upload's at its announced body, whatever
    // the server's limit (a body longer than announced is no longer the upload's).
    const uint64_t limit =
        upload && s->http ? std::min<uint64_t>(t.dataLimit, kHttpSpeedUploadContentLength) : t.dataLimit;
    // Slow start's 1000 ms run from the transfer's first data: a connection whose server is slow
    // to start it has not transferred meanwhile. Until then `start` is the request's, for the wait
    // for that data. Its end is the round's, on the round's clock (tcp_capacity_window.h).
    uint32_t start = GetMsTicks();
    uint32_t lastData = 0;
    bool measuring = false;
    const uint32_t firstDataMs = TcpCapFirstDataMs(s->phaseMs);
    while (true) {
        const int chunk = static_cast<int>(std::min<uint64_t>(kTcpCapSendChunk, limit - std::min(limit, s->totalBytes)));
        int n = upload ? SendTcpSpeedData(sock, chunk)
                       : ReceiveWithTimeout(sock, 0, 100000, buffer.data(), kTcpCapReceiveChunk);
        const uint32_t now = GetMsTicks();
        if (n > 0) s->totalBytes += static_cast<uint64_t>(n);
        const bool whole = s->totalBytes >= limit;
        if (n < 0 || (upload && SocketHasClosed(sock))) {
            // A connection that ends before its round's phase was over and before it carried its
            // whole transfer means the server went away mid-phase, whatever time the session has
            // had of its own: what came until then measures no path.
            if (!t.stopAll.load() && !TcpCapStopAsked(t) && !whole && !TcpCapPhaseOver(*s->interval, s->phaseMs, now)) {
                AuditLog("TcpCapacityTest: session %d connection closed after %ums, before the phase's end\n",
                         s->index + 1, now - start);
                s->failed = kServerUnreachable;
            }
            break;
        }
        if (n > 0) {
            if (s->totalBytes == static_cast<uint64_t>(n)) {
                start = now;
                s->interval->Transferring(s->index);
            }
            TcpCapCheckSlowStart(s, sock->fd, upload, start, now);
            if (!s->slowStart.load() && t.measuring.load()) {
                if (measuring) s->longestGapMs = std::max<int>(s->longestGapMs, static_cast<int>(now - lastData));
                measuring = true;
                lastData = now;
            }
        }
        // Its own time is the round's, to the phase's end (tcp_capacity_window.h).
        if (TcpCapPhaseOver(*s->interval, s->phaseMs, now)) break;
        if (s->totalBytes == 0 && now - start >= firstDataMs) {
            AuditLog("TcpCapacityTest: session %d carried no data in %ums\n", s->index + 1, now - start);
            break;
        }
        if (t.stopAll.load() || TcpCapStopAsked(t) || whole) break;
    }
    // What an upload handed to its socket crosses the link until the server acknowledged it all,
    // and may leave slow start meanwhile: a socket that took the whole transfer at once is still
    // transferring, not ended.
    if (upload && !s->failed.load()) {
        int unacknowledged = 0;
        while (!t.stopAll.load() && !SocketHasClosed(sock) && ioctl(sock->fd, SIOCOUTQ, &unacknowledged) == 0 &&
               unacknowledged > 0) {
            TcpCapCheckSlowStart(s, sock->fd, upload, start, GetMsTicks());
            Suspend(1);
        }
    }
    // The round's interval may close now, reading this connection's counters then: the socket
    // stays open until the round is over.
    s->slowStart = 0;
    s->interval->Stopped(s->index);
    while (!t.stopAll.load()) Suspend(1);
    if (!s->failed.load()) TcpCapEndTransfer(s, sock);
    CloseSocket(sock);
}

void TcpCapSessionThread(void* argument) {
    auto* s = static_cast<TcpCapSession*>(argument);
    TcpCapacityTestRunSession(s);
    s->running = 0;
}

// One run of `count` sessions, started together and measured over one interval
// (tcp_capacity_interval.h), the window the rule in tcp_capacity_window.h decides: from the
// moment every session transfers and none is in slow start any more until the phase has passed
// or the first of them stops transferring (its data limit, a close, an error); then all are told
// to end. The round's figure is what arrived across the link in that interval while every session
// was transferring, by TCP's own counters read at its two ends on one clock, all sessions'
// added up less the one segment a count between two instants holds past their time apart
// (TcpCapInterval::RoundBytes), over its length. Bytes read from or handed to a socket would count what
// waited in its buffers before the interval opened; a server's count is by its own reads and on
// its own clock; and an interval running past the first session's end would hold that
// session's share of it at nothing (on a fast link, the data limit spread over the phase). A
// window the rule refuses gives the round no figure.
TcpCapRun TcpCapRunSessions(TcpCapacityTest* t, int count, int phaseMs) {
    TcpCapRun run;
    t->measuring = 0;
    t->stopAll = 0;
    TcpCapInterval interval(count, t->direction == kTcpCapUpload);
    std::vector<std::unique_ptr<TcpCapSession>> sessions;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<TcpCapSession>();
        s->test = t;
        s->index = i;
        s->phaseMs = phaseMs;
        s->interval = &interval;
        if (!StartThread(TcpCapSessionThread, s.get(), false, &s->running, "trv-tcpcap-sess")) {
            run.error = kThreadFailed;
            s->slowStart = 0;
            interval.Stopped(i);
        }
        sessions.push_back(std::move(s));
    }
    auto anyFailed = [&sessions] {
        for (auto& s : sessions)
            if (s->failed.load()) return true;
        return false;
    };
    // Polled every millisecond of the round: the sessions' measuring flag follows the opening.
    auto ended = [&] {
        if (interval.IsOpen()) t->measuring = 1;
        return run.error || anyFailed() || TcpCapStopAsked(*t);
    };
    TcpCapTimeWindow(&interval, phaseMs, ended);
    t->stopAll = 1;
    for (auto& s : sessions)
        while (s->running.load()) Suspend(10);
    t->measuring = 0;
    for (auto& s : sessions)
        if (!run.error && s->failed.load()) run.error = s->failed.load();
    if (TcpCapStopAsked(*t)) run.stopped = true;
    if (run.error || run.stopped) return run;
    AuditLog("\nTcpCapacityTest: Calculating throughput for %d sockets\n", count);
    uint64_t retransmitted = 0;
    for (auto& s : sessions) {
        retransmitted += s->metrics.txPktsRetx;
        if (s->connectMs >= 0 && (t->minRttMs < 0 || s->connectMs < t->minRttMs)) {
            t->minRttMs = std::max(s->connectMs, 1);
            t->routeKbps = GetRouteSpeedFromRtt(t->minRttMs);
        }
    }
    run.retransmitted = static_cast<uint32_t>(std::min<uint64_t>(retransmitted, UINT32_MAX));
    // In microseconds: an interval closed by a data limit on a fast link lasts tens of
    // milliseconds.
    const uint64_t windowUs = interval.Microseconds();
    const uint32_t windowMs = static_cast<uint32_t>((windowUs + 500) / 1000);
    if (!TcpCapWindowMeasured(interval, phaseMs, t->minRttMs)) {
        const int shortestMs = TcpCapShortestWindowMs(phaseMs, t->minRttMs);
        AuditLog("  Window of %lluus too short to measure (%dms at least)\n", static_cast<unsigned long long>(windowUs),
                 shortestMs);
        run.measured = false;
        return run;
    }
    for (auto& s : sessions) {
        const uint64_t bytes = interval.Bytes(s->index);
        AuditLog("  Session %d achieved %llukbps [%llu bytes in %ums. Slow start = %ums]\n", s->index + 1,
                 static_cast<unsigned long long>(bytes * 8000 / windowUs), static_cast<unsigned long long>(bytes),
                 windowMs, s->slowStartMs);
    }
    const uint64_t kbps = interval.RoundBytes() * 8000 / windowUs;
    run.sumKbps = kbps;
    t->currentKbps = kbps;
    return run;
}

// A stop or a failure of the search ends the test: true when it did (the record then failed).
bool TcpCapSearchEnded(TcpCapacityTest* t, const TcpCapSearch& search) {
    if (search.stopped || TcpCapStopAsked(*t)) {
        TcpCapFail(t, kTestStopped);
        return true;
    }
    if (search.error) {
        TcpCapFail(t, search.error);
        return true;
    }
    return false;
}

void RunTcpCapacityTest(TcpCapacityTest* t) {
    std::string name = NewServerFullDNSName(t->server);
    AuditLog("\n======================================\n");
    AuditLog("Starting TCP capacity Test to %s \n", name.c_str());
    if (t->expectedKbps)
        AuditLog("Expected capacity            = %ukbps\n", t->expectedKbps);
    else
        AuditLog("Expected capacity            = not specified\n");
    AuditLog("Length of pre-test phases     = %dms\n", t->preMs);
    AuditLog("Length of final test phases   = %dms\n", t->finalMs);
    AuditLog("Final test start bandwidth    = %ukbps\n", t->startKbps);
    AuditLog("Number of test phases         = %d\n", t->phases);
    AuditLog("Efficiency for single socket  = %d\n", t->singleEfficiency);
    AuditLog("Efficiency for capacity phase = %d\n", t->capacityEfficiency);
    AuditLog("End on low efficiency         = %d\n", t->endOnLowEfficiency ? 1 : 0);
    AuditLog("Confirmations required        = %d\n", t->confirmations);

    std::string host = ServerHost(t->server);
    RttResult* rtt = NewRttResult(kTcpCapRttTests);
    if (rtt) {
        // Over HTTP the round trips go to the HTTP port too; mode 1 moves there when the socket
        // refuses, as its sessions will.
        const int mode = t->httpMode.load();
        const bool http = mode == 2 || t->uploadPort == 0;
        DoRttTests(host.c_str(), http ? t->server.port : t->uploadPort, t->server.port, mode == 1, rtt,
                   [t] { return TcpCapStopAsked(*t); });
        ShowRttResult("\nRTT", *rtt);
        t->minRttMs = rtt->minimum;
        t->routeKbps = rtt->routeSpeed;
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        t->haveRtt = rtt->minimum >= 0;
        t->rttMin = rtt->minimum;
        t->rttMax = rtt->maximum;
        t->rttAverage = rtt->mean;
        DeleteRttResult(rtt);
    }
    t->progress = 5;

    TcpCapSearch search;
    search.expectedKbps = t->expectedKbps;
    search.phases = t->phases;
    search.singleEfficiency = t->singleEfficiency;
    search.capacityEfficiency = t->capacityEfficiency;
    search.endOnLowEfficiency = t->endOnLowEfficiency;
    search.confirmationsRequired = t->confirmations;
    search.equilibriumKbps = t->routeKbps > 0 ? static_cast<uint64_t>(t->routeKbps) : 0;
    search.progress = 5;
    TcpCapSessionsRunner runner = [t, &search](int sessions, int phaseMs) {
        t->progress = std::min(search.progress, 100);
        return TcpCapRunSessions(t, sessions, phaseMs);
    };
    uint64_t estimate;
    if (t->expectedKbps) {
        if (!search.equilibriumKbps || t->expectedKbps < search.equilibriumKbps) search.equilibriumKbps = t->expectedKbps;
        estimate = t->expectedKbps;
        AuditLog("Expected TCP Capacity is around %llukbps\n", static_cast<unsigned long long>(estimate));
        AuditLog("Stated capacity is %llukbps\n", static_cast<unsigned long long>(estimate));
    } else {
        AuditLog("Estimating TCP capacity\n");
        estimate = FindTcpCapacity(&search, runner, 0, false, t->preMs);
        AuditLog("TCP Capacity estimated at around %llukbps\n", static_cast<unsigned long long>(estimate));
    }
    if (!search.error && !search.stopped && !TcpCapStopAsked(*t)) {
        search.progress = 10;
        AuditLog("Determining bandwidth of a single socket\n");
        search.confirmations = 0;
        search.singleSocketKbps = TcpCapacityTestRunSessions(&search, runner, 1, nullptr, t->finalMs, t->singleEfficiency);
        AuditLog("Single socket bandwidth is %llu\n", static_cast<unsigned long long>(search.singleSocketKbps));
        search.progress = 15;
        search.results.clear();
        // Every later session count is a bandwidth divided by this one.
        if (!search.error && !search.stopped && search.singleSocketKbps == 0) search.error = kNoData;
    }
    if (TcpCapSearchEnded(t, search)) return;
    AuditLog("Measuring TCP capacity\n");
    if (!t->expectedKbps && estimate && (!search.equilibriumKbps || estimate < search.equilibriumKbps))
        search.equilibriumKbps = estimate;
    const uint64_t measured = FindTcpCapacity(&search, runner, t->startKbps, true, t->finalMs);
    if (TcpCapSearchEnded(t, search)) return;
    AuditLog("TCP Capacity is %llukbps over %d sockets\n", static_cast<unsigned long long>(search.currentKbps),
             search.currentSockets);
    TcpCapTestProcessResults(&search, t->direction == kTcpCapUpload, name.c_str(), measured, t->minRttMs,
                             t->routeKbps);
    {
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        t->capacityKbps = measured;
        t->equilibriumKbps = search.equilibriumKbps;
        t->routeSpeedKbps = t->routeKbps > 0 ? static_cast<uint64_t>(t->routeKbps) : 0;
        t->results = search.results;
    }
    t->progress = 100;
    t->status = kStatusComplete;
}

}  // namespace

void TcpCapTestRun(const std::shared_ptr<TcpCapacityTest>& test) {
    TcpCapacityTest* t = test.get();
    std::string name = NewServerFullDNSName(t->server);
    AuditLog("\nGetting Configuration of server '%s'\n", name.c_str());
    t->status = kStatusConnecting;
    if (!GetServerConfig(&t->server, [t] { return TcpCapStopAsked(*t); }) || !IpAddrIsValid(GetServerIp(t->server))) {
        if (TcpCapStopAsked(*t)) {
            TcpCapFail(t, kTestStopped);
            return;
        }
        AuditLog("\nFailed to get configuration of server '%s'\n", name.c_str());
        TcpCapFail(t, kServerUnreachable);
        return;
    }
    t->status = kStatusWaiting;
    if (WaitForServerTicket(t->server, &t->waitMs, &t->waitStart, [t] { return TcpCapStopAsked(*t); }) < 0) {
        AuditLog("\nServer '%s' busy\n", name.c_str());
        TcpCapFail(t, kServerBusy);
        return;
    }
    t->supportsMetrics = t->server.capabilityVersion != 0;
    t->downloadPort = t->server.plain.downloadPort;
    t->uploadPort = t->server.plain.uploadPort;
    t->dataLimit = t->server.plain.transferSize ? t->server.plain.transferSize : kDefaultTcpCapDataLimit;
    t->status = kStatusTesting;
    if (TcpCapStopAsked(*t)) {
        TcpCapFail(t, kTestStopped);
        return;
    }
    RunTcpCapacityTest(t);
}

}  // namespace Trevanta

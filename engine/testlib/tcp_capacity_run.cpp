// The TCP capacity test's thread: configuration, ticket, round trips, the capacity estimate, the
// single-socket bandwidth and the capacity search, with each round's sessions on threads of
// their own against the TCP speed server (its sockets or its HTTP form).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>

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
#include "testlib/tcp_capacity_test.h"
#include "testlib/tcp_speed_http_start.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/test_errors.h"
#include "testlib/test_thread_control.h"
#include "testlib/upload_report.h"

namespace Trevanta {
namespace {

constexpr int kTcpCapReceiveChunk = 65535;
constexpr int kTcpCapSendChunk = 4096;
constexpr uint32_t kTcpCapSlowStartMs = 1000;
constexpr uint64_t kTcpCapSlowStartBytes = 1000000;
constexpr int kTcpCapRttTests = 5;
constexpr int kTcpCapReportWaitMs = 10000;
constexpr char kTcpCapStopWord[] = "**STOP**";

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
    // What the far end has got so far: the bytes read (download), or those the server acknowledged
    // (upload). The round reads it at the edges of its window.
    std::atomic<uint64_t> arrived{0};
    uint32_t lastAckRead = 0;
    // An upload's start on the library clock: the server's counts are by millisecond since the
    // announcement arrived.
    uint32_t transferStart = 0;
    // The server's own count of an upload's bytes within the round's window, when it reported it.
    bool serverCounted = false;
    uint64_t serverWindowBytes = 0;
    // `arrived` at the window's start and end (the round's thread's own).
    uint64_t atWindowStart = 0;
    uint64_t atWindowEnd = 0;
    QualityMetrics metrics;
};

// The kernel's TCP_INFO goes on past the C library's record: two pacing rates, then the bytes
// the peer acknowledged.
struct TcpCapInfo {
    tcp_info base;
    uint64_t pacingRate;
    uint64_t maxPacingRate;
    uint64_t bytesAcked;
};
static_assert(sizeof(tcp_info) % 8 == 0, "the kernel's wider record follows the C library's directly");

// Bytes of an upload the server has acknowledged: what crossed the link even when the server
// gives no count of its own. None when the kernel does not say.
bool TcpCapAckedBytes(const SOCK* sock, uint64_t* acked) {
    TcpCapInfo info{};
    socklen_t length = sizeof info;
    if (getsockopt(sock->fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(TcpCapInfo, bytesAcked) + sizeof info.bytesAcked)
        return false;
    *acked = info.bytesAcked;
    return true;
}

// Keeps an upload's `arrived` near the acknowledged count (read at most once a millisecond).
void TcpCapNoteAcked(TcpCapSession* s, SOCK* sock, uint32_t now, bool force) {
    if (!force && now == s->lastAckRead) return;
    s->lastAckRead = now;
    uint64_t acked = 0;
    if (TcpCapAckedBytes(sock, &acked)) s->arrived.store(acked);
}

// The round's window on the server's clock for a session whose transfer started at `start`:
// the millisecond indices [*first, *last).
void TcpCapServerWindow(const TcpCapacityTest& t, uint32_t start, uint32_t* first, uint32_t* last) {
    const uint32_t windowStart = t.windowStart.load();
    const uint32_t windowEnd = t.windowEnd.load();
    *first = static_cast<int32_t>(windowStart - start) > 0 ? windowStart - start : 0;
    *last = static_cast<int32_t>(windowEnd - start) > 0 ? windowEnd - start : 0;
}

// Adds up the server's counts within the round's window (entries outside it were dropped).
void TcpCapTakeServerCount(TcpCapSession* s, const PerMsCounts& counts, uint32_t first) {
    uint64_t bytes = 0;
    for (size_t i = first; i < counts.size(); ++i) bytes += counts[i].load(std::memory_order_relaxed);
    s->serverWindowBytes = bytes;
    s->serverCounted = true;
}

// The upload report after "**STOP**": the server's per-millisecond counts, a 32-bit count of
// entries of 8 bytes each, read to its end or until the server closes, bounded in time. Its
// counts within the round's window are the session's figure.
void TcpCapReadReport(TcpCapSession* s, SOCK* sock) {
    const TcpCapacityTest& t = *s->test;
    uint32_t first = 0, last = 0;
    TcpCapServerWindow(t, s->transferStart, &first, &last);
    PerMsCounts counts(last);
    UploadReportReader reader(&counts);
    uint8_t buffer[512];
    const uint32_t start = GetMsTicks();
    while (!reader.Complete() && TicksSince(start) < static_cast<uint32_t>(kTcpCapReportWaitMs) && !TcpCapStopAsked(t)) {
        int n = ReceiveWithTimeout(sock, 0, 100000, buffer, sizeof buffer);
        if (n < 0) break;
        reader.Feed(buffer, n);
    }
    if (reader.Complete()) TcpCapTakeServerCount(s, counts, first);
}

// The session's connection, its connect time measured: the direction's speed socket, or the HTTP
// port when the server has no speed socket or the test asks for HTTP (mode 1 falls back to it).
// None when it failed (the session's error is then -5).
SOCK* TcpCapTestConnect(TcpCapSession* s) {
    TcpCapacityTest& t = *s->test;
    const int port = t.direction == kTcpCapUpload ? t.uploadPort : t.downloadPort;
    SOCK* sock = ConnectSpeedSession(t.server, port, t.httpMode.load(), 0, 0, &s->connectMs, &s->http);
    if (!sock) {
        AuditLog("TcpCapacityTest: session %d failed to connect to target\n", s->index + 1);
        s->failed = kServerUnreachable;
        return nullptr;
    }
    if (s->http) t.httpUsed = 1;
    return sock;
}

// Sends what starts the session's transfer: over HTTP the speed test's request (an upload of
// twice the phase), over the upload socket "**TESTLENGTH=" for twice the phase. False when the
// HTTP start failed.
bool TcpCapStartTransfer(TcpCapSession* s, SOCK* sock) {
    const TcpCapacityTest& t = *s->test;
    if (t.direction != kTcpCapUpload) {
        const bool started = !s->http || StartHttpDownload(sock, t.server);
        SetNonBlocking(sock, true);
        return started;
    }
    SetNonBlocking(sock, false);
    if (s->http) {
        const bool started = StartHttpUpload(sock, t.server, 2 * s->phaseMs, &s->uploadId);
        s->transferStart = GetMsTicks();
        return started;
    }
    std::string head = "**TESTLENGTH=" + std::to_string(2 * s->phaseMs) + "**";
    s->transferStart = GetMsTicks();
    SendWithTimeout(sock, 1, 0, head.data(), static_cast<int>(head.size()));
    return true;
}

int TcpCapFeedHttpReport(const char* bytes, int length, void* context, HttpSession*) {
    static_cast<HttpUploadReportReader*>(context)->Feed(bytes, length);
    return length;
}

// An HTTP upload ends with the end of its body; its report, fetched under its result set, gives
// the server's counts (and lets the server let the upload go now rather than hold it).
void TcpCapEndHttpUpload(TcpCapSession* s, SOCK* sock) {
    const TcpCapacityTest& t = *s->test;
    shutdown(sock->fd, SHUT_WR);
    std::string host = ServerHost(t.server);
    std::string path = "/velora/plugin/speed/getupload?uploadid=" + s->uploadId;
    uint32_t first = 0, last = 0;
    TcpCapServerWindow(t, s->transferStart, &first, &last);
    PerMsCounts counts(last);
    HttpUploadReportReader reader(&counts, nullptr);
    const int status = HttpGetWithPortOptBuffer(host.c_str(), t.server.port, path.c_str(), TcpCapFeedHttpReport,
                                                &reader, false, nullptr, kTcpCapReportWaitMs);
    reader.Finish();
    if (status >= 200 && status <= 299 && reader.Complete()) TcpCapTakeServerCount(s, counts, first);
}

void TcpCapacityTestRunSession(TcpCapSession* s) {
    TcpCapacityTest& t = *s->test;
    const bool upload = t.direction == kTcpCapUpload;
    SOCK* sock = TcpCapTestConnect(s);
    if (!sock) {
        s->slowStart = 0;
        return;
    }
    if (!TcpCapStartTransfer(s, sock)) {
        s->failed = kServerUnreachable;
        s->slowStart = 0;
        CloseSocket(sock);
        return;
    }
    std::vector<char> buffer(upload ? 0 : kTcpCapReceiveChunk);
    // The transfer is whole at the data limit; an HTTP upload's at its announced body, whatever
    // the server's limit (a body longer than announced is no longer the upload's).
    const uint64_t limit =
        upload && s->http ? std::min<uint64_t>(t.dataLimit, kHttpSpeedUploadContentLength) : t.dataLimit;
    const uint32_t start = GetMsTicks();
    uint32_t lastData = 0;
    bool measuring = false;
    while (true) {
        const int chunk = static_cast<int>(std::min<uint64_t>(kTcpCapSendChunk, limit - std::min(limit, s->totalBytes)));
        int n = upload ? SendTcpSpeedData(sock, chunk)
                       : ReceiveWithTimeout(sock, 0, 100000, buffer.data(), kTcpCapReceiveChunk);
        const uint32_t now = GetMsTicks();
        if (n > 0) s->totalBytes += static_cast<uint64_t>(n);
        if (upload) TcpCapNoteAcked(s, sock, now, false);
        else if (n > 0) s->arrived.store(s->totalBytes);
        const bool whole = s->totalBytes >= limit;
        if (n < 0 || (upload && SocketHasClosed(sock))) {
            // A connection that ends before its round was over and before it carried its whole
            // transfer means the server went away mid-phase: what came until then measures no
            // path.
            if (!t.stopAll.load() && !TcpCapStopAsked(t) && !whole &&
                now - start < 2u * static_cast<uint32_t>(s->phaseMs)) {
                AuditLog("TcpCapacityTest: session %d connection closed after %ums, before the phase's end\n",
                         s->index + 1, now - start);
                s->failed = kServerUnreachable;
                s->slowStart = 0;
                CloseSocket(sock);
                return;
            }
            break;
        }
        if (n > 0) {
            if (s->slowStart.load() && (now - start >= kTcpCapSlowStartMs || s->totalBytes > kTcpCapSlowStartBytes)) {
                s->slowStartMs = now - start;
                s->slowStart = 0;
            }
            if (!s->slowStart.load() && t.measuring.load()) {
                if (measuring) s->longestGapMs = std::max<int>(s->longestGapMs, static_cast<int>(now - lastData));
                measuring = true;
                lastData = now;
            }
        }
        if (t.stopAll.load() || TcpCapStopAsked(t) || now - start >= 2u * static_cast<uint32_t>(s->phaseMs) || whole)
            break;
    }
    auto stopped = [&t] { return TcpCapStopAsked(t); };
    if (upload) {
        // An upload whole before the round's window closed still crosses the link from the
        // socket's buffer, and the server's count is read for the whole window: both wait for
        // its end (the round's thread sets it within the phase).
        while (!t.stopAll.load() && !TcpCapStopAsked(t)) {
            TcpCapNoteAcked(s, sock, GetMsTicks(), true);
            Suspend(5);
        }
        TcpCapNoteAcked(s, sock, GetMsTicks(), true);
    }
    if (upload && s->http) {
        TcpCapEndHttpUpload(s, sock);
    } else if (upload && !SocketHasClosed(sock)) {
        SendWithTimeout(sock, 1, 0, kTcpCapStopWord, 8);
        TcpCapReadReport(s, sock);
        if (t.supportsMetrics) GetTcpQualityStats(sock, false, &s->metrics, stopped);
    } else if (!upload && !s->http && t.supportsMetrics && !SocketHasClosed(sock)) {
        GetTcpQualityStats(sock, true, &s->metrics, stopped);
    }
    s->slowStart = 0;
    CloseSocket(sock);
}

void TcpCapSessionThread(void* argument) {
    auto* s = static_cast<TcpCapSession*>(argument);
    TcpCapacityTestRunSession(s);
    s->running = 0;
}

// One run of `count` sessions: started together, measured together over one window once none is
// in slow start any more, then all told to end. The round's figure is what crossed the link in
// that window: the bytes the receiving end got (an upload's by the server's count where it gives
// one, else as the server acknowledged them), all sessions' added up, over the window's length.
// Rates each over a session's own span would add up to more than the link carried when the
// sessions take turns, and bytes handed to a socket include what only filled its buffer.
TcpCapRun TcpCapRunSessions(TcpCapacityTest* t, int count, int phaseMs) {
    TcpCapRun run;
    t->measuring = 0;
    t->stopAll = 0;
    // No window yet: a session stopped before it opens asks for no counts.
    t->windowStart = t->windowEnd = GetMsTicks();
    std::vector<std::unique_ptr<TcpCapSession>> sessions;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_unique<TcpCapSession>();
        s->test = t;
        s->index = i;
        s->phaseMs = phaseMs;
        if (!StartThread(TcpCapSessionThread, s.get(), false, &s->running, "trv-tcpcap-sess")) {
            run.error = kThreadFailed;
            s->slowStart = 0;
        }
        sessions.push_back(std::move(s));
    }
    auto anyFailed = [&] {
        for (auto& s : sessions)
            if (s->failed.load()) return true;
        return false;
    };
    const uint32_t start = GetMsTicks();
    while (!run.error && !TcpCapStopAsked(*t) && TicksSince(start) < static_cast<uint32_t>(phaseMs)) {
        if (anyFailed()) break;
        bool inSlowStart = false;
        for (auto& s : sessions) inSlowStart = inSlowStart || s->slowStart.load();
        if (!inSlowStart) break;
        Suspend(10);
    }
    const uint32_t measureStart = GetMsTicks();
    t->windowStart = measureStart;
    for (auto& s : sessions) s->atWindowStart = s->arrived.load();
    t->measuring = 1;
    while (!run.error && !anyFailed() && !TcpCapStopAsked(*t) && TicksSince(measureStart) < static_cast<uint32_t>(phaseMs))
        Suspend(10);
    // The window's end is set before the sessions are told to end: they read it for the server's
    // counts.
    for (auto& s : sessions) s->atWindowEnd = s->arrived.load();
    const uint32_t measureEnd = GetMsTicks();
    t->windowEnd = measureEnd;
    t->stopAll = 1;
    for (auto& s : sessions)
        while (s->running.load()) Suspend(10);
    t->measuring = 0;
    for (auto& s : sessions)
        if (!run.error && s->failed.load()) run.error = s->failed.load();
    if (TcpCapStopAsked(*t)) run.stopped = true;
    if (run.error || run.stopped) return run;
    AuditLog("\nTcpCapacityTest: Calculating throughput for %d sockets\n", count);
    const uint32_t windowMs = std::max<uint32_t>(measureEnd - measureStart, 1);
    uint64_t sum = 0;
    uint64_t retransmitted = 0;
    for (auto& s : sessions) {
        retransmitted += s->metrics.txPktsRetx;
        if (s->connectMs >= 0 && (t->minRttMs < 0 || s->connectMs < t->minRttMs)) {
            t->minRttMs = std::max(s->connectMs, 1);
            t->routeKbps = GetRouteSpeedFromRtt(t->minRttMs);
        }
        const uint64_t bytes = s->serverCounted ? s->serverWindowBytes
                                                : s->atWindowEnd - std::min(s->atWindowEnd, s->atWindowStart);
        AuditLog("  Session %d achieved %llukbps [%llu bytes in %ums. Slow start = %ums]\n", s->index + 1,
                 static_cast<unsigned long long>(bytes * 8 / windowMs), static_cast<unsigned long long>(bytes),
                 windowMs, s->slowStartMs);
        sum += bytes;
    }
    const uint64_t kbps = sum * 8 / windowMs;
    run.sumKbps = kbps;
    run.retransmitted = static_cast<uint32_t>(std::min<uint64_t>(retransmitted, UINT32_MAX));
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
    if (!GetServerConfig(&t->server) || !IpAddrIsValid(GetServerIp(t->server))) {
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

// The TCP speed test's thread: configuration, ticket, round trips, the sessions (the first on this
// thread, the others on threads of their own) and the analysis of what they measured.
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/server_ticket.h"
#include "testlib/sockets.h"
#include "testlib/speed_analysis.h"
#include "testlib/tcp_speed_http_start.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/test_errors.h"
#include "testlib/test_thread_control.h"

namespace Trevanta {
namespace {

using Ref = std::shared_ptr<TcpSpeedTest>;

constexpr char kStopWord[] = "**STOP**";
constexpr uint8_t kMetricsMarker[8] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr int kReceiveChunk = 65535;
constexpr int kSendChunk = 4096;
constexpr int kUploadReportWaitMs = 60000;
constexpr int kMetricsWaitMs = 10000;

struct Session {
    Ref test;
    int index = 0;
    SOCK* sock = nullptr;
    uint64_t bytes = 0;
    uint64_t carried = 0;  // every byte of test data the connection carried, counted or not
    QualityMetrics metrics;
    std::atomic<int> running{0};
    bool http = false;     // this session runs over the server's HTTP port
    std::string uploadId;  // the HTTP upload's result set
};

bool StopAsked(const TcpSpeedTest& t) { return t.stop.load() || (t.agentStop && t.agentStop->load()); }

void Fail(TcpSpeedTest* t, int code) {
    t->lastError.Set(code);
    t->status = code == kTestStopped ? kStatusTerminated : kStatusFailed;
}

// The session's connection: the direction's speed socket, or the HTTP port when the server has no
// speed socket or the test asks for HTTP (mode 1 falls back to it). A failure fails the test (-5).
bool TcpSpeedTestConnect(Session* s) {
    TcpSpeedTest& t = *s->test;
    bool upload = t.direction.load() == kSpeedUpload;
    int port = upload ? t.uploadPort : t.downloadPort;
    int size = upload ? t.sendBuffer.load() : t.receiveBuffer.load();
    if (size <= 0) size = 65535;
    int rtt = -1;
    s->sock = ConnectSpeedSession(t.server, port, t.httpMode.load(), upload ? 0 : size, upload ? size : 0, &rtt, &s->http,
                                  [&t] { return StopAsked(t); });
    if (!s->sock) Fail(&t, StopAsked(t) ? kTestStopped : kServerUnreachable);
    return s->sock != nullptr;
}

int FeedHttpUploadReport(const char* bytes, int length, void* context, HttpSession*) {
    static_cast<HttpUploadReportReader*>(context)->Feed(bytes, length);
    return length;
}

// The HTTP upload's report: the data connection's end closes the upload, then its counts are
// fetched under its result set. False when no whole report came; a stop ends the fetch, its
// connect included.
bool GetUploadHttpSpeedDataTimes(Session* s) {
    TcpSpeedTest& t = *s->test;
    shutdown(s->sock->fd, SHUT_WR);
    AuditLog("Awaiting upload report.\n");
    std::string host = ServerHost(t.server);
    std::string path = "/velora/plugin/speed/getupload?uploadid=" + s->uploadId;
    HttpUploadReportReader reader(&t.perMs, &s->metrics);
    int status = HttpGetWithPortOptBuffer(host.c_str(), t.server.port, path.c_str(), FeedHttpUploadReport, &reader, true,
                                          nullptr, kUploadReportWaitMs, [&t] { return StopAsked(t); });
    reader.Finish();
    if (status >= 200 && status <= 299 && reader.Complete()) {
        AuditLog("Upload report complete [%d samples]\n", reader.Received());
        return true;
    }
    AuditLog("Failed to receive upload speed times [%d received, status %d]\n", reader.Received(), status);
    return false;
}

void NoteData(Session* s, uint32_t now, int n) {
    TcpSpeedTest& t = *s->test;
    s->bytes += static_cast<uint64_t>(n);
    t.totalBytes += static_cast<uint64_t>(n);
    t.secondBytes += static_cast<uint64_t>(n);
    if (n < 1600) {
        uint32_t seen = t.largestChunk.load();
        while (static_cast<uint32_t>(n) > seen && !t.largestChunk.compare_exchange_weak(seen, n)) {
        }
    }
    int64_t unset = -1;
    t.firstData.compare_exchange_strong(unset, now);
    t.lastData = now;
    t.dataDurationMs = static_cast<int>(t.lastData.load() - t.firstData.load());
}

// The socket upload's report: "**STOP**", then the server's per-millisecond counts. False when
// no whole report came.
bool GetUploadSpeedDataTimes(Session* s) {
    TcpSpeedTest& t = *s->test;
    SendWithTimeout(s->sock, 1, 0, kStopWord, 8);
    SetNonBlocking(s->sock, true);
    AuditLog("Awaiting upload report.\n");
    UploadReportReader reader(&t.perMs);
    uint32_t start = GetMsTicks();
    uint8_t buffer[100];
    bool announced = false;
    while (!reader.Complete()) {
        if (TicksSince(start) >= kUploadReportWaitMs || StopAsked(t)) break;
        // Short reads, so that a stop is heard while the server is silent.
        int n = ReceiveWithTimeout(s->sock, 0, kStopCheckMs * 1000, buffer, sizeof buffer);
        if (n < 0) break;
        if (n == 0) {
            Suspend(50);
            continue;
        }
        reader.Feed(buffer, n);
        if (!announced && (reader.Expected() > 0 || reader.Complete())) {
            announced = true;
            AuditLog("Session %d: Processing Upload report, size %u at %ums\n", s->index + 1, reader.Expected(),
                     TicksSince(start));
        }
    }
    if (reader.Complete()) {
        AuditLog("Upload report complete [%u samples]\n", reader.Received());
        return true;
    }
    AuditLog("Failed to receive upload speed times [%u of %u received]\n", reader.Received(), reader.Expected());
    return false;
}

void EndSession(Session* s) {
    Suspend(50);
    CloseSocket(s->sock);
    s->sock = nullptr;
}

void RunTestSession(Session* s) {
    TcpSpeedTest& t = *s->test;
    bool upload = t.direction.load() == kSpeedUpload;
    if (!TcpSpeedTestConnect(s)) return;
    if (s->index == 0) {
        std::lock_guard<std::mutex> lock(t.resultsMutex);
        t.httpUsed = s->http;
    }
    const char* form = s->http ? "Http" : "Socket";
    bool started = true;
    if (upload) {
        SetNonBlocking(s->sock, false);
        AuditLog("\nStarting Upload Speed Test (%s) Length %dms.\n", form, t.lengthMs.load());
        if (s->http) {
            started = StartHttpUpload(s->sock, t.server, t.lengthMs.load(), &s->uploadId, [&t] { return StopAsked(t); });
        } else {
            std::string head = "**TESTLENGTH=" + std::to_string(t.lengthMs.load()) + "**";
            SendWithTimeout(s->sock, 1, 0, head.data(), static_cast<int>(head.size()));
        }
    } else {
        if (s->http) started = StartHttpDownload(s->sock, t.server);
        SetNonBlocking(s->sock, true);
        AuditLog("\nStarting Download Speed Test (%s).\n", form);
    }
    if (!started) {
        Fail(&t, StopAsked(t) ? kTestStopped : kServerUnreachable);
        EndSession(s);
        return;
    }
    std::vector<char> buffer(upload ? 0 : kReceiveChunk);
    // An HTTP upload ends with its announced body whatever the server's limit: a server that
    // closes after the whole body has not gone away.
    const uint64_t limitBeforeClose =
        upload && s->http ? std::min<uint64_t>(t.dataLimit, kHttpSpeedUploadContentLength) : t.dataLimit;
    uint32_t loopStart = GetMsTicks();
    uint32_t start = loopStart;
    bool clockStarted = false;
    uint32_t lastShown = loopStart;
    auto restart = [&](uint32_t now) {
        clockStarted = true;
        start = lastShown = now;
        s->bytes = 0;
        t.secondBytes = 0;
        int64_t unset = -1;
        t.perMsOrigin.compare_exchange_strong(unset, now);
    };
    while (true) {
        int n;
        bool closed;
        if (upload) {
            n = SendTcpSpeedData(s->sock, kSendChunk);
            closed = SocketHasClosed(s->sock);
        } else {
            n = ReceiveWithTimeout(s->sock, 0, 100000, buffer.data(), kReceiveChunk);
            closed = n < 0;
        }
        if (n > 0) s->carried += static_cast<uint64_t>(n);
        if (closed) t.endFlag = 1;
        uint32_t now = GetMsTicks();
        bool countThis = true;
        bool restartAfter = false;
        if (!clockStarted) {
            if (upload) {
                if (TicksSince(loopStart) >= 50) restart(now);
                else restartAfter = true;
            } else {
                // The first data only starts the clock: it was under way before the clock ran.
                countThis = false;
                restart(now);
            }
        }
        if (n > 0 && countThis) {
            // On the test's one clock, not this session's: sessions start apart (by up to their
            // first 100 ms wait, more on a busy machine), and on their own clocks a late one's
            // data would lie over an early one's, leaving the test's last slices empty.
            const int32_t at = static_cast<int32_t>(now - static_cast<uint32_t>(t.perMsOrigin.load()));
            if (!upload && at >= 0) AddToPerMs(&t.perMs, static_cast<uint32_t>(at), static_cast<uint32_t>(n));
            NoteData(s, now, n);
        }
        if (restartAfter) restart(now);
        if (s->index == 0 && now - lastShown >= 1000) {
            lastShown = now;
            int kbps = RoundedRateKbps(t.totalBytes.load(), now - start);
            t.currentKbps = std::max(kbps, 0);
            AuditLog("Data count %llu in %ums (%dKbps), \ttotal %llu(%dKbps)\n",
                     static_cast<unsigned long long>(t.secondBytes.exchange(0)), now - start, kbps,
                     static_cast<unsigned long long>(t.totalBytes.load()), kbps);
        }
        int duration = t.dataDurationMs.load();
        // A connection that ends before it carried the data limit and before the test's length
        // means the server went away mid-test: what came until then measures no path.
        if (closed && s->carried < limitBeforeClose && duration < t.lengthMs.load()) {
            AuditLog("Session %d: connection closed after %ums, before the test's end\n", s->index + 1,
                     TicksSince(start));
            Fail(&t, StopAsked(t) ? kTestStopped : kServerUnreachable);
            EndSession(s);
            return;
        }
        if (s->bytes >= t.dataLimit || t.endFlag.load()) {
            t.endFlag = 1;
            int length = t.lengthMs.load();
            while (duration < length && !t.lengthMs.compare_exchange_weak(length, duration)) {
            }
            AuditLog("Server data limit reached - terminating test\n");
        }
        if (StopAsked(t)) {
            Fail(&t, kTestStopped);
            EndSession(s);
            return;
        }
        int length = t.lengthMs.load();
        if (TicksSince(start) >= 2u * static_cast<uint32_t>(length) || duration >= length || t.endFlag.load()) break;
    }
    auto stopped = [&t] { return StopAsked(t); };
    if (t.dataDurationMs.load() > 0) {
        // An upload is measured by what the server saw arrive, never by what this end sent: without
        // the server's report the session has no figure, and neither has the test.
        bool reported = true;
        if (!upload) {
            if (t.supportsMetrics) GetTcpQualityStats(s->sock, true, &s->metrics, stopped);
        } else if (s->http) {
            reported = GetUploadHttpSpeedDataTimes(s);
        } else {
            reported = GetUploadSpeedDataTimes(s);
            if (reported && t.supportsMetrics) GetTcpQualityStats(s->sock, false, &s->metrics, stopped);
        }
        if (!reported) Fail(&t, StopAsked(t) ? kTestStopped : kServerUnreachable);
    } else {
        Fail(&t, kNoData);
    }
    EndSession(s);
}

void RunTestSessionThread(void* argument) {
    auto* s = static_cast<Session*>(argument);
    RunTestSession(s);
    s->running = 0;
}

void ResetResults(TcpSpeedTest* t) {
    t->totalBytes = 0;
    t->secondBytes = 0;
    t->firstData = -1;
    t->lastData = -1;
    t->dataDurationMs = 0;
    t->endFlag = 0;
    t->largestChunk = 0;
    t->currentKbps = -1;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    t->valid = false;
    t->achievedKbps = 0;
    t->qosX10 = -1;
    t->maxPauseMs = -1;
    t->avPauseMs = -1;
    t->lineKbps = -1;
    t->dataTimes.clear();
    QualityMetricsClear(&t->metrics);
}

// Runs `count` sessions (the first on this thread) and waits for all of them. Their metrics are
// consolidated into the test's.
void RunSessions(const Ref& t, int count) {
    int length = std::clamp(t->lengthMs.load(), 1, kMaxSpeedTestMs);
    t->perMs = PerMsCounts(static_cast<size_t>(length));
    t->perMsOrigin = -1;
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < count; ++i) {
        sessions.push_back(std::make_unique<Session>());
        sessions.back()->test = t;
        sessions.back()->index = i;
    }
    for (int i = 1; i < count; ++i) {
        if (!StartThread(RunTestSessionThread, sessions[i].get(), false, &sessions[i]->running, "trv-speed-sess"))
            Fail(t.get(), kThreadFailed);
    }
    sessions[0]->running = 1;
    RunTestSession(sessions[0].get());
    sessions[0]->running = 0;
    for (auto& s : sessions)
        while (s->running.load()) Suspend(100);
    std::vector<const QualityMetrics*> metrics;
    for (auto& s : sessions) metrics.push_back(&s->metrics);
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    ConsolidateQualityMetrics(&t->metrics, metrics);
    if (count >= 2) {
        uint64_t total = 0;
        for (auto& s : sessions) total += s->bytes;
        for (auto& s : sessions)
            AuditLog("Session %2d: %llu Bytes [%0.1f%%]\n", s->index + 1, static_cast<unsigned long long>(s->bytes),
                     total ? 100.0 * static_cast<double>(s->bytes) / static_cast<double>(total) : 0.0);
    }
}

bool Failed(const TcpSpeedTest& t) {
    int status = t.status.load();
    return status == kStatusFailed || status == kStatusTerminated;
}

// Figures from the per-millisecond counts into the results; the achieved bandwidth (kbit/s).
int Analyse(TcpSpeedTest* t) {
    std::vector<DataTime> all = DataTimesFromPerMs(t->perMs);
    int length = t->lengthMs.load();
    int kept = GetValidDataTimes(all.data(), static_cast<int>(all.size()), length);
    all.resize(static_cast<size_t>(kept));
    int achieved = GetAchievedBandwidthFromDataTimes(all.data(), kept, length);
    int qos = GetQosFromDataTimes(all.data(), kept, length);
    // A download's current bandwidth is what arrived here; an upload's is only what left.
    if (achieved == 0 && t->direction.load() != kSpeedUpload) achieved = std::max(t->currentKbps.load(), 0);
    t->currentKbps = achieved;
    AuditLog("Total data = %llu bytes in %d seconds\n", static_cast<unsigned long long>(t->totalBytes.load()),
             t->dataDurationMs.load() / 1000);
    int maxPause = GetMaxPause(all.data(), kept);
    int avPause = GetAvPause(all.data(), kept);
    AuditLog("Max pause is %dms\n", maxPause);
    int line = GetLineSpeedKbps(all.data(), kept, achieved);
    AnalyseSpeed(all.data(), kept, t->direction.load() == kSpeedUpload ? "Upload" : "Download");
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    t->achievedKbps = achieved;
    t->qosX10 = qos;
    t->maxPauseMs = maxPause;
    t->avPauseMs = avPause;
    t->lineKbps = line;
    t->dataTimes = std::move(all);
    return achieved;
}

int DoPreTest(const Ref& t) {
    AuditLog("\nPerforming pre-test to estimate sockets required\n");
    t->preTest = 1;
    RunSessions(t, 1);
    t->preTest = 0;
    int sessions = 1;
    if (!Failed(*t)) {
        std::vector<DataTime> times = DataTimesFromPerMs(t->perMs);
        int length = t->lengthMs.load();
        int kept = GetValidDataTimes(times.data(), static_cast<int>(times.size()), length);
        int achieved = GetAchievedBandwidthFromDataTimes(times.data(), kept, length);
        int line = GetLineSpeedKbps(times.data(), kept, achieved);
        sessions = SessionsFromPreTest(achieved, line);
    }
    ResetResults(t.get());
    AuditLog("\nPre-test estimates %d %s required\n", sessions, sessions == 1 ? "socket" : "sockets");
    return sessions;
}

// `count` connect round trips (none for 0), kept as the before or the after result.
void DoTcpRttTests(TcpSpeedTest* t, int count, bool before) {
    if (count < 1) return;
    RttResult* result = NewRttResult(count);
    if (!result) return;
    std::string host = ServerHost(t->server);
    // Over HTTP the round trips go to the HTTP port too.
    bool http = t->httpMode.load() == 2 || t->uploadPort == 0;
    int port = http ? t->server.port : t->uploadPort;
    AuditLog("\nPerforming %d RTT tests to %s (Port %d)\n", result->count, host.c_str(), port);
    DoRttTests(host.c_str(), port, t->server.port, false, result, &t->rttStop);
    ShowRttResult("\nRTT", *result);
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    if (t->routeKbps < 0) t->routeKbps = result->routeSpeed;
    (before ? t->rttBeforeResult : t->rttAfterResult).reset(result);
}

void DoSpeedTest(const Ref& t) {
    ResetResults(t.get());
    DoTcpRttTests(t.get(), t->rttBefore.load(), true);
    int sessions = t->sessions.load();
    if (sessions == 0) sessions = DoPreTest(t);
    if (Failed(*t)) return;
    sessions = std::clamp(sessions, 1, kMaxSpeedSessions);
    AuditLog("Starting TCP speed test using %d sessions\n", sessions);
    RunSessions(t, sessions);
    // A session that failed or was stopped leaves the record's code and status: no figures are
    // claimed from a test that did not run to its end.
    if (Failed(*t)) return;
    if (Analyse(t.get()) == 0 && t->direction.load() == kSpeedUpload) {
        Fail(t.get(), kNoData);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        t->valid = true;
    }
    t->status = kStatusComplete;
    DoTcpRttTests(t.get(), t->rttAfter.load(), false);
}

}  // namespace

void GetTcpQualityStats(SOCK* sock, bool marker, QualityMetrics* metrics, const std::function<bool()>& stopped) {
    SendWithTimeout(sock, 1, 0, kStopWord, 8);
    KeyValState keys;
    ResetKeyVal(&keys);
    int matched = marker ? 0 : 8;
    uint32_t start = GetMsTicks();
    // The test data still queued at the stop comes first, as much as the two ends' buffers hold:
    // megabytes on a fast path. Read 100 bytes at a time, a loaded machine took the whole wait to
    // drain it, and the metrics behind it were lost.
    std::vector<char> queued(kReceiveChunk);
    char* buffer = queued.data();
    while (TicksSince(start) < kMetricsWaitMs && !stopped()) {
        int n = ReceiveWithTimeout(sock, 0, kStopCheckMs * 1000, buffer, kReceiveChunk);
        if (n < 0) break;
        int at = 0;
        while (matched < 8 && at < n) {
            matched = static_cast<uint8_t>(buffer[at]) == kMetricsMarker[matched] ? matched + 1
                      : static_cast<uint8_t>(buffer[at]) == kMetricsMarker[0] ? 1
                                                                               : 0;
            ++at;
            if (matched == 8) AuditLog("Found ACM metrics\n");
        }
        if (matched == 8 && at < n && ProcessQualityKeyVals(metrics, &keys, buffer + at, n - at)) return;
    }
}

void SpeedTestRun(const Ref& t) {
    std::string name = NewServerFullDNSName(t->server);
    AuditLog("\nGetting Configuration of server '%s'\n", name.c_str());
    t->status = kStatusConnecting;
    if (!GetServerConfig(&t->server, [&t] { return StopAsked(*t); })) {
        AuditLog("\nFailed to get configuration of server '%s'\n", name.c_str());
        Fail(t.get(), StopAsked(*t) ? kTestStopped : kServerUnreachable);
        return;
    }
    t->status = kStatusWaiting;
    if (!t->ticketHeld.load() &&
        WaitForServerTicket(t->server, &t->waitMs, &t->waitStart, [&t] { return StopAsked(*t); }) < 0) {
        AuditLog("\nServer '%s' busy\n", name.c_str());
        Fail(t.get(), kServerBusy);
        return;
    }
    t->supportsMetrics = t->server.capabilityVersion != 0;
    t->downloadPort = t->server.plain.downloadPort;
    t->uploadPort = t->server.plain.uploadPort;
    t->dataLimit = t->server.plain.transferSize ? t->server.plain.transferSize : kDefaultSpeedDataLimit;
    if (t->lengthMs.load() <= 0) t->lengthMs = kDefaultSpeedTestMs;
    if (!t->multiSession.load()) t->sessions = 1;
    t->status = kStatusTesting;
    if (StopAsked(*t)) {
        Fail(t.get(), kTestStopped);
        return;
    }
    DoSpeedTest(t);
}

std::vector<DataTime> DataTimesFromPerMs(const PerMsCounts& perMs) {
    std::vector<DataTime> out;
    for (size_t i = 0; i < perMs.size(); ++i) {
        uint32_t bytes = perMs[i].load();
        if (bytes) out.push_back({static_cast<int32_t>(i), bytes});
    }
    return out;
}

int GetValidDataTimes(const DataTime* times, int count, int lengthMs) {
    if (count <= 0) return 0;
    int32_t t0 = times[0].ms;
    AuditLog("Selecting from %d DataTimes between %d and %d\n", count, t0, times[count - 1].ms);
    int kept = count;
    if (static_cast<int64_t>(times[count - 1].ms) - t0 > lengthMs) kept = count - 1;
    while (kept > 4 && static_cast<int64_t>(times[kept - 2].ms) - t0 > lengthMs) --kept;
    AuditLog("Chosen %d DataTimes between %d and %d\n", kept, t0, kept ? times[kept - 1].ms : t0);
    return kept;
}

int GetAchievedBandwidthFromDataTimes(const DataTime* times, int count, int lengthMs) {
    AuditLog("Calculating Achieved bandwidth from DataTimes\n");
    uint64_t bytes = 0;
    int32_t last = count > 0 ? times[0].ms : 0;
    for (int i = 0; i < count; ++i) {
        if (!times[i].bytes) continue;
        bytes += times[i].bytes;
        last = times[i].ms;
    }
    int kbps = 0;
    if (count > 0 && last != times[0].ms) {
        int64_t span = std::max<int64_t>(static_cast<int64_t>(last) - times[0].ms, lengthMs);
        kbps = std::max(RoundedRateKbps(bytes, span), 0);
    }
    if (kbps == 0)
        AuditLog("Failed to calculate bandwidth\n");
    else
        AuditLog("Achieved bandwidth is %dKbps\n", kbps);
    return kbps;
}

int GetQosFromDataTimes(const DataTime* times, int count, int lengthMs) {
    AuditLog("Calculating QoS from DataTimes\n");
    return GetQosX10(times, count, lengthMs, 5);
}

int SessionsFromPreTest(int achievedKbps, int lineKbps) {
    if (achievedKbps <= 0 || lineKbps < 0) return 1;
    int64_t s = (static_cast<int64_t>(lineKbps) + achievedKbps) / achievedKbps;
    s += s / 3;
    return static_cast<int>(std::clamp<int64_t>(s, 1, kMaxSpeedSessions));
}

void ConsolidateQualityMetrics(QualityMetrics* out, const std::vector<const QualityMetrics*>& sessions) {
    QualityMetricsClear(out);
    int tx = 0, rx = 0;
    for (const QualityMetrics* m : sessions) {
        if (!out->tcpMtu) out->tcpMtu = m->tcpMtu;
        tx += static_cast<int>(m->txEvents.times.size());
        rx += static_cast<int>(m->rxEvents.times.size());
    }
    InitEventList(&out->txEvents, tx + 1);
    InitEventList(&out->rxEvents, rx + 1);
    for (const QualityMetrics* m : sessions) {
        for (auto field : kQualityCounters) {
            uint64_t sum = static_cast<uint64_t>(out->*field) + m->*field;
            out->*field = static_cast<uint32_t>(std::min<uint64_t>(sum, UINT32_MAX));
        }
        EventListSum(&out->txEvents, m->txEvents);
        EventListSum(&out->rxEvents, m->rxEvents);
    }
}

}  // namespace Trevanta

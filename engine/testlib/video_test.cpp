// The video test's per-test API: the record behind a handle, the test thread, the gated result
// getters and the task runner's call.
#include "testlib/video_test.h"

#include <algorithm>

#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/task_servers.h"
#include "testlib/test_definition.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

using VideoRef = std::shared_ptr<VideoTest>;

// Looks the handle up together with the video magic, so a handle of another kind is not taken for
// a video test. The shared reference keeps the record alive for the caller even if Delete drops
// the handle meanwhile.
VideoRef FindVideoTest(TestHandle handle) { return FindHandleOf<VideoTest>(handle, kVideoTestMagic); }

// Takes over the heap-allocated reference made by VideoTestStart and frees it on exit. Clearing
// `running` comes last because VideoTestStop and VideoTestDelete wait for it; the reference still
// holds the record at that point.
void VideoTestThread(void* argument) {
    std::unique_ptr<VideoRef> ref(static_cast<VideoRef*>(argument));
    DoVideoTest(ref->get());
    (*ref)->running = 0;
}

// The result gate: 0 to read on, else the code to return.
int VideoGate(const VideoTest& t) {
    // Read once, so both comparisons judge the same value even if the test thread moves the status
    // on. A new record starts at status 1, so a test that was never started also reads as busy.
    const int status = t.status.load();
    if (status >= kStatusInitialising && status <= kStatusReporting) return kTestBusy;
    // This record's own code: the library-wide one may be another test's by now.
    if (status == kStatusFailed) return t.lastError.Code();
    // `valid` is guarded by the results mutex, so the caller must hold it. A test that ended
    // without failing but left no valid figures gives kNoData.
    return t.valid ? 0 : kNoData;
}

// The common path of the result getters: find the record, lock, gate, then read. `read` runs with
// the results mutex held, so it must not call another result getter on the same test, as the mutex
// is not recursive.
template <class Read>
int VideoResults(TestHandle handle, Read read) {
    VideoRef t = FindVideoTest(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    const int gate = VideoGate(*t);
    if (gate != 0) return gate;
    return read(*t);
}

// Fills `out` with `n` per-packet values from packet `first` on; `out` needs room for `n` ints.
// With 5 packets, first 3 and n 4, entries 0 and 1 hold packets 3 and 4, and entries 2 and 3 hold
// -1.
template <class Value>
int VideoStreamDetail(TestHandle h, bool video, int* out, int first, int n, Value value) {
    return VideoResults(h, [&](const VideoTest& t) {
        // Checked inside the gate, so a bad handle, a busy test or a failed one is reported before
        // a null output. Each return is an int because the lambda's return type is deduced.
        if (!out) return static_cast<int>(kBadParameter);
        const VideoStreamResult& s = video ? t.videoStream : t.audioStream;
        const int64_t count = static_cast<int64_t>(s.received.size());
        if (count == 0 || first < 0 || first >= count) return static_cast<int>(kNoData);
        for (int i = 0; i < n; ++i) {
            // Widened before adding, since `first` + `i` could pass the int range.
            const int64_t index = static_cast<int64_t>(first) + i;
            out[i] = index < count ? value(s, static_cast<size_t>(index)) : -1;
        }
        return 0;
    });
}

// Checks rate, packet size and expected packet count. The product is taken in 64 bits because a
// large rate times a duration overflows an int. 50 packets a second for 30000 ms gives 1500
// expected packets; a rate of 0 passes.
bool VideoStreamValid(const VideoStreamParams& s, int durationMs) {
    if (s.pps < 0 || s.bytes < kVideoTestMinPacketBytes || s.bytes > 65535) return false;
    return static_cast<int64_t>(s.pps) * durationMs / 1000 <= kMaxVideoExpectedPackets;
}

}  // namespace

// Returns string literals, which the caller must not free.
const char* VideoTestErrorText(int code) {
    switch (code) {
        case 1: return "Video: The test could not be completed - is a firewall blocking the port?";
        case 2:
            return "Video: Unable to set up the RTSP connection. Is a firewall or proxy server interfering with this "
                   "connection?";
        case 3:
            return "Video: Unable to obtain an audio or video channel. Is a firewall or proxy server interfering with "
                   "this connection?";
        case 4:
            return "Video: Unable to action the PLAY request. Is a firewall or proxy server interfering with this "
                   "connection?";
        case 5: return "Video: Video testing is currently disabled by the server";
        default: return "-";
    }
}

int VideoTestInit(TestHandle* handle, const char* sessionId, const char* testServer, const char* reportServer,
                  int videoBytes, int videoPps, int videoDiscardMs, int videoDropMs, int audioBytes, int audioPps,
                  int audioDiscardMs, int audioDropMs, int durationMs, int omitMs, int verbose) {
    // The handle is nulled before the settings are checked, so a rejected call leaves no stale
    // handle behind.
    if (!handle) return kBadParameter;
    *handle = nullptr;
    VideoTestParams p;
    // The values are positional and of one type, so swapping size and rate would still compile.
    p.video = {videoBytes, videoPps, videoDiscardMs, videoDropMs};
    p.audio = {audioBytes, audioPps, audioDiscardMs, audioDropMs};
    p.durationMs = durationMs;
    // A negative omit time counts as 0, unlike a negative duration, which is rejected.
    p.omitMs = std::max(omitMs, 0);
    if (durationMs < 0 || !VideoStreamValid(p.video, durationMs) || !VideoStreamValid(p.audio, durationMs))
        return kBadParameter;
    // A negative `verbose` leaves the current log setting alone; DoVideoTestSendResults passes -1
    // for this.
    if (verbose >= 0) AuditLogSetVerbose(verbose);
    auto t = std::make_shared<VideoTest>();
    t->params = p;
    t->sessionId = sessionId && *sessionId ? sessionId : GetSessionId();
    if (testServer && *testServer) {
        t->testServer = NewServerWithDNSName(testServer);
        t->hasTestServer = true;
    }
    if (reportServer && *reportServer) {
        t->reportServer = NewServerWithDNSName(reportServer);
        t->hasReportServer = true;
    }
    *handle = RegisterHandleOf(kVideoTestMagic, t);
    return 0;
}

int VideoTestStart(TestHandle h, bool join) {
    VideoRef t = FindVideoTest(h);
    if (!t) return kInvalidHandle;
    int idle = 0;
    // The exchange lets just one of several concurrent callers through, and only that one resets
    // the record for the new run.
    if (!t->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    t->stop = 0;
    t->status = kStatusInitialising;
    t->lastError.Clear();
    t->errorCode = 0;
    t->progress = 0;
    {
        // Drops the previous run's figures from view, under the mutex the getters read them with.
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        t->valid = false;
    }
    // The thread gets its own counted reference, so the record outlives a deleted handle.
    // VideoTestThread frees it; when no thread starts, it is freed here.
    auto* ref = new VideoRef(t);
    if (!StartThread(VideoTestThread, ref, join, nullptr, "trv-video-test")) {
        delete ref;
        t->running = 0;
        // The code is set before the status, so a getter that sees the failed status finds its
        // reason.
        t->lastError.Set(kThreadFailed);
        t->status = kStatusFailed;
        return kThreadFailed;
    }
    return 0;
}

// Raises the flag and polls until the run has ended, so the return can lag the end by one sleep
// step. An idle test returns at once. Calling it on the test's own thread would wait forever.
int VideoTestStop(TestHandle h) {
    VideoRef t = FindVideoTest(h);
    if (!t) return kInvalidHandle;
    AuditLog("Terminating Test\n");
    t->stop = 1;
    while (t->running.load()) Suspend(1000);
    AuditLog("Test Terminated\n");
    return 0;
}

int VideoTestDelete(TestHandle h) {
    const int stopped = VideoTestStop(h);
    if (stopped != 0) return stopped;
    // Another caller may have removed the handle during the wait; this one then gets
    // kInvalidHandle.
    return RemoveHandleOf<VideoTest>(h, kVideoTestMagic) ? 0 : kInvalidHandle;
}

// Bypasses the results gate, so it can be polled during a run. A bad handle also writes 0 to
// `status`.
int VideoTestGetStatus(TestHandle h, int* status) {
    VideoRef t = FindVideoTest(h);
    if (status) *status = t ? t->status.load() : 0;
    return t ? 0 : kInvalidHandle;
}

// Runs the gate with a reader that does nothing, so the answer is the gate's own code.
int VideoTestGetState(TestHandle h) {
    return VideoResults(h, [](const VideoTest&) { return 0; });
}

int VideoTestGetProgress(TestHandle h, int* percent) {
    VideoRef t = FindVideoTest(h);
    if (!t) return kInvalidHandle;
    if (percent) *percent = t->progress.load();
    return 0;
}

// Generates a gated getter for one int member; a null `out` still returns the gate's result.
#define TRV_VIDEO_FIGURE(Name, field)                                   \
    int Name(TestHandle h, int* out) {                                  \
        return VideoResults(h, [&](const VideoTest& t) {                \
            if (out) *out = t.field;                                    \
            return 0;                                                   \
        });                                                             \
    }
TRV_VIDEO_FIGURE(VideoTestGetServerReportId, reportId)
TRV_VIDEO_FIGURE(VideoTestGetRttMs, rttMs)
TRV_VIDEO_FIGURE(VideoTestGetRTSPSetupMs, setupMs)
TRV_VIDEO_FIGURE(VideoTestGetRTSPDescribeMs, describeMs)
TRV_VIDEO_FIGURE(VideoTestGetRTSPPlayMs, playMs)
TRV_VIDEO_FIGURE(VideoTestGetRTSPTeardownMs, teardownMs)
#undef TRV_VIDEO_FIGURE

#define TRV_VIDEO_STREAM_FIGURE(Name, expression)                                 \
    int Name(TestHandle h, bool video, int* out) {                                \
        return VideoResults(h, [&](const VideoTest& t) {                          \
            const VideoStreamResult& s = video ? t.videoStream : t.audioStream;   \
            if (out) *out = static_cast<int>(expression);                         \
            return 0;                                                             \
        });                                                                       \
    }
TRV_VIDEO_STREAM_FIGURE(VideoTestGetJitterMs, s.jitter)
TRV_VIDEO_STREAM_FIGURE(VideoTestGetLossPercent, s.loss)
TRV_VIDEO_STREAM_FIGURE(VideoTestGetDiscardPercent, s.discards)
TRV_VIDEO_STREAM_FIGURE(VideoTestGetPacketCount, s.expected)
#undef TRV_VIDEO_STREAM_FIGURE

int VideoTestGetLossDetail(TestHandle h, bool video, int* out, int first, int n) {
    return VideoStreamDetail(h, video, out, first, n,
                             [](const VideoStreamResult& s, size_t i) { return s.received[i] < 0 ? 1 : 0; });
}

int VideoTestGetJitterDetail(TestHandle h, bool video, int* out, int first, int n) {
    return VideoStreamDetail(h, video, out, first, n, [](const VideoStreamResult& s, size_t i) {
        if (s.received[i] < 0) return 0;
        // Hundredths of a ms around the mean delay: sent 100, received 112 and baseline 1000 give
        // 1200 - 1000 = 200, so 2 ms later than the mean. The 64-bit step keeps the multiplication
        // from overflowing before the clamp.
        const int64_t v = (static_cast<int64_t>(s.received[i]) - s.sent[i]) * 100 - s.baseline;
        return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    });
}

// The member pointer picks the counter, so the getters below share one locked read.
int VideoTestGetMetric(TestHandle h, uint32_t QualityMetrics::*field, int* value) {
    return VideoResults(h, [&](const VideoTest& t) {
        if (value) *value = static_cast<int>(t.metrics.*field);
        return 0;
    });
}

#define TRV_VIDEO_METRIC(Name, field) \
    int Name(TestHandle h, int* value) { return VideoTestGetMetric(h, &QualityMetrics::field, value); }
TRV_VIDEO_METRIC(VideoTestGetTcpMtu, tcpMtu)
TRV_VIDEO_METRIC(VideoTestGetRetransmitTimeouts, txRetxTmo)
TRV_VIDEO_METRIC(VideoTestGetFastRetransmits, txFastRetx)
TRV_VIDEO_METRIC(VideoTestGetPacketsRetransmitted, txPktsRetx)
TRV_VIDEO_METRIC(VideoTestGetBytesRetransmitted, txBytesRetx)
TRV_VIDEO_METRIC(VideoTestGetSendWindowClosed, txSendWinCls)
TRV_VIDEO_METRIC(VideoTestGetWindowOnlyUpdates, txWinOnlyUpd)
TRV_VIDEO_METRIC(VideoTestGetAckTooMuch, txAckTooMuch)
TRV_VIDEO_METRIC(VideoTestGetDuplicateAcks, txDupAcks)
TRV_VIDEO_METRIC(VideoTestGetProbesSent, txProbesSent)
TRV_VIDEO_METRIC(VideoTestGetPersistTimeouts, txPersistTmo)
#undef TRV_VIDEO_METRIC

int VideoTestGetRetxEvents(TestHandle h, int* count, std::vector<uint32_t>* times, std::vector<uint32_t>* bytes) {
    // Copies the lists under the lock, so the caller's vectors stay unchanged by a later run. Each
    // output may be null.
    return VideoResults(h, [&](const VideoTest& t) {
        if (count) *count = static_cast<int>(t.metrics.txEvents.times.size());
        if (times) *times = t.metrics.txEvents.times;
        if (bytes) *bytes = t.metrics.txEvents.bytes;
        return 0;
    });
}

int DoVideoTestSendResults(TestDefinition* task, const std::atomic<bool>* stop) {
    if (!task || (stop && stop->load())) return 0;
    bool enabled = false;
    // Bounded by the array size as well as the group count; one group with the video bit is
    // enough.
    for (int i = 0; i < task->groupCount && i < kMaxTestGroups; ++i)
        if (task->groups[i] & (1u << kTypeVideo)) enabled = true;
    if (!enabled) return 0;
    const VideoTestParams& p = task->video;
    const ServerRecord testServer = GetLatchedTestServer(&task->servers);
    const ServerRecord reportServer = GetLatchedReportServer(&task->servers);
    const std::string testName = NewServerFullDNSName(testServer);
    const std::string reportName = NewServerFullDNSName(reportServer);
    TestHandle h = nullptr;
    const int init = VideoTestInit(&h, nullptr, testName.c_str(), reportName.c_str(), p.video.bytes, p.video.pps,
                                   p.video.discardMs, p.video.dropMs, p.audio.bytes, p.audio.pps, p.audio.discardMs,
                                   p.audio.dropMs, p.durationMs, p.omitMs, -1);
    // The return value is then Init's error code rather than a test status.
    if (init != 0) return init;
    VideoRef t = FindVideoTest(h);
    // The latched records keep what the task set beyond the name (address, password); a server
    // named by its address alone is a server too.
    t->testServer = testServer;
    // Init judged by name alone, so the flags are set again here along with the records.
    t->hasTestServer = !testServer.dnsName.empty() || testServer.address != 0;
    t->reportServer = reportServer;
    t->hasReportServer = !reportServer.dnsName.empty() || reportServer.address != 0;
    t->testSpecId = task->testSpecId;
    // Only the pointer is kept; the run ends before this call returns, so the caller's flag has to
    // last just that long.
    t->agentStop = stop;
    // Stands in for VideoTestStart, as the test runs on this thread. `running` must be 0 again
    // before VideoTestDelete, whose wait would otherwise never end.
    t->running = 1;
    t->status = kStatusInitialising;
    DoVideoTest(t.get());
    t->running = 0;
    const int status = t->status.load();
    VideoTestDelete(h);
    return status;
}

}  // namespace Trevanta

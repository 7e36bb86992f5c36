#pragma once
// The video streaming test: a synthetic audio and video stream played from the test server over
// an RTSP session whose media packets arrive interleaved on the same TCP connection. Per stream
// it measures each packet's arrival against the server's send time (jitter, loss, packets
// discarded for arriving too late), plus the connect round trip and the time of each RTSP
// request, and posts the "video" report.
//
// Threads: the test runs on one thread (the API's test thread, or the task runner's for
// DoVideoTestSendResults). Other threads read the status, progress and stop flag (atomics) and,
// once the test has ended, its figures under the record's results mutex. Stop and Delete wait
// (1000 ms steps of the library clock) for the test thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testlib/handle_registry.h"
#include "testlib/quality_metrics.h"
#include "testlib/report_stream.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"
#include "testlib/video_test_params.h"

namespace Trevanta {

struct TestDefinition;

constexpr uint32_t kVideoTestMagic = 0xAB66DAC4;
// The packets a stream may expect (each costs two array entries).
constexpr int64_t kMaxVideoExpectedPackets = 1000000;
// How long the stream is read past its duration before the missing end packets are given up.
constexpr int kVideoReadGraceMs = 10000;
constexpr int kVideoReplyWaitMs = 10000;
// An interleaved packet carries at least its id and send time.
constexpr int kVideoTestMinPacketBytes = 8;

// One stream's measurement.
struct VideoStreamResult {
    std::vector<int32_t> sent;      // server ms since PLAY, per packet id
    std::vector<int32_t> received;  // arrival ms since PLAY, -1 when not received
    int64_t expected = 0;           // packets per second x duration / 1000
    int packetBytes = 0;
    int highestId = -1;
    bool ended = false;             // its end packet came (or it has no channel)
    int baseline = 0;               // mean delay, hundredths of a ms
    int jitter = -1;                // hundredths of a ms
    int loss = 0;                   // hundredths of a percent
    int discards = 0;               // hundredths of a percent
};

struct VideoTest {
    // Settings, fixed at Init.
    std::string sessionId;
    ServerRecord testServer;
    ServerRecord reportServer;
    bool hasTestServer = false;
    bool hasReportServer = false;
    VideoTestParams params;
    int testSpecId = 0;
    const std::atomic<bool>* agentStop = nullptr;

    // Shared with other threads.
    std::atomic<int> running{0};
    std::atomic<int> stop{0};
    std::atomic<int> status{1};
    TestLastError lastError;
    std::atomic<int> errorCode{0};  // the video error (1..5) the test ended with
    std::atomic<int> progress{0};

    // The RTSP state: the test thread's own.
    int cseq = 0;
    std::string url;
    std::string rtspSession;
    int rtspStatus = 0;
    int audioChannel = -1, videoChannel = -1;

    // Results: written by the test thread, read elsewhere under the mutex.
    std::mutex resultsMutex;
    VideoStreamResult videoStream;  // guarded by resultsMutex
    VideoStreamResult audioStream;  // guarded by resultsMutex
    int rttMs = -1, setupMs = -1, describeMs = -1, playMs = -1, teardownMs = -1;  // guarded by resultsMutex
    int maxGapMs = 0;               // guarded by resultsMutex
    int64_t lastPacketMs = -1;      // guarded by resultsMutex
    bool failed = false;            // guarded by resultsMutex
    QualityMetrics metrics;         // guarded by resultsMutex
    bool valid = false;             // guarded by resultsMutex
    int reportId = -1, secondId = -1;  // guarded by resultsMutex
};

// The error texts of codes 1..5 ("-" for others).
const char* VideoTestErrorText(int code);

// Runs the test on the calling thread; its status ends 7, 8 or 9.
void DoVideoTest(VideoTest* test);
// The report body of an ended test (a snapshot of its figures).
ReportBody VideoReportBody(VideoTest* test);

// The per-test API. Handles live in the handle registry; -3 for a wrong or deleted one.
// Empty server names give no server record; no session id means the agent's. A stream whose
// expected packets exceed kMaxVideoExpectedPackets, a negative rate or duration, or a packet size
// outside 8..65535 gives -15.
int VideoTestInit(TestHandle* handle, const char* sessionId, const char* testServer, const char* reportServer,
                  int videoBytes, int videoPps, int videoDiscardMs, int videoDropMs, int audioBytes, int audioPps,
                  int audioDiscardMs, int audioDropMs, int durationMs, int omitMs, int verbose);
int VideoTestStart(TestHandle h, bool join);
int VideoTestStop(TestHandle h);
int VideoTestDelete(TestHandle h);
int VideoTestGetStatus(TestHandle h, int* status);
// -1 while status 1..6, the record's own error at 8, 0 with valid results, else -7.
int VideoTestGetState(TestHandle h);
int VideoTestGetProgress(TestHandle h, int* percent);
// Result getters share VideoTestGetState's gate.
int VideoTestGetServerReportId(TestHandle h, int* id);
int VideoTestGetRttMs(TestHandle h, int* ms);
int VideoTestGetRTSPSetupMs(TestHandle h, int* ms);
int VideoTestGetRTSPDescribeMs(TestHandle h, int* ms);
int VideoTestGetRTSPPlayMs(TestHandle h, int* ms);
int VideoTestGetRTSPTeardownMs(TestHandle h, int* ms);
// Per stream: `video` true for the video stream.
int VideoTestGetJitterMs(TestHandle h, bool video, int* hundredths);
int VideoTestGetLossPercent(TestHandle h, bool video, int* hundredths);
int VideoTestGetDiscardPercent(TestHandle h, bool video, int* hundredths);
int VideoTestGetPacketCount(TestHandle h, bool video, int* count);
// 1 per lost packet, 0 per received one, -1 past the end; -15 for a null output, -7 without
// data or with `first` past the end.
int VideoTestGetLossDetail(TestHandle h, bool video, int* out, int first, int n);
// (received - sent) x 100 - baseline per packet, 0 when not received; the same bounds.
int VideoTestGetJitterDetail(TestHandle h, bool video, int* out, int first, int n);
int VideoTestGetMetric(TestHandle h, uint32_t QualityMetrics::*field, int* value);
int VideoTestGetTcpMtu(TestHandle h, int* value);
int VideoTestGetRetransmitTimeouts(TestHandle h, int* value);
int VideoTestGetFastRetransmits(TestHandle h, int* value);
int VideoTestGetPacketsRetransmitted(TestHandle h, int* value);
int VideoTestGetBytesRetransmitted(TestHandle h, int* value);
int VideoTestGetSendWindowClosed(TestHandle h, int* value);
int VideoTestGetWindowOnlyUpdates(TestHandle h, int* value);
int VideoTestGetAckTooMuch(TestHandle h, int* value);
int VideoTestGetDuplicateAcks(TestHandle h, int* value);
int VideoTestGetProbesSent(TestHandle h, int* value);
int VideoTestGetPersistTimeouts(TestHandle h, int* value);
int VideoTestGetRetxEvents(TestHandle h, int* count, std::vector<uint32_t>* times, std::vector<uint32_t>* bytes);

// The task runner's call: when the task has its video test on and the agent is not stopping
// (`stop` may be null), runs a test with the task's latched test and report servers on the
// calling thread and deletes it. The test's final status, or 0 when nothing ran.
int DoVideoTestSendResults(TestDefinition* task, const std::atomic<bool>* stop);

}  // namespace Trevanta

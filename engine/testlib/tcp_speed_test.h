#pragma once
// The TCP speed test: download or upload throughput to a test server over one or several
// parallel TCP connections ("sessions") on the server's speed sockets, with connect round trips
// before and after, a pre-test that estimates how many sessions the line needs, and the figures
// of speed_analysis.h over the per-millisecond byte counts.
//
// Threads: the test thread runs the first session; every further session runs on a library
// thread of its own. Sessions add to the shared counters (atomics) and to the shared
// per-millisecond counts (atomic adds); the test thread waits for every session before it reads
// them, so no session thread outlives the test thread and Stop/Delete join them all. The
// results are written by the test thread under the results mutex and read by getters under it.
// Only one test record exists at a time (the slot is claimed atomically at Init).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "testlib/data_time.h"
#include "testlib/handle_registry.h"
#include "testlib/quality_metrics.h"
#include "testlib/rtt_tests.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"
#include "testlib/upload_report.h"

namespace Trevanta {

struct SOCK;

constexpr uint32_t kTcpSpeedMagic = 0x9FA36183;
constexpr int kSpeedDownload = 0;
constexpr int kSpeedUpload = 1;
constexpr int kDefaultSpeedTestMs = 8000;
constexpr uint64_t kDefaultSpeedDataLimit = 102000000;
// Sessions a test (or a pre-test estimate) may open: each is a thread and a socket.
constexpr int kMaxSpeedSessions = 32;
// The test length a record takes at most (the per-millisecond counts are one entry per ms).
constexpr int kMaxSpeedTestMs = 120000;

struct TcpSpeedTest {
    // Settings: written by the setters, read by the test thread once it runs.
    ServerRecord server;
    std::atomic<int> direction{kSpeedDownload};
    std::atomic<int> lengthMs{kDefaultSpeedTestMs};  // lowered when the server ends early
    std::atomic<int> receiveBuffer{0}, sendBuffer{0};
    std::atomic<int> rttBefore{5}, rttAfter{0};
    std::atomic<int> multiSession{0}, sessions{1};
    std::atomic<int> httpMode{0};
    std::atomic<int> ticketHeld{0};
    const std::atomic<int>* agentStop = nullptr;

    // Shared state.
    std::atomic<int> running{0};
    std::atomic<int> stop{0};
    std::atomic<bool> rttStop{false};
    std::atomic<int> status{1};
    TestLastError lastError;
    std::atomic<int> waitMs{0};
    std::atomic<uint32_t> waitStart{0};
    std::atomic<int> currentKbps{0};
    std::atomic<uint64_t> totalBytes{0};
    std::atomic<uint64_t> secondBytes{0};
    std::atomic<int64_t> firstData{-1}, lastData{-1};  // ticks
    std::atomic<int> dataDurationMs{0};
    std::atomic<int> endFlag{0};
    std::atomic<uint32_t> largestChunk{0};
    std::atomic<int> preTest{0};

    // Taken from the server's configuration by the test thread.
    uint16_t downloadPort = 0, uploadPort = 0;
    uint64_t dataLimit = kDefaultSpeedDataLimit;
    bool supportsMetrics = false;

    // Sized by the test thread before any session starts; sessions add atomically. A download's
    // counts share one clock: the tick at which the first session's clock started (-1 before),
    // so each millisecond holds what the link carried then, whichever session carried it.
    PerMsCounts perMs;
    std::atomic<int64_t> perMsOrigin{-1};

    // Results, under the mutex.
    std::mutex resultsMutex;
    bool valid = false;
    int achievedKbps = 0;
    int lineKbps = -1;
    int routeKbps = -1;
    int maxPauseMs = -1;
    int avPauseMs = -1;
    int qosX10 = -1;
    bool httpUsed = false;
    std::vector<DataTime> dataTimes;  // the valid selection
    QualityMetrics metrics;
    std::unique_ptr<RttResult, void (*)(RttResult*)> rttBeforeResult{nullptr, DeleteRttResult};
    std::unique_ptr<RttResult, void (*)(RttResult*)> rttAfterResult{nullptr, DeleteRttResult};
};

// Pure steps of the analysis (no lock, no log unless said).
// One sample per millisecond that saw bytes.
std::vector<DataTime> DataTimesFromPerMs(const PerMsCounts& perMs);
// How many of the samples to keep: drops a last sample beyond the test length after the first,
// then (while more than 4 are kept) those whose predecessor lies beyond it. Logs the choice.
int GetValidDataTimes(const DataTime* times, int count, int lengthMs);
// kbit/s over max(last data - first sample, test length); 0 when it cannot be told. Logs.
int GetAchievedBandwidthFromDataTimes(const DataTime* times, int count, int lengthMs);
// QoS x10 of the samples over the test length (speed_analysis.h's GetQosX10, 5 slices). Logs.
int GetQosFromDataTimes(const DataTime* times, int count, int lengthMs);
// Sessions the pre-test's figures call for: s = (line + achieved) / achieved, plus a third;
// 1 for no usable measurement, at most kMaxSpeedSessions.
int SessionsFromPreTest(int achievedKbps, int lineKbps);
// The test's metrics from its sessions': the first MTU set, every counter summed, the event
// lists joined.
void ConsolidateQualityMetrics(QualityMetrics* out, const std::vector<const QualityMetrics*>& sessions);

// Sends "**STOP**" and reads what the server sends then into `metrics`: with `marker`, only what
// follows the 8-byte metrics marker is metric text. Up to 10 s, ending early when `stopped`.
void GetTcpQualityStats(SOCK* sock, bool marker, QualityMetrics* metrics, const std::function<bool()>& stopped);

// Runs the test on the calling thread (the API's test thread).
void SpeedTestRun(const std::shared_ptr<TcpSpeedTest>& test);

// The per-test API. Handles live in the handle registry; -3 for a wrong or deleted one.
// -1 while another record exists; -15 for a bad direction; -5 without a server name.
int TcpSpeedTestInit(int direction, TestHandle* handle, const char* serverName, int lengthMs, int verbose);
int TcpSpeedTestSetBufferSizes(TestHandle h, int receiveBytes, int sendBytes);
// Mode 0 socket, 1 socket falling back to HTTP, 2 HTTP; -15 above 2.
int TcpSpeedTestSetHttpTest(TestHandle h, int mode);
int TcpSpeedTestSetNumRttTests(TestHandle h, int before, int after);
// sessions 0 asks for a pre-test estimate; more than kMaxSpeedSessions are capped.
int TcpSpeedTestSetTestType(TestHandle h, int multiSession, int sessions);
int TcpSpeedTestStart(TestHandle h, bool join);
int TcpSpeedTestStartWithTicket(TestHandle h, bool join, bool ticketHeld);
// Asks the test to stop and waits (1000 ms steps of the library clock) for it and every session.
int TcpSpeedTestStop(TestHandle h);
// Stops, then frees the record and its slot.
int TcpSpeedTestDelete(TestHandle h);
int TcpSpeedTestGetStatus(TestHandle h, int* status);
int TcpSpeedTestGetCurrentBW(TestHandle h, int* kbps);
int TcpSpeedTestGetProgress(TestHandle h, int* percent);
// Result getters: -1 while running (status 1..6); status 8 gives the code this record failed
// with; -7 when there are no valid results.
int TcpSpeedTestGetLastResult(TestHandle h, int* achievedKbps, int* qosX10);
// The valid samples: a copy owned by the caller's vector.
int TcpSpeedTestGetDataTimes(TestHandle h, int* count, std::vector<DataTime>* times);
// The RTT result with more samples (before or after): count, minimum, mean, maximum, route speed.
int TcpSpeedTestGetRtt(TestHandle h, int* count, int* minimum, int* mean, int* maximum, int* routeSpeed);
int TcpSpeedTestGetLineSpeed(TestHandle h, int* lineKbps, int* maxPauseMs, int* avPauseMs);
int TcpSpeedTestGetRouteSpeed(TestHandle h, int* kbps);
int TcpSpeedTestGetForcedIdle(TestHandle h, int* x10);
int TcpSpeedTestGetConcurrentTcp(TestHandle h, int* x10);
int TcpSpeedTestGetTestType(TestHandle h, int* http);
// Any consolidated quality counter, read through `field` under the same gate.
int TcpSpeedTestGetMetric(TestHandle h, uint32_t QualityMetrics::*field, int* value);
int TcpSpeedTestGetTcpMtu(TestHandle h, int* value);
int TcpSpeedTestGetRetransmitTimeouts(TestHandle h, int* value);
int TcpSpeedTestGetFastRetransmits(TestHandle h, int* value);
int TcpSpeedTestGetPacketsRetransmitted(TestHandle h, int* value);
int TcpSpeedTestGetBytesRetransmitted(TestHandle h, int* value);
int TcpSpeedTestGetSendWindowClosed(TestHandle h, int* value);
int TcpSpeedTestGetWindowOnlyUpdates(TestHandle h, int* value);
int TcpSpeedTestGetAckTooMuch(TestHandle h, int* value);
int TcpSpeedTestGetDuplicateAcks(TestHandle h, int* value);
int TcpSpeedTestGetProbesSent(TestHandle h, int* value);
int TcpSpeedTestGetPersistTimeouts(TestHandle h, int* value);
int TcpSpeedTestGetPktsOutOfOrder(TestHandle h, int* value);
int TcpSpeedTestGetBytesOutOfOrder(TestHandle h, int* value);
int TcpSpeedTestGetPktsOutsideWindow(TestHandle h, int* value);
int TcpSpeedTestGetBytesOutsideWindow(TestHandle h, int* value);
int TcpSpeedTestGetDupOnlyPkts(TestHandle h, int* value);
int TcpSpeedTestGetDupOnlyBytes(TestHandle h, int* value);
int TcpSpeedTestGetPartDupPkts(TestHandle h, int* value);
int TcpSpeedTestGetPartDupBytes(TestHandle h, int* value);
int TcpSpeedTestGetCrcErrors(TestHandle h, int* value);
int TcpSpeedTestGetBadOffsetPkts(TestHandle h, int* value);
int TcpSpeedTestGetPktsTooShort(TestHandle h, int* value);
int TcpSpeedTestGetProbesRcvd(TestHandle h, int* value);
int TcpSpeedTestGetZeroWindowUpdSent(TestHandle h, int* value);
int TcpSpeedTestGetBytesLost(TestHandle h, int* value);
int TcpSpeedTestGetFramesTooLong(TestHandle h, int* value);
int TcpSpeedTestGetFramesNonOctetAligned(TestHandle h, int* value);
int TcpSpeedTestGetFramesTooShort(TestHandle h, int* value);
int TcpSpeedTestGetFramesBadCrc(TestHandle h, int* value);
int TcpSpeedTestGetFramesOverrun(TestHandle h, int* value);
int TcpSpeedTestGetFramesTruncated(TestHandle h, int* value);
// Copies of the event lists (times and bytes).
int TcpSpeedTestGetRetxEvents(TestHandle h, int* count, std::vector<uint32_t>* times, std::vector<uint32_t>* bytes);
int TcpSpeedTestGetLossEvents(TestHandle h, int* count, std::vector<uint32_t>* times, std::vector<uint32_t>* bytes);

}  // namespace Trevanta

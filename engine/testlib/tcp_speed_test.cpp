// The TCP speed test's per-test API: the record behind a handle, its one slot, the test thread and
// the gated result getters.
#include "testlib/tcp_speed_test.h"

#include <algorithm>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/report_fields.h"
#include "testlib/run_clock.h"
#include "testlib/speed_analysis.h"
#include "testlib/test_errors.h"
#include "testlib/test_thread_control.h"

namespace Trevanta {
namespace {

using Ref = std::shared_ptr<TcpSpeedTest>;

// Claimed by Init, released by Delete: one record at a time.
std::atomic<bool> slotTaken{false};

// The returned shared pointer keeps the record alive for the caller even if Delete drops the
// handle meanwhile. A null result means a wrong, deleted or differently typed handle, and the API
// functions turn it into kInvalidHandle.
Ref Find(TestHandle handle) { return FindHandleOf<TcpSpeedTest>(handle, kTcpSpeedMagic); }

// The argument is a heap-allocated Ref that this thread owns: the unique_ptr frees it on exit, and
// until then it keeps the record alive. The running flag drops only after SpeedTestRun has
// returned, so whoever waits on it knows the run has finished with the record.
void TestThread(void* argument) {
    std::unique_ptr<Ref> ref(static_cast<Ref*>(argument));
    SpeedTestRun(*ref);
    (*ref)->running = 0;
}

// The result gate: 0 to read on, else the code to return.
int Gate(const TcpSpeedTest& t, bool lastResult) {
    // Loaded once so that the range test and the failure test judge the same value. A new record
    // starts at status 1, which the header counts as running, so results asked for before Start
    // are refused as busy.
    int status = t.status.load();
    if (status >= kStatusInitialising && status <= kStatusReporting) return kTestBusy;
    if (status == kStatusFailed) {
        // This record's own code: the library-wide one may be another test's by now.
        int code = t.lastError.Code();
        // A failed test with a nonzero code returns that code to every getter. With code 0 the
        // callers differ: lastResult returns 0 and lets the figures be read, while the others fall
        // through to the valid flag.
        if (code != 0 || lastResult) return code;
    }
    // Reached by tests that completed or stopped, and by failures without a code; here the valid
    // flag alone decides.
    return t.valid ? 0 : kNoData;
}

// Shared body of most result getters. The callback runs only when the gate returns 0, so on an
// error the caller's outputs stay as they were.
template <class Read>
int Results(TestHandle handle, Read read, bool lastResult = false) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    // Taken before the gate, because the valid flag is guarded by this mutex too; holding it
    // through the read means the flag and the figures belong to the same run.
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    int gate = Gate(*t, lastResult);
    if (gate != 0) return gate;
    read(*t);
    return 0;
}

// For fields that are atomics: it takes neither the results lock nor the gate, so it also works
// while the test runs. The live readings (current bandwidth, progress) use it as well as the
// setters.
template <class Set>
int Setting(TestHandle handle, Set set) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    set(*t);
    return 0;
}

int Events(TestHandle h, bool retx, int* count, std::vector<uint32_t>* times, std::vector<uint32_t>* bytes) {
    return Results(h, [&](const TcpSpeedTest& t) {
        // The transmit list holds the retransmissions and the receive list the losses. Both
        // vectors are copied under the results lock, so the caller's copies outlast a restart or
        // Delete.
        const EventList& list = retx ? t.metrics.txEvents : t.metrics.rxEvents;
        if (count) *count = static_cast<int>(list.times.size());
        if (times) *times = list.times;
        if (bytes) *bytes = list.bytes;
    });
}

}  // namespace

int TcpSpeedTestInit(int direction, TestHandle* handle, const char* serverName, int lengthMs, int verbose) {
    if (!handle) return kBadParameter;
    *handle = nullptr;
    // The arguments are checked before the slot is claimed; a rejected call must not hold it,
    // since without a handle nobody could release it through Delete.
    if (direction != kSpeedDownload && direction != kSpeedUpload) return kBadParameter;
    if (!serverName || !*serverName) return kServerUnreachable;
    bool free = false;
    // The compare and the claim are one atomic step, so of two simultaneous Inits one gets the
    // slot and the other kTestBusy.
    if (!slotTaken.compare_exchange_strong(free, true)) return kTestBusy;
    // A negative value leaves the log's current setting alone.
    if (verbose >= 0) AuditLogSetVerbose(verbose);
    auto t = std::make_shared<TcpSpeedTest>();
    t->server = NewServerWithDNSName(serverName);
    t->direction = direction;
    // Zero or less takes the default and longer tests are cut: 0 gives 8000 ms, 5000 stays, 200000
    // becomes 120000. The cap bounds the per-millisecond count table.
    t->lengthMs = lengthMs <= 0 ? kDefaultSpeedTestMs : std::min(lengthMs, kMaxSpeedTestMs);
    *handle = RegisterHandleOf(kTcpSpeedMagic, t);
    return 0;
}

int TcpSpeedTestSetBufferSizes(TestHandle h, int receiveBytes, int sendBytes) {
    return Setting(h, [&](TcpSpeedTest& t) {
        t.receiveBuffer = receiveBytes;
        t.sendBuffer = sendBytes;
    });
}

int TcpSpeedTestSetHttpTest(TestHandle h, int mode) {
    // A bad handle outranks a bad mode, so the lookup is made even when the mode is already known
    // to be wrong.
    if (mode < 0 || mode > 2) return Find(h) ? kBadParameter : kInvalidHandle;
    return Setting(h, [&](TcpSpeedTest& t) { t.httpMode = mode; });
}

int TcpSpeedTestSetNumRttTests(TestHandle h, int before, int after) {
    return Setting(h, [&](TcpSpeedTest& t) {
        t.rttBefore = std::clamp(before, 0, kMaxRttSamples);
        t.rttAfter = std::clamp(after, 0, kMaxRttSamples);
    });
}

int TcpSpeedTestSetTestType(TestHandle h, int multiSession, int sessions) {
    return Setting(h, [&](TcpSpeedTest& t) {
        t.multiSession = multiSession ? 1 : 0;
        // 40 becomes 32 and -3 becomes 0, and 0 asks for the pre-test estimate rather than for no
        // sessions.
        t.sessions = std::clamp(sessions, 0, kMaxSpeedSessions);
    });
}

int TcpSpeedTestStartWithTicket(TestHandle h, bool join, bool ticketHeld) {
    Ref t = Find(h);
    if (!t) return kInvalidHandle;
    // The lambda prepares the record for a run, clearing what an earlier one left, so the same
    // handle can be started again with its settings kept.
    return StartTestThread(t, TestThread, join, "trv-speed-test", [ticketHeld](TcpSpeedTest& r) {
        r.ticketHeld = ticketHeld ? 1 : 0;
        r.stop = 0;
        // Stop raises both flags, so both are lowered; left raised, this one would still be seen
        // by the next run's round-trip tests.
        r.rttStop = false;
        // Set before the old results are cleared: a getter that takes the lock after the clearing
        // finds the test busy instead of reading emptied results.
        r.status = kStatusInitialising;
        r.lastError.Clear();
        std::lock_guard<std::mutex> lock(r.resultsMutex);
        r.valid = false;
        r.dataTimes.clear();
        QualityMetricsClear(&r.metrics);
        r.rttBeforeResult.reset();
        r.rttAfterResult.reset();
        r.routeKbps = -1;
    });
}

int TcpSpeedTestStart(TestHandle h, bool join) { return TcpSpeedTestStartWithTicket(h, join, false); }

int TcpSpeedTestStop(TestHandle h) {
    Ref t = Find(h);
    if (!t) return kInvalidHandle;
    // The round-trip tests watch a flag of their own.
    t->rttStop = true;
    // This call waits for the test thread, so the round-trip flag has to be up already; raised
    // afterwards, it could not shorten that wait.
    StopTestThread(&t->stop, t->running);
    return 0;
}

int TcpSpeedTestDelete(TestHandle h) {
    int stopped = TcpSpeedTestStop(h);
    if (stopped != 0) return stopped;
    // Only the call that actually removes the handle goes on to free the slot. A second Delete of
    // the same handle stops here, and so cannot release a slot that a newer Init has claimed.
    if (!RemoveHandleOf<TcpSpeedTest>(h, kTcpSpeedMagic)) return kInvalidHandle;
    slotTaken = false;
    return 0;
}

int TcpSpeedTestGetStatus(TestHandle h, int* status) {
    Ref t = Find(h);
    if (!t) {
        // Zero lies outside the running range 1 to 6, so a caller polling the status alone also
        // sees a bad handle as not running.
        if (status) *status = 0;
        return kInvalidHandle;
    }
    if (status) *status = t->status.load();
    return 0;
}

int TcpSpeedTestGetCurrentBW(TestHandle h, int* kbps) {
    return Setting(h, [&](TcpSpeedTest& t) {
        if (kbps) *kbps = t.currentKbps.load();
    });
}

int TcpSpeedTestGetProgress(TestHandle h, int* percent) {
    return Setting(h, [&](TcpSpeedTest& t) {
        int64_t p;
        // Progress has two sources. During a timed wait it is the share of the wait elapsed: 1500
        // ms into 6000 gives 25. Otherwise it is the data time so far against the test length,
        // with the divisor held at 1 or more. The percentage can therefore fall back when one
        // phase gives way to the next.
        if (t.waitMs.load() > 0)
            p = static_cast<int64_t>(TicksSince(t.waitStart.load())) * 100 / t.waitMs.load();
        else
            p = NormalDiv(static_cast<uint32_t>(std::max(t.dataDurationMs.load(), 0)), 100,
                          static_cast<uint32_t>(std::max(t.lengthMs.load(), 1)));
        // A wait that overruns would pass 100: 7000 ms of 6000 computes to 116 and is reported as
        // 100.
        if (percent) *percent = static_cast<int>(std::clamp<int64_t>(p, 0, 100));
    });
}

int TcpSpeedTestGetLastResult(TestHandle h, int* achievedKbps, int* qosX10) {
    // The true at the end is the lastResult flag, which this getter alone passes.
    return Results(
        h,
        [&](const TcpSpeedTest& t) {
            if (achievedKbps) *achievedKbps = t.achievedKbps;
            if (qosX10) *qosX10 = t.qosX10;
        },
        true);
}

int TcpSpeedTestGetDataTimes(TestHandle h, int* count, std::vector<DataTime>* times) {
    return Results(h, [&](const TcpSpeedTest& t) {
        if (count) *count = static_cast<int>(t.dataTimes.size());
        if (times) *times = t.dataTimes;
    });
}

int TcpSpeedTestGetRtt(TestHandle h, int* count, int* minimum, int* mean, int* maximum, int* routeSpeed) {
    Ref t = Find(h);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    // Gated by hand instead of through Results, because a valid test may still have no round trips
    // and needs its own kNoData return below.
    int gate = Gate(*t, false);
    if (gate != 0) return gate;
    const RttResult* a = t->rttBeforeResult.get();
    const RttResult* b = t->rttAfterResult.get();
    // The side with more samples wins and a tie goes to the one before the test: 5 before and 5
    // after picks before, 5 and 10 picks after. If one side is missing the other is used; if both
    // are, the result is null.
    const RttResult* r = !a ? b : !b ? a : (b->count > a->count ? b : a);
    if (!r) return kNoData;
    if (count) *count = r->count;
    if (minimum) *minimum = r->minimum;
    if (mean) *mean = r->mean;
    if (maximum) *maximum = r->maximum;
    if (routeSpeed) *routeSpeed = r->routeSpeed;
    return 0;
}

int TcpSpeedTestGetLineSpeed(TestHandle h, int* lineKbps, int* maxPauseMs, int* avPauseMs) {
    return Results(h, [&](const TcpSpeedTest& t) {
        if (lineKbps) *lineKbps = t.lineKbps;
        if (maxPauseMs) *maxPauseMs = t.maxPauseMs;
        if (avPauseMs) *avPauseMs = t.avPauseMs;
    });
}

int TcpSpeedTestGetRouteSpeed(TestHandle h, int* kbps) {
    return Results(h, [&](const TcpSpeedTest& t) {
        if (kbps) *kbps = t.routeKbps;
    });
}

int TcpSpeedTestGetForcedIdle(TestHandle h, int* x10) {
    return Results(h, [&](const TcpSpeedTest& t) {
        // Worked out on each call from the route and line speeds; no result is stored in the
        // record.
        if (x10) *x10 = GetTCPForcedIdleX10(t.routeKbps, t.lineKbps);
    });
}

int TcpSpeedTestGetConcurrentTcp(TestHandle h, int* x10) {
    return Results(h, [&](const TcpSpeedTest& t) {
        if (x10) *x10 = GetConcurrentTCPX10(t.routeKbps, t.lineKbps);
    });
}

int TcpSpeedTestGetTestType(TestHandle h, int* http) {
    return Results(h, [&](const TcpSpeedTest& t) {
        if (http) *http = t.httpUsed ? 1 : 0;
    });
}

// The member pointer selects the counter, so one gated body serves all the named metric getters
// below.
int TcpSpeedTestGetMetric(TestHandle h, uint32_t QualityMetrics::*field, int* value) {
    return Results(h, [&](const TcpSpeedTest& t) {
        if (value) *value = static_cast<int>(t.metrics.*field);
    });
}

// Each use defines one getter declared in the header, so a new counter needs a line here and a
// declaration there.
#define TRV_SPEED_METRIC(Name, field) \
    int Name(TestHandle h, int* value) { return TcpSpeedTestGetMetric(h, &QualityMetrics::field, value); }
TRV_SPEED_METRIC(TcpSpeedTestGetTcpMtu, tcpMtu)
TRV_SPEED_METRIC(TcpSpeedTestGetRetransmitTimeouts, txRetxTmo)
TRV_SPEED_METRIC(TcpSpeedTestGetFastRetransmits, txFastRetx)
TRV_SPEED_METRIC(TcpSpeedTestGetPacketsRetransmitted, txPktsRetx)
TRV_SPEED_METRIC(TcpSpeedTestGetBytesRetransmitted, txBytesRetx)
TRV_SPEED_METRIC(TcpSpeedTestGetSendWindowClosed, txSendWinCls)
TRV_SPEED_METRIC(TcpSpeedTestGetWindowOnlyUpdates, txWinOnlyUpd)
TRV_SPEED_METRIC(TcpSpeedTestGetAckTooMuch, txAckTooMuch)
TRV_SPEED_METRIC(TcpSpeedTestGetDuplicateAcks, txDupAcks)
TRV_SPEED_METRIC(TcpSpeedTestGetProbesSent, txProbesSent)
TRV_SPEED_METRIC(TcpSpeedTestGetPersistTimeouts, txPersistTmo)
TRV_SPEED_METRIC(TcpSpeedTestGetPktsOutOfOrder, rxPooo)
TRV_SPEED_METRIC(TcpSpeedTestGetBytesOutOfOrder, rxBooo)
TRV_SPEED_METRIC(TcpSpeedTestGetPktsOutsideWindow, rxPow)
TRV_SPEED_METRIC(TcpSpeedTestGetBytesOutsideWindow, rxBow)
TRV_SPEED_METRIC(TcpSpeedTestGetDupOnlyPkts, rxDop)
TRV_SPEED_METRIC(TcpSpeedTestGetDupOnlyBytes, rxDob)
TRV_SPEED_METRIC(TcpSpeedTestGetPartDupPkts, rxPdp)
TRV_SPEED_METRIC(TcpSpeedTestGetPartDupBytes, rxPdb)
TRV_SPEED_METRIC(TcpSpeedTestGetCrcErrors, rxCrcErr)
TRV_SPEED_METRIC(TcpSpeedTestGetBadOffsetPkts, rxBoff)
TRV_SPEED_METRIC(TcpSpeedTestGetPktsTooShort, rxShort)
TRV_SPEED_METRIC(TcpSpeedTestGetProbesRcvd, rxProbe)
TRV_SPEED_METRIC(TcpSpeedTestGetZeroWindowUpdSent, rxWinZ)
TRV_SPEED_METRIC(TcpSpeedTestGetBytesLost, rxBytesLost)
TRV_SPEED_METRIC(TcpSpeedTestGetFramesTooLong, ethTooLong)
TRV_SPEED_METRIC(TcpSpeedTestGetFramesNonOctetAligned, ethAlgnErr)
TRV_SPEED_METRIC(TcpSpeedTestGetFramesTooShort, ethTooShort)
TRV_SPEED_METRIC(TcpSpeedTestGetFramesBadCrc, ethCrcErr)
TRV_SPEED_METRIC(TcpSpeedTestGetFramesOverrun, ethOverrun)
TRV_SPEED_METRIC(TcpSpeedTestGetFramesTruncated, ethTruncate)
#undef TRV_SPEED_METRIC

int TcpSpeedTestGetRetxEvents(TestHandle h, int* count, std::vector<uint32_t>* times, std::vector<uint32_t>* bytes) {
    return Events(h, true, count, times, bytes);
}

int TcpSpeedTestGetLossEvents(TestHandle h, int* count, std::vector<uint32_t>* times, std::vector<uint32_t>* bytes) {
    return Events(h, false, count, times, bytes);
}

}  // namespace Trevanta

// The TCP capacity test's per-test API: the record behind a handle, its slot per direction, the
// test thread and the gated result getters.
#include "testlib/tcp_capacity_test.h"

#include <algorithm>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/test_errors.h"
#include "testlib/test_thread_control.h"

namespace Trevanta {
namespace {

using TcpCapRef = std::shared_ptr<TcpCapacityTest>;

// Claimed by Init, released by Delete: one record per direction.
std::atomic<bool> tcpCapSlots[2] = {false, false};

TcpCapRef FindTcpCap(TestHandle handle) { return FindHandleOf<TcpCapacityTest>(handle, kTcpCapacityMagic); }

void TcpCapTestThread(void* argument) {
    // The argument is a heap-allocated reference that this thread now owns. It keeps the record
    // alive until `running` is cleared, even if the handle goes meanwhile, and is freed on return.
    std::unique_ptr<TcpCapRef> ref(static_cast<TcpCapRef*>(argument));
    TcpCapTestRun(*ref);
    (*ref)->running = 0;
}

// The result gate: 0 to read on, else the code to return.
int TcpCapGate(const TcpCapacityTest& t) {
    // The status is read once, so both tests below judge the same value even if the test thread
    // moves it on in between.
    int status = t.status.load();
    if (status == kStatusTesting || status == kStatusComplete) return 0;
    // This record's own code: the library-wide one may be another test's by now.
    if (status == kStatusFailed && t.lastError.Code() != 0) return t.lastError.Code();
    return kNoData;
}

// Shared path of the result getters. The gate is judged and `read` runs under one hold of the
// results mutex, so the clearing done by a new Start falls before or after the whole read and not
// in the middle of it.
template <class Read>
int TcpCapResults(TestHandle handle, Read read) {
    TcpCapRef t = FindTcpCap(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    int gate = TcpCapGate(*t);
    if (gate != 0) return gate;
    return read(*t);
}

template <class Field>
int TcpCapResultField(TestHandle handle, int index, int* out, Field field) {
    return TcpCapResults(handle, [&](const TcpCapacityTest& t) {
        // The index is checked even when `out` is null, and only after the gate: a test without
        // readable results answers with the gate's code whatever the index.
        if (index < 0 || index >= static_cast<int>(t.results.size())) return static_cast<int>(kBadParameter);
        // Figures are compared in 64 bits and capped to what an int holds: 3000000000 kbit/s reads
        // as 2147483647 instead of turning negative.
        if (out) *out = static_cast<int>(std::min<int64_t>(field(t.results[static_cast<size_t>(index)]), INT32_MAX));
        return 0;
    });
}

// A negative value takes the fallback just as 0 does.
int TcpCapDefault(int value, int fallback) { return value > 0 ? value : fallback; }

}  // namespace

// Arguments are checked before the direction's slot is claimed, so a refused call leaves no slot
// to give back. Once claimed, the slot stays taken until Delete, whether or not the test is ever
// started.
int TcpCapacityTestInit(int direction, TestHandle* handle, const char* serverName, int finalMs, int preMs,
                        int expectedKbps, int startKbps, int phases, int singleEfficiency, int capacityEfficiency,
                        int endOnLowEfficiency, int confirmations, int verbose) {
    if (!handle) return kBadParameter;
    *handle = nullptr;
    if (direction != kTcpCapDownload && direction != kTcpCapUpload) return kBadParameter;
    if (!serverName || !*serverName) return kServerUnreachable;
    bool free = false;
    // Check and claim are one atomic step: of two calls racing for a direction, one gets the slot
    // and the other reports busy.
    if (!tcpCapSlots[direction].compare_exchange_strong(free, true)) {
        AuditLog("Test Busy\n");
        return kTestBusy;
    }
    // A negative `verbose` leaves the log's level as it is.
    if (verbose >= 0) AuditLogSetVerbose(verbose);
    auto t = std::make_shared<TcpCapacityTest>();
    t->server = NewServerWithDNSName(serverName);
    t->direction = direction;
    // The default is applied first, then the cap: 0 becomes 4000 and 90000 becomes 60000.
    t->finalMs = std::min(TcpCapDefault(finalMs, kDefaultTcpCapFinalMs), kMaxTcpCapPhaseMs);
    t->preMs = std::min(TcpCapDefault(preMs, kDefaultTcpCapPreMs), kMaxTcpCapPhaseMs);
    // A negative speed becomes 0, which the search takes as not stated; without this the cast
    // would make it a huge figure.
    t->expectedKbps = static_cast<uint32_t>(std::max(expectedKbps, 0));
    t->startKbps = static_cast<uint32_t>(std::max(startKbps, 0));
    t->phases = TcpCapDefault(phases, kDefaultTcpCapPhases);
    t->singleEfficiency = TcpCapDefault(singleEfficiency, kDefaultTcpCapSingleEfficiency);
    t->capacityEfficiency = TcpCapDefault(capacityEfficiency, kDefaultTcpCapCapacityEfficiency);
    t->endOnLowEfficiency = endOnLowEfficiency != 0;
    t->confirmations = std::max(confirmations, 0);
    *handle = RegisterHandleOf(kTcpCapacityMagic, t);
    return 0;
}

int TcpCapacityTestStart(TestHandle h, bool join) {
    TcpCapRef t = FindTcpCap(h);
    if (!t) return kInvalidHandle;
    // The reset clears what an earlier run left, so one handle can be started again. Settings from
    // Init stay, and so does `httpMode`, which a caller may have set before Start.
    return StartTestThread(t, TcpCapTestThread, join, "trv-tcpcap-test", [&](auto& r) {
        r.stop = 0;
        r.status = kStatusInitialising;
        r.lastError.Clear();
        r.progress = 0;
        r.httpUsed = 0;
        {
            // A getter may still be copying the last run's results; clearing waits for it.
            std::lock_guard<std::mutex> lock(r.resultsMutex);
            r.results.clear();
            // This flag alone retires the old round-trip figures: the RTT getter gives -1 while it
            // is false, whatever the three fields hold.
            r.haveRtt = false;
            r.capacityKbps = r.equilibriumKbps = r.routeSpeedKbps = 0;
        }
    });
}

int TcpCapacityTestStop(TestHandle h) {
    TcpCapRef t = FindTcpCap(h);
    if (!t) return kInvalidHandle;
    StopTestThread(&t->stop, t->running);
    return 0;
}

// The order matters. The reference is taken first because `direction` is needed after the handle
// is gone; the test is stopped before the handle is removed; the slot is freed last, so a new Init
// cannot claim the direction while the old test runs. When two deletions race, only the one that
// removes the handle frees the slot. For an unknown handle Stop returns first, so a null `t` is
// not used.
int TcpCapacityTestDelete(TestHandle h) {
    TcpCapRef t = FindTcpCap(h);
    int stopped = TcpCapacityTestStop(h);
    if (stopped != 0) return stopped;
    if (!RemoveHandleOf<TcpCapacityTest>(h, kTcpCapacityMagic)) return kInvalidHandle;
    tcpCapSlots[t->direction] = false;
    return 0;
}

int TcpCapacityTestGetStatus(TestHandle h, int* status) {
    TcpCapRef t = FindTcpCap(h);
    if (!t) {
        if (status) *status = 0;
        return kInvalidHandle;
    }
    if (status) *status = t->status.load();
    return 0;
}

// Not behind the result gate, so the figure can be read at any status.
int TcpCapacityTestGetCurrentBW(TestHandle h, int* kbps) {
    TcpCapRef t = FindTcpCap(h);
    if (!t) return kInvalidHandle;
    if (kbps) *kbps = static_cast<int>(std::min<uint64_t>(t->currentKbps.load(), INT32_MAX));
    return 0;
}

// During a timed wait the percentage is the share of the wait that has passed: 1500 ms into 6000
// gives 25. Outside one it is the progress last stored.
int TcpCapacityTestGetProgress(TestHandle h, int* percent) {
    TcpCapRef t = FindTcpCap(h);
    if (!t) return kInvalidHandle;
    int64_t p = t->waitMs.load() > 0 ? static_cast<int64_t>(TicksSince(t->waitStart.load())) * 100 / t->waitMs.load()
                                     : t->progress.load();
    // A wait that runs past its length would come out above 100.
    if (percent) *percent = static_cast<int>(std::clamp<int64_t>(p, 0, 100));
    return 0;
}

int TcpCapacityTestGetCapacityKbps(TestHandle h, int* kbps) {
    return TcpCapResults(h, [&](const TcpCapacityTest& t) {
        if (kbps) *kbps = static_cast<int>(std::min<uint64_t>(t.capacityKbps, INT32_MAX));
        return 0;
    });
}

int TcpCapacityTestGetEquilibriumSpeedKbps(TestHandle h, int* kbps) {
    return TcpCapResults(h, [&](const TcpCapacityTest& t) {
        if (kbps) *kbps = static_cast<int>(std::min<uint64_t>(t.equilibriumKbps, INT32_MAX));
        return 0;
    });
}

int TcpCapacityTestGetRouteSpeedKbps(TestHandle h, int* kbps) {
    return TcpCapResults(h, [&](const TcpCapacityTest& t) {
        if (kbps) *kbps = static_cast<int>(std::min<uint64_t>(t.routeSpeedKbps, INT32_MAX));
        return 0;
    });
}

int TcpCapacityTestGetRtt(TestHandle h, int* minimum, int* maximum, int* average) {
    return TcpCapResults(h, [&](const TcpCapacityTest& t) {
        if (minimum) *minimum = t.haveRtt ? t.rttMin : -1;
        if (maximum) *maximum = t.haveRtt ? t.rttMax : -1;
        if (average) *average = t.haveRtt ? t.rttAverage : -1;
        return 0;
    });
}

int TcpCapacityTestGetNumResults(TestHandle h, int* count) {
    return TcpCapResults(h, [&](const TcpCapacityTest& t) {
        if (count) *count = static_cast<int>(t.results.size());
        return 0;
    });
}

int TcpCapacityTestGetThroughputKbps(TestHandle h, int index, int* kbps) {
    // Two caps: this one keeps the unsigned figure from turning negative in the signed cast, and
    // the shared getter then cuts it to an int.
    return TcpCapResultField(h, index, kbps, [](const TcpCapResult& r) { return static_cast<int64_t>(std::min<uint64_t>(r.throughputKbps, INT64_MAX)); });
}

int TcpCapacityTestGetAvSessionSpeedKbps(TestHandle h, int index, int* kbps) {
    return TcpCapResultField(h, index, kbps, [](const TcpCapResult& r) { return static_cast<int64_t>(std::min<uint64_t>(r.avSessionKbps, INT64_MAX)); });
}

int TcpCapacityTestGetEfficiency(TestHandle h, int index, int* percent) {
    return TcpCapResultField(h, index, percent, [](const TcpCapResult& r) { return int64_t{r.efficiency}; });
}

int TcpCapacityTestGetNumSessions(TestHandle h, int index, int* sessions) {
    return TcpCapResultField(h, index, sessions, [](const TcpCapResult& r) { return int64_t{r.sessions}; });
}

int TcpCapacityTestGetPacketsRetransmitted(TestHandle h, int index, int* packets) {
    return TcpCapResultField(h, index, packets, [](const TcpCapResult& r) { return int64_t{r.retransmitted}; });
}

int DoTcpCapacityTest(const char* serverName) {
    TestHandle h = nullptr;
    // The zeros mean no stated capacity or starting speed, default efficiencies of 80 and 50, and
    // no ending on low efficiency.
    int code = TcpCapacityTestInit(kTcpCapDownload, &h, serverName, 4000, 2000, 0, 0, 6, 0, 0, 0, 1, 1);
    if (code != 0) return code;
    code = TcpCapacityTestStart(h, false);
    // Failed (8) lies above complete (7), so a failure ends the polling too. If the start was
    // refused, polling is skipped but the deletion still runs, as it frees the slot.
    if (code == 0) {
        int status = 0;
        while (TcpCapacityTestGetStatus(h, &status) == 0 && status < kStatusComplete) Suspend(100);
    }
    return TcpCapacityTestDelete(h);
}

}  // namespace Trevanta

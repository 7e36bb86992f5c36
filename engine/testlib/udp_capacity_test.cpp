// The UDP capacity test's per-test API: the record behind a handle, its one slot, the test
// thread and the gated result getters.
#include "testlib/udp_capacity_test.h"

#include <algorithm>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/test_errors.h"
#include "testlib/test_thread_control.h"

namespace Trevanta {
namespace {

using UdpCapRef = std::shared_ptr<UdpCapacityTest>;

// Claimed by Init, released by Delete: one record at a time.
std::atomic<bool> udpCapSlotTaken{false};

// The returned reference keeps the record alive while a caller uses it, even if another thread
// deletes the handle meanwhile.
UdpCapRef FindUdpCap(TestHandle handle) { return FindHandleOf<UdpCapacityTest>(handle, kUdpCapacityMagic); }

void UdpCapTestThread(void* argument) {
    // The thread owns this heap-allocated reference, so the record outlives the run whatever
    // happens to the handle, and the reference is freed on exit.
    std::unique_ptr<UdpCapRef> ref(static_cast<UdpCapRef*>(argument));
    UDPCapTestRun(*ref);
    (*ref)->running = 0;
}

// The result gate: 0 to read on, else the code to return.
int UdpCapGate(const UdpCapacityTest& t) {
    // Read once, so both checks below judge the same status. The range check relies on the running
    // statuses being consecutive, from initialising to reporting.
    int status = t.status.load();
    if (status >= kStatusInitialising && status <= kStatusReporting) return kTestBusy;
    // This record's own code: the library-wide one may be another test's by now.
    if (status == kStatusFailed && t.lastError.Code() != 0) return t.lastError.Code();
    // A stopped run, or a failed one that recorded no code, comes here too and gives kNoData
    // unless results were marked valid.
    return t.valid ? 0 : kNoData;
}

// Holds resultsMutex across both the gate and the read, so Start cannot clear the results between
// the check and the copy.
template <class Read>
int UdpCapResults(TestHandle handle, Read read) {
    UdpCapRef t = FindUdpCap(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    int gate = UdpCapGate(*t);
    if (gate != 0) return gate;
    read(*t);
    return 0;
}

// Takes neither the lock nor the gate, so setters and live getters work in any status, including
// during a run.
template <class Set>
int UdpCapSetting(TestHandle handle, Set set) {
    UdpCapRef t = FindUdpCap(handle);
    if (!t) return kInvalidHandle;
    set(*t);
    return 0;
}

}  // namespace

// Arguments are checked before the slot is claimed, since a return after the claim would leave it
// taken with no handle to delete. Packet size 0 selects the default, 1 to 63 become 64, and any
// direction other than upstream means downstream.
int UDPCapacityTestInit(int direction, TestHandle* handle, const char* serverName, int packetSize, int initialKbps,
                        int reserved1, int reserved2, int verbose) {
    (void)reserved1;
    (void)reserved2;
    if (!handle) return kBadParameter;
    *handle = nullptr;
    if (!serverName || !*serverName) return kServerUnreachable;
    if (packetSize < 0 || packetSize > kMaxCapPacketSize) return kBadParameter;
    bool free = false;
    // The exchange lets only one of two racing calls claim the slot.
    if (!udpCapSlotTaken.compare_exchange_strong(free, true)) return kTestBusy;
    // A negative value leaves the library's verbosity as it was.
    if (verbose >= 0) AuditLogSetVerbose(verbose);
    auto t = std::make_shared<UdpCapacityTest>();
    t->server = NewServerWithDNSName(serverName);
    t->direction = direction == kCapDirectionUpstream ? kCapDirectionUpstream : kCapDirectionDownstream;
    // A packet must hold the stream's header and index.
    t->packetSize = packetSize == 0 ? kDefaultCapPacketSize : std::max(packetSize, 64);
    t->initialKbps = std::max(initialKbps, 0);
    t->verbose = verbose > 0 ? 1 : 0;
    *handle = RegisterHandleOf(kUdpCapacityMagic, t);
    return 0;
}

int UDPCapacityTestSetLossConfirmation(TestHandle h, int confirmations, int delayAfterLossMs, int significantLossX100,
                                       int noLossX100) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        if (confirmations > 0) t.confirmations = confirmations;
        if (delayAfterLossMs > 0) t.delayAfterLossMs = delayAfterLossMs;
        if (significantLossX100 > 0) t.significantLossX100 = std::min(significantLossX100, 10000);
        if (noLossX100 > 0) t.noLossX100 = std::min(noLossX100, 10000);
        // Keeps the significant threshold at or above the no-loss one, even when a call changes
        // just one of them: 100 and 250 become 250 and 250.
        if (t.significantLossX100.load() < t.noLossX100.load()) t.significantLossX100 = t.noLossX100.load();
    });
}

int UDPCapacityTestSetOverrunPercent(TestHandle h, int percent) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        // Zero is a real setting here, unlike in the loss settings, where it means unchanged.
        if (percent >= 0) t.overrunPercent = percent;
    });
}

int UDPCapacityTestSetFinalTestMs(TestHandle h, int ms) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        // A value outside 501..29999 is ignored, and the call still returns 0.
        if (ms >= 501 && ms < 30000) t.finalMs = ms;
    });
}

int UDPCapacityTestSetAgentStop(TestHandle h, const std::atomic<int>* stop) {
    // Only the pointer is kept, so the flag must outlive the test's use of it.
    return UdpCapSetting(h, [&](UdpCapacityTest& t) { t.agentStop = stop; });
}

int UDPCapacityTestStart(TestHandle h, bool join) {
    UdpCapRef t = FindUdpCap(h);
    if (!t) return kInvalidHandle;
    // The reset lets one handle be run again: an old stop, error or result would otherwise carry
    // over. Settings made through the setters are kept.
    return StartTestThread(t, UdpCapTestThread, join, "trv-cap-test", [&](auto& r) {
        r.stop = 0;
        r.status = kStatusInitialising;
        r.lastError.Clear();
        r.cycles = 0;
        r.finalTest = 0;
        r.achievedBps = -1;
        {
            // Getters copy these vectors under the same lock, so none is cleared in the middle of
            // a copy.
            std::lock_guard<std::mutex> lock(r.resultsMutex);
            r.valid = false;
            r.qosX10 = -1;
            r.dataTimes.clear();
            r.cycleTargets.clear();
            r.cycleAchieved.clear();
            r.cycleLosses.clear();
        }
    });
}

int UDPCapacityTestStop(TestHandle h) {
    UdpCapRef t = FindUdpCap(h);
    if (!t) return kInvalidHandle;
    StopTestThread(&t->stop, t->running);
    return 0;
}

// Stops the run before removing the handle, and frees the slot last. A second Delete fails at the
// lookup or the removal, so it cannot free a slot that a newer record has claimed.
int UDPCapacityTestDelete(TestHandle h) {
    int stopped = UDPCapacityTestStop(h);
    if (stopped != 0) return stopped;
    if (!RemoveHandleOf<UdpCapacityTest>(h, kUdpCapacityMagic)) return kInvalidHandle;
    udpCapSlotTaken = false;
    return 0;
}

int UDPCapacityTestGetStatus(TestHandle h, int* status) {
    UdpCapRef t = FindUdpCap(h);
    if (!t) {
        if (status) *status = 0;
        return kInvalidHandle;
    }
    if (status) *status = t->status.load();
    return 0;
}

int UDPCapacityTestGetCurrentBW(TestHandle h, int* kbps) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        // The -1 that stands for no rate yet reads as 0 kbit/s.
        if (kbps) *kbps = static_cast<int>(std::max<int64_t>(t.achievedBps.load(), 0) / 1000);
    });
}

int UDPCapacityTestGetTestCount(TestHandle h, int* cycles) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        if (cycles) *cycles = t.cycles.load();
    });
}

int UDPCapacityTestGetPacketsPerSecond(TestHandle h, int* pps) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        if (pps) *pps = t.pps.load();
    });
}

int UDPCapacityTestGetPacketSize(TestHandle h, int* bytes) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        if (bytes) *bytes = t.packetSize.load();
    });
}

int UDPCapacityTestGetProgress(TestHandle h, int* percent) {
    return UdpCapSetting(h, [&](UdpCapacityTest& t) {
        // The first matching phase decides. A wait reports its own elapsed share, so the figure
        // can drop when one begins. The final test covers 75 to 100: 2500 of 5000 ms gives 75 + 12
        // = 87. Before it, each cycle adds 20 up to 75, so two cycles give 40 and four give 75.
        int64_t p;
        if (t.status.load() == kStatusComplete)
            p = 100;
        else if (t.waitMs.load() > 0)
            p = static_cast<int64_t>(TicksSince(t.waitStart.load())) * 100 / t.waitMs.load();
        else if (t.finalTest.load())
            p = 75 + static_cast<int64_t>(TicksSince(t.finalStart.load())) * 25 / std::max(t.finalMs.load(), 1);
        else
            p = std::min(t.cycles.load() * 100 / 5, 75);
        // A wait or final test that overruns its planned time stays at 100.
        if (percent) *percent = static_cast<int>(std::clamp<int64_t>(p, 0, 100));
    });
}

int UDPCapacityTestGetLastResult(TestHandle h, int* kbps, int* qosX10, int* a, int* b) {
    return UdpCapResults(h, [&](const UdpCapacityTest& t) {
        if (kbps) *kbps = static_cast<int>(std::max<int64_t>(t.achievedBps.load(), 0) / 1000);
        if (qosX10) *qosX10 = t.qosX10;
        // These two outputs carry no measurement and are -1 on every successful call.
        if (a) *a = -1;
        if (b) *b = -1;
    });
}

int UDPCapacityTestGetLoss(TestHandle h, int* lossX100) {
    return UdpCapResults(h, [&](const UdpCapacityTest& t) {
        if (lossX100) *lossX100 = t.finalLossX100;
    });
}

int UDPCapacityTestGetDataTimes(TestHandle h, int* count, std::vector<DataTime>* times) {
    return UdpCapResults(h, [&](const UdpCapacityTest& t) {
        if (count) *count = static_cast<int>(t.dataTimes.size());
        if (times) *times = t.dataTimes;
    });
}

int UDPCapacityTestGetTestDetail(TestHandle h, std::vector<uint32_t>* targets, std::vector<uint32_t>* achieved,
                                 std::vector<uint32_t>* losses, int* count) {
    return UdpCapResults(h, [&](const UdpCapacityTest& t) {
        if (targets) *targets = t.cycleTargets;
        if (achieved) *achieved = t.cycleAchieved;
        if (losses) *losses = t.cycleLosses;
        // The count is taken from the targets and returned under the same lock as the three
        // copies.
        if (count) *count = static_cast<int>(t.cycleTargets.size());
    });
}

// Runs one upstream test from creation to deletion and blocks the caller until it ends.
int UDPCapacityTest(const char* serverName, int packetSize, int initialKbps, int reserved1, int reserved2,
                    int verbose) {
    TestHandle h = nullptr;
    int code = UDPCapacityTestInit(kCapDirectionUpstream, &h, serverName, packetSize, initialKbps, reserved1,
                                   reserved2, verbose);
    if (code != 0) {
        AuditLog("%s\n", GetTestErrorString(code));
        return code;
    }
    UDPCapacityTestStart(h, true);
    int status = 0;
    UDPCapacityTestGetStatus(h, &status);
    // The record is looked up before Delete removes the handle, because its own error code is
    // needed for the result.
    UdpCapRef t = FindUdpCap(h);
    int result = status == kStatusComplete ? 0 : (t && t->lastError.Code() ? t->lastError.Code() : kNoData);
    UDPCapacityTestDelete(h);
    return result;
}

}  // namespace Trevanta

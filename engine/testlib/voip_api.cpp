/*
 * Puts a handle in front of a VoipTest record so that callers can start, stop, poll and read it.
 * Calls on an existing handle first turn it into a shared reference, which keeps the record alive
 * for the call even if another thread removes the handle meanwhile. The running flag admits one
 * session at a time, and stop is the request that the session polls. Figures are read under
 * resultsMutex, while status and progress are atomics read without it.
 */
#include "testlib/voip_api.h"

#include <algorithm>
#include <memory>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"
#include "testlib/voip_test.h"

namespace Trevanta {
namespace {

using Ref = std::shared_ptr<VoipTest>;

Ref Find(TestHandle handle) { return FindHandleOf<VoipTest>(handle, kVoipMagic); }

void TestThread(void* argument) {
    // Takes over the reference VoIPTestStart put on the heap. It holds the record for the whole
    // run and is released only after running has been cleared.
    std::unique_ptr<Ref> ref(static_cast<Ref*>(argument));
    RunVoIPTest(ref->get());
    (*ref)->running = 0;
}

int Jitter(TestHandle handle, bool up, int* mean, int* max) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    // The session sets the done flag after working out the direction's figures, so an unfinished
    // direction answers kNoData instead of partial ones.
    if (!(up ? t->upDone : t->downDone).load()) return kNoData;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    return VoIPTestGetJitter(up ? t->up : t->down, mean, max);
}

int PacketInfo(TestHandle handle, bool up, int* order, int* loss, int* discards) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    if (!(up ? t->upDone : t->downDone).load()) return kNoData;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    return VoIPTestGetPacketInfo(up ? t->up : t->down, order, loss, discards);
}

// Holds the lock for the whole getter call. Unlike Jitter and PacketInfo it does not ask for the
// done flag, so it can be used while the session is still running.
template <class Getter>
int Detail(TestHandle handle, bool up, Getter getter, int* out, int first, int count) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    return getter(up ? t->up : t->down, out, first, count);
}

}  // namespace

int VoIPTestInit(TestHandle* handle, const char* name, const char* testServerName, const char* reportServerName,
                 int bytesPerPacket, int durationSeconds, int packetsPerSecond, int discardMs, int lines, int dscp,
                 bool sipRegister, bool sipInvite, bool sipBye, int verbosity) {
    // Past this check *handle is nulled first, so a failure further down leaves the caller no
    // stale handle.
    if (!handle) return kBadParameter;
    *handle = nullptr;
    if (!testServerName || !*testServerName) return kServerUnreachable;
    // A negative verbosity leaves the log's setting as it is.
    if (verbosity >= 0) AuditLogSetVerbose(verbosity);
    ServerRecord test = NewServerWithDNSName(testServerName);
    ServerRecord report;
    bool hasReport = reportServerName && *reportServerName;
    if (hasReport) report = NewServerWithDNSName(reportServerName);
    int error = 0;
    Ref t = CreateVOIPTest(name, test, hasReport ? &report : nullptr, bytesPerPacket, durationSeconds,
                           packetsPerSecond, discardMs, lines, dscp, sipRegister, sipInvite, sipBye, 0, 100, &error);
    // When creation fails without naming an error, the caller still gets a non-zero code.
    if (!t) return error ? error : kNoResource;
    *handle = RegisterHandleOf(kVoipMagic, t);
    return 0;
}

int VoIPTestStart(TestHandle handle, bool join) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    int idle = 0;
    // Only the caller that turns running from 0 to 1 goes on, so two starts at the same moment
    // cannot both launch a session.
    if (!t->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    // Cleared only once running is claimed: a start refused as busy must not wipe out a stop meant
    // for the session under way.
    t->stop = 0;
    // The thread needs a reference of its own, as t ends with this call. If the thread cannot
    // start, nobody else takes it over and it is deleted below.
    auto* ref = new Ref(t);
    if (!StartThread(TestThread, ref, join, nullptr, "VoIPTestRun")) {
        delete ref;
        t->running = 0;
        t->status = kStatusFailed;
        t->lastError = kThreadFailed;
        return kThreadFailed;
    }
    return 0;
}

int VoIPTestRun(TestHandle handle) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    int idle = 0;
    if (!t->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    RunVoIPTest(t.get());
    t->running = 0;
    return 0;
}

int VoIPTestStop(TestHandle handle) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    if (!t->running.load()) return 0;
    AuditLog("Terminating Test\n");
    // The session notices the flag between its steps. running drops to 0 only after RunVoIPTest
    // has returned, so the loop below ends when the session is over.
    t->stop = 1;
    while (t->running.load()) Suspend(1000);
    AuditLog("Test Terminated\n");
    return 0;
}

int VoIPTestDelete(TestHandle handle) {
    // The session has to be over before the handle goes. An unknown handle already fails here; a
    // null from RemoveHandleOf means that another caller removed it in between.
    int stopped = VoIPTestStop(handle);
    if (stopped != 0) return stopped;
    Ref t = RemoveHandleOf<VoipTest>(handle, kVoipMagic);
    if (!t) return kInvalidHandle;
    DeleteVoIPTest(&t);
    return 0;
}

int VoIPTestGetStatus(TestHandle handle, int* status) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    if (status) *status = t->status.load();
    return 0;
}

int VoIPTestGetProgress(TestHandle handle, int* progress) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    if (!progress) return kBadParameter;
    int status = t->status.load();
    int64_t p;
    if (status == kStatusFailed) {
        p = t->lastError.load();
    } else if (status == kStatusWaiting && t->waitMs.load() > 0) {
        // Widened to 64 bits before the multiplication. 1500 ms into a 6000 ms wait gives 25, and
        // a wait that overruns is capped at 100 below.
        p = static_cast<int64_t>(TicksSince(t->waitStart.load())) * 100 / t->waitMs.load();
    } else {
        // The mean of both directions: 60 and 40 give 50.
        p = (t->upProgress.load() + t->downProgress.load()) / 2;
    }
    *progress = static_cast<int>(std::min<int64_t>(p, 100));
    return 0;
}

int VoIPTestGetUpstreamJitter(TestHandle h, int* mean, int* max) { return Jitter(h, true, mean, max); }
int VoIPTestGetDownstreamJitter(TestHandle h, int* mean, int* max) { return Jitter(h, false, mean, max); }
int VoIPTestGetUpstreamPacketInfo(TestHandle h, int* o, int* l, int* d) { return PacketInfo(h, true, o, l, d); }
int VoIPTestGetDownstreamPacketInfo(TestHandle h, int* o, int* l, int* d) { return PacketInfo(h, false, o, l, d); }

// Takes no lock itself; Jitter calls it with resultsMutex held. Null outputs are skipped.
int VoIPTestGetJitter(const VoipDirectionResult& r, int* mean, int* max) {
    if (mean) *mean = r.meanJitter;
    if (max) *max = r.maxJitter;
    return 0;
}

int VoIPTestGetPacketInfo(const VoipDirectionResult& r, int* order, int* loss, int* discards) {
    if (order) *order = r.order;
    if (loss) *loss = r.loss;
    if (discards) *discards = r.discards;
    return 0;
}

int VoIPTestGetSIPTiming(TestHandle handle, int* registerMs, int* inviteMs, int* byeMs) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    if (registerMs) *registerMs = t->registerMs;
    if (inviteMs) *inviteMs = t->inviteMs;
    if (byeMs) *byeMs = t->byeMs;
    return 0;
}

int VoIPTestGetMosScore(TestHandle handle, int* mosX10) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    // Stored back as well as returned, so the lock covers a write here, not just a read.
    t->mosX10 = VoipCallMosX10(*t);
    if (mosX10) *mosX10 = t->mosX10;
    return 0;
}

int VoIPTestGetServerReportId(TestHandle handle, int* id) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    if (id) *id = t->reportId;
    return 0;
}

int VoIPTestGetServerTestId(TestHandle handle, int* id) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    if (id) *id = t->secondId;
    return 0;
}

int VoIPTestSetLocation(TestHandle handle, double a, double b, double c, double d, double e) {
    Ref t = Find(handle);
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    double values[5] = {a, b, c, d, e};
    // The values and the flag change under one lock, so a reader holding it sees them together.
    std::copy(values, values + 5, t->location);
    t->hasLocation = true;
    return 0;
}

int VoIPTestGetUpstreamJitterDetail(TestHandle h, int* out, int first, int count) {
    return Detail(h, true, GetJitterDetail, out, first, count);
}
int VoIPTestGetDownstreamJitterDetail(TestHandle h, int* out, int first, int count) {
    return Detail(h, false, GetJitterDetail, out, first, count);
}
int VoIPTestGetUpstreamLossDetail(TestHandle h, int* out, int first, int count) {
    return Detail(h, true, GetLossDetail, out, first, count);
}
int VoIPTestGetDownstreamLossDetail(TestHandle h, int* out, int first, int count) {
    return Detail(h, false, GetLossDetail, out, first, count);
}

}  // namespace Trevanta

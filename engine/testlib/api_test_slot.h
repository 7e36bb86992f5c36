#pragma once
// What the per-test APIs of the DNS, page and FTP tests share: a slot behind a handle holding the
// run's parameters and finished results, run on a test thread of its own and read by getters
// from any thread. A run works on a copy of the record; the finished copy goes back into the
// slot under its lock, so a getter never sees a half-written result.
//
// `Record` needs `status` and `lastError` fields; the run function (called on the test
// thread) takes the slot, fills a copy and returns whether it finished with results.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/handle_registry.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"

namespace Trevanta {

template <class Record>
struct ApiTestSlot {
    std::mutex mutex;
    Record results;           // guarded by mutex
    bool hasResults = false;  // guarded by mutex
    double location[5] = {};  // guarded by mutex
    bool locationSet = false; // guarded by mutex
    // Set by the init call, before any run; read-only afterwards.
    bool hasReport = false;
    ServerRecord report;
    std::atomic<int> running{0};
    std::atomic<bool> stop{false};
    std::atomic<int> status{kStatusInitialising};
    std::atomic<int> lastError{0};
    std::atomic<int64_t> startMs{0};
};

namespace api_slot {

// The run of one slot kind: takes a copy of the parameters, measures, stores the result.
template <class Record>
using RunFn = bool (*)(ApiTestSlot<Record>* slot, Record* run);

template <class Record, RunFn<Record> Run>
void RunOnThread(ApiTestSlot<Record>* t) {
    Record run;
    {
        std::lock_guard<std::mutex> lock(t->mutex);
        t->hasResults = false;
        run = t->results;
    }
    t->status = kStatusTesting;
    bool finished = Run(t, &run);
    std::lock_guard<std::mutex> lock(t->mutex);
    t->results = run;
    t->hasResults = finished;
    t->lastError = run.lastError;
    t->status = run.status;
}

template <class Record, RunFn<Record> Run>
void ThreadEntry(void* argument) {
    using Ref = std::shared_ptr<ApiTestSlot<Record>>;
    std::unique_ptr<Ref> ref(static_cast<Ref*>(argument));
    RunOnThread<Record, Run>(ref->get());
    (*ref)->running = 0;
    CloseThreadAudit();
}

}  // namespace api_slot

// Runs the slot's test on a new thread (waiting for it with `join`); -18 and status 8 when the
// thread cannot start, -1 while one runs.
template <class Record, api_slot::RunFn<Record> Run>
int StartApiTest(const std::shared_ptr<ApiTestSlot<Record>>& t, bool join, const char* threadName) {
    if (!t) return kInvalidHandle;
    int idle = 0;
    if (!t->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    t->stop = false;
    t->startMs = QV::CurrentClock().NowSteadyMs();
    auto* ref = new std::shared_ptr<ApiTestSlot<Record>>(t);
    if (!StartThread(api_slot::ThreadEntry<Record, Run>, ref, join, nullptr, threadName)) {
        delete ref;
        t->running = 0;
        t->status = kStatusFailed;
        t->lastError = kThreadFailed;
        return kThreadFailed;
    }
    return 0;
}

// Asks a running test to stop and waits (1000 ms steps) until it has.
template <class Record>
int StopApiTest(const std::shared_ptr<ApiTestSlot<Record>>& t) {
    if (!t) return kInvalidHandle;
    if (!t->running.load()) return 0;
    AuditLog("Terminating Test\n");
    t->stop = true;
    while (t->running.load()) Suspend(1000);
    AuditLog("Test Terminated\n");
    return 0;
}

// -1 while status 1..6, the last error once failed, 0 with results, -7 without.
template <class Record>
int ApiTestState(const std::shared_ptr<ApiTestSlot<Record>>& t) {
    if (!t) return kInvalidHandle;
    int status = t->status.load();
    if (status >= kStatusInitialising && status <= kStatusReporting) return kTestBusy;
    if (status == kStatusFailed) return t->lastError.load();
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->hasResults ? 0 : kNoData;
}

// 100 once done, -1 before status 4, else `elapsedShare(record, elapsed ms)`.
template <class Record, class Share>
int ApiTestProgress(const std::shared_ptr<ApiTestSlot<Record>>& t, int* percent, Share elapsedShare) {
    if (!t) return kInvalidHandle;
    if (!percent) return kBadParameter;
    int status = t->status.load();
    if (status == kStatusComplete) {
        *percent = 100;
    } else if (status < kStatusTesting) {
        *percent = -1;
    } else {
        std::lock_guard<std::mutex> lock(t->mutex);
        *percent = elapsedShare(t->results, QV::CurrentClock().NowSteadyMs() - t->startMs.load());
    }
    return 0;
}

// `fn(record)` on the slot's record under its lock; its int is the call's result.
template <class Record, class Fn>
int WithApiRecord(const std::shared_ptr<ApiTestSlot<Record>>& t, Fn fn) {
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    return fn(t->results);
}

template <class Record>
int ApiTestStatus(const std::shared_ptr<ApiTestSlot<Record>>& t, int* status) {
    if (!t) return kInvalidHandle;
    if (status) *status = t->status.load();
    return 0;
}

// The init calls' common end: the session id (a new one when none is given), the report
// server when one is named, and the handle.
template <class Record, class Slot>
int RegisterApiTest(TestHandle* handle, uint32_t magic, const std::shared_ptr<Slot>& t, const char* sessionId,
                    const char* reportServerName) {
    t->results.sessionId = sessionId ? sessionId : GetSessionId();
    if (reportServerName && *reportServerName) {
        t->report = NewServerWithDNSName(reportServerName);
        t->hasReport = true;
    }
    *handle = RegisterHandleOf<ApiTestSlot<Record>>(magic, t);
    return 0;
}

// Stops a running test, then forgets its handle.
template <class Record>
int DeleteApiTest(TestHandle handle, uint32_t magic) {
    int stopped = StopApiTest(FindHandleOf<ApiTestSlot<Record>>(handle, magic));
    if (stopped != 0) return stopped;
    return RemoveHandleOf<ApiTestSlot<Record>>(handle, magic) ? 0 : kInvalidHandle;
}

template <class Record>
int SetApiTestLocation(const std::shared_ptr<ApiTestSlot<Record>>& t, const double (&values)[5]) {
    if (!t) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(t->mutex);
    for (int i = 0; i < 5; ++i) t->location[i] = values[i];
    t->locationSet = true;
    return 0;
}

}  // namespace Trevanta

#pragma once
// TalUpdater: the connection manager's updater worker. One run, on a thread of its own: the
// hotspot directory update through the engine core (reported as a "CONFIG" usage event, the probe
// cache emptied when the directory version rose), the free-network exclusion list ("STATIC_
// EXCLUSIONS"), then the upload of the queued usage events (forced for a manual update), and the
// completion callback on this thread.
//
// At most one run at a time: a request while one runs joins it, and the run tells every caller
// that passed a completion, in the order they asked (a request without one, such as an automatic
// one, only joins); a manual request also makes the run manual, so its upload is forced. A request
// that joins during the upload has the run upload once more (forced when it made the run manual):
// the events queued since the queue was moved aside were not in the first. A request that arrives
// while the run is already calling its completions starts one more run after it, which tells
// every caller queued for it; one manual among them makes that run manual.
//
// A cancel ends the run in progress before its next step (no exclusion list or upload after it;
// the one in progress is stopped) or, when that run is already calling its completion, the run
// queued behind it before it starts. The caller of a cancelled run hears back with
// TalErrorCancelled: every caller told that its request was accepted hears back once. A cancel
// ends one run: it holds until the next run starts. Stop cancels, and every run still to come
// ends cancelled at once.
//
// Threads: PerformUpdate, CancelUpdate, IsRunning and Stop from any thread (the application's,
// the engine's); the run itself on the updater thread. `mu_` guards the run's callers, the automatic flag, the running and finishing flags, the queued next run and the
// thread object and the stopping flag; the cancel flag is an atomic. No lock is held during a callback or a request.

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "applayer/tal_api.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class TalEngine;

class TalUpdater {
public:
    explicit TalUpdater(TalEngine& engine) : engine_(engine) {}
    ~TalUpdater() { Stop(); }
    TalUpdater(TalUpdater const&) = delete;
    TalUpdater& operator=(TalUpdater const&) = delete;

    // 0 started or joined (also: an automatic run with directory updates switched off,
    // which does nothing); 1 the thread could not start.
    TalErrors PerformUpdate(TalCompletedCallback callback, void* context, bool automatic);
    // Cancels a running update (the directory request and the upload). Always 0.
    TalErrors CancelUpdate();
    bool IsRunning();
    // Cancels and waits for the run to end.
    void Stop();

    // The steps of one run (updater thread).
    // 0, 1 or 6.
    TalErrors DoCSUpdate();
    // 0 success, 1 failure.
    int DoNetworksExclusionListUpdate();
    // True when the upload failed.
    bool FlushUERQueue(bool force);
    // The directory's configuration version (0 when unknown).
    int GetConfigVersion();
    // What the last DoCSUpdate did (zeros before any). Any thread.
    TalUpdateOutcome LastOutcome();

private:
    // The completions a run owes: every caller told that its request was accepted, in order.
    using Callers = std::vector<std::pair<TalCompletedCallback, void*>>;

    void Run();
    // The steps of one run, up to its completions, which it hands back with the run's result
    // (TalErrorCancelled for a cancelled run). The run is reporting when this returns.
    TalErrors RunSteps(Callers& callers);
    // Marks the run as reporting and takes its completions; a pending cancel ends it here (mu_ held).
    TalErrors StartReportingLocked(TalErrors result, Callers& callers);
    void ClearUploadCancel();

    TalEngine& engine_;
    std::atomic<bool> cancel_{false};

    std::mutex mu_;                              // the updater-context lock
    TalUpdateOutcome outcome_{};                 // guarded by mu_: the last directory update
    Callers callers_;                            // guarded by mu_: the run's callers
    bool automatic_ = false;                     // guarded by mu_
    bool running_ = false;                       // guarded by mu_
    bool finishing_ = false;                     // guarded by mu_: the run is calling its completion
    bool again_ = false;                         // guarded by mu_: one more run after this one
    bool uploading_ = false;                     // guarded by mu_: the run is uploading
    bool uploadAgain_ = false;                   // guarded by mu_: a caller joined during it
    bool stopping_ = false;                      // guarded by mu_: Stop is waiting for the run
    Callers nextCallers_;                        // guarded by mu_: the callers of the queued run
    bool nextAutomatic_ = false;                 // guarded by mu_
    std::thread thread_;                         // guarded by mu_
};

}  // namespace TamselAppLayer

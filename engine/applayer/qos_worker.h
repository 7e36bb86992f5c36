#pragma once
// QosWorker: the connection manager's QoS worker. One run at a time (QosManager) on a thread
// of its own; a start while a run is under way is refused (5). A run has ended for a new start as
// soon as its last status (12) is posted. Stop ends the run's waits and
// its request in flight, lets it stop the agent and joins the thread: no status is posted
// after Stop returns.
//
// Threads: Start, IsRunning and Stop from any thread; the run on the QoS thread. `mu_` (the
// QoS-start lock) guards the busy flag, the thread object and the current run's control; it is
// never held during a run, a request, a callback or a join of the last run's thread.

#include <memory>
#include <mutex>
#include <thread>

#include "applayer/qos_manager.h"
#include "applayer/tal_errors.h"

namespace TamselAppLayer {

class QosWorker {
public:
    QosWorker() = default;
    ~QosWorker() { Stop(); }
    QosWorker(QosWorker const&) = delete;
    QosWorker& operator=(QosWorker const&) = delete;

    // 0 started; 5 a run is under way (nothing started); 1 the thread could not start.
    TalErrors Start(QosRunInfo info, QosWaits waits, TalQosStatusCallback callback, void* context);
    bool IsRunning();
    // Ends a run under way and waits for its thread.
    void Stop();

private:
    struct StatusRelay;
    void Run(QosManager& manager, std::shared_ptr<QosRunControl> const& control);
    // Marks the run of `control` ended, unless a later one has started.
    void EndRun(std::shared_ptr<QosRunControl> const& control);

    std::mutex mu_;                           // the QoS-start lock
    bool busy_ = false;                       // guarded by mu_
    std::thread thread_;                      // guarded by mu_
    std::shared_ptr<QosRunControl> control_;  // guarded by mu_: the run under way
};

}  // namespace TamselAppLayer

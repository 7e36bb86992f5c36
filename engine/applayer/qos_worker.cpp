#include "applayer/qos_worker.h"

#include <system_error>

#include "applayer/worker_join.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

// What the run posts goes through here: the last status (12) ends the run before the caller
// hears it, so a caller that starts the next run as soon as it sees that status is not refused.
struct QosWorker::StatusRelay {
    QosWorker* worker;
    std::shared_ptr<QosRunControl> control;
    TalQosStatusCallback callback;
    void* context;

    static void OnStatus(int code, int subCode, void* relay) {
        auto* self = static_cast<StatusRelay*>(relay);
        if (code == 12) self->worker->EndRun(self->control);
        if (self->callback) self->callback(code, subCode, self->context);
    }
};

TalErrors QosWorker::Start(QosRunInfo info, QosWaits waits, TalQosStatusCallback callback, void* context) {
    std::thread ended;
    TalErrors result = TalErrorSuccess;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // A start from the last run's own final status waits for nothing: that thread is still in it.
        if (busy_ || thread_.get_id() == std::this_thread::get_id()) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL",
                           "TalEngine::StartLinvex Qos Thread is currently running an existing Qos Test");
            return TalErrorBusy;
        }
        ended = std::move(thread_);  // the last run has posted its end; joined below, without mu_
        auto control = std::make_shared<QosRunControl>();
        auto relay = std::make_shared<StatusRelay>(StatusRelay{this, control, callback, context});
        auto manager =
            std::make_shared<QosManager>(std::move(info), waits, control, &StatusRelay::OnStatus, relay.get());
        busy_ = true;
        control_ = control;
        QV_TRACE_INFO("TAL", "TalEngine::StartLinvex( Starting TRV Agent thread)");
        try {
            thread_ = std::thread([this, manager, control, relay] { Run(*manager, control); });
            QV_TRACE_INFO("TAL", "TalEngine::StartLinvex( TRV Agent thread started successfully)");
        } catch (std::system_error const&) {
            busy_ = false;
            control_.reset();
            QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::StartLinvex(Failed to start TRV Agent thread)");
            result = TalErrorGeneral;
        }
    }
    if (ended.joinable()) ended.join();
    return result;
}

void QosWorker::Run(QosManager& manager, std::shared_ptr<QosRunControl> const& control) {
    manager.RunTest();
    EndRun(control);  // a run stopped before its end posted nothing
}

void QosWorker::EndRun(std::shared_ptr<QosRunControl> const& control) {
    std::lock_guard<std::mutex> lock(mu_);
    if (control_ != control) return;  // already ended, or a later run is under way
    busy_ = false;
    control_.reset();
}

bool QosWorker::IsRunning() {
    std::lock_guard<std::mutex> lock(mu_);
    return busy_;
}

void QosWorker::Stop() {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (control_) control_->Stop();
        finished = std::move(thread_);
    }
    JoinWorker(finished);
}

}  // namespace TamselAppLayer

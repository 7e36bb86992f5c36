#include "applayer/qos_worker.h"

#include <system_error>

#include "applayer/worker_join.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

TalErrors QosWorker::Start(QosRunInfo info, QosWaits waits, TalQosStatusCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mu_);
    if (busy_) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::StartLinvex Qos Thread is currently running an existing Qos Test");
        return TalErrorBusy;
    }
    if (thread_.joinable()) thread_.join();  // the last run has ended: it no longer takes mu_
    auto control = std::make_shared<QosRunControl>();
    auto manager = std::make_shared<QosManager>(std::move(info), waits, control, callback, context);
    busy_ = true;
    control_ = control;
    QV_TRACE_INFO("TAL", "TalEngine::StartLinvex( Starting TRV Agent thread)");
    try {
        thread_ = std::thread([this, manager, control] { Run(*manager, control); });
    } catch (std::system_error const&) {
        busy_ = false;
        control_.reset();
        QV_TRACE_ERROR(QV::QV_E_FAIL, "TAL", "TalEngine::StartLinvex(Failed to start TRV Agent thread)");
        return TalErrorGeneral;
    }
    QV_TRACE_INFO("TAL", "TalEngine::StartLinvex( TRV Agent thread started successfully)");
    return TalErrorSuccess;
}

void QosWorker::Run(QosManager& manager, std::shared_ptr<QosRunControl> const& control) {
    manager.RunTest();
    std::lock_guard<std::mutex> lock(mu_);
    busy_ = false;
    if (control_ == control) control_.reset();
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

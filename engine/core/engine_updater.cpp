/*
 * Runs directory updates and factory restores one at a time, refusing a second caller at once
 * through an atomic busy state. An update claims that state, installs the caller's progress
 * callback, lets the client do the transfer, then rebuilds the user-agent text if the group
 * changed, calls the change hook and flushes the login reports. Settings and progress have
 * separate locks, so settings can be changed while an update runs.
 */
#include "core/engine_updater.h"

#include "core/configuration_imp.h"
#include "core/data_store.h"
#include "core/login_reports.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

namespace Tamsel {

namespace {

constexpr char kEngineUpdaterModule[] = "ENGC";

// Releases the busy state at the end of a scope.
class BusyRelease {
public:
    explicit BusyRelease(std::atomic<int>& busy) : busy_(busy) {}
    // Stores idle without looking at the current value, so an instance may be created only after
    // the claim has been won; otherwise it would free another caller's run.
    ~BusyRelease() { busy_.store(EngineUpdater::kIdle); }
    BusyRelease(BusyRelease const&) = delete;
    BusyRelease& operator=(BusyRelease const&) = delete;

private:
    std::atomic<int>& busy_;
};

}  // namespace

// The store, the configuration and the reports are kept as plain pointers and must outlive the
// updater.
EngineUpdater::EngineUpdater(QV::DataStore& store, ConfigurationImp& configuration, LoginReports* reports)
    : store_(&store), configuration_(&configuration), reports_(reports), client_(store, configuration) {}

void EngineUpdater::SetLanguageCode(QV::QvString const& langCode) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    langCode_ = langCode;
}

void EngineUpdater::SetPasswordMask(std::function<void(QV::QvString const&)> mask) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    mask_ = std::move(mask);
}

void EngineUpdater::SetDirectoryChangedHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    hook_ = std::move(hook);
}

// Success codes without a case of their own, such as nothing new or not due, reach the default and
// become QvSuccess.
QvErrors EngineUpdater::UpdateResultToQvError(QVRESULT result) {
    switch (result) {
        case QV::QV_DS_S_CANCELLED:
            return QvErrCancelled;
        case QV::QV_DS_E_CREATE:
        case QV::QV_DS_E_WRITE:
        case QV::QV_DS_E_TRUNCATED:
            return QvErrUpdate16;
        case QV::QV_DS_E_HTTP_401:
            return QvErrAccessRejected;
        case QV::QV_DS_E_HTTP_OTHER:
        case QV::QV_DS_E_SERVER:
            return QvErrUpdate12;
        case QV::QV_DS_E_UNREACHABLE:
            return QvErrInternetUnreachable;
        default:
            return QV::Failed(result) ? QvErrGeneral : QvSuccess;
    }
}

QvErrors EngineUpdater::RestoreResultToQvError(QVRESULT result) {
    if (result == QV::QV_DS_S_CANCELLED) {
        return QvErrCancelled;
    }
    if (result == QV::QV_DS_E_CREATE || result == QV::QV_DS_E_WRITE) {
        return QvErrUpdate16;
    }
    return QV::Failed(result) ? QvErrGeneral : QvSuccess;
}

QvErrors EngineUpdater::Update(char const* user, char const* reportUser, char const* password, bool force,
                               QvProgressCallback progress, QvUpdateExDiagnostics* diagnostics, void* context) {
    QV::QvString serverUser = QV::QvString(user);
    QV::QvString serverPassword = QV::QvString(password);
    std::function<void()> hook;
    QV::QvString langCode;
    {
        std::lock_guard<std::mutex> lock(settingsLock_);
        // The mask is called with settingsLock_ held, so it must not call this object's setters:
        // the mutex is not recursive.
        if (mask_) {
            mask_(serverPassword);
        }
        hook = hook_;
        langCode = langCode_;
    }
    // A failed exchange overwrites `idle` with the current state, hence a local variable and not
    // the constant.
    int idle = kIdle;
    if (!busy_.compare_exchange_strong(idle, kUpdating)) {
        QV_TRACE_ERROR(0x80000005u, kEngineUpdaterModule, "EngineCommonImp::Update Engine busy running an update");
        return QvErrBusy;
    }
    BusyRelease release(busy_);
    {
        // Installed only after the claim, so a refused caller cannot replace the callback of the
        // running update.
        std::lock_guard<std::mutex> lock(progressLock_);
        progress_ = progress;
        context_ = context;
    }
    QV::Configuration before;
    store_->GetConfigurationData(before);
    // An empty user replaces the password as well, even one the caller passed; the new password
    // then needs masking too.
    if (serverUser.GetLength() == 0) {
        configuration_->GetUserNamePassword(serverUser, serverPassword);
        std::lock_guard<std::mutex> lock(settingsLock_);
        if (mask_) {
            mask_(serverPassword);
        }
    }

    QVRESULT const result = client_.Update(serverUser, serverPassword, diagnostics, force);
    if (QV::Succeeded(result)) {
        QV::Configuration after;
        store_->GetConfigurationData(after);
        if (!(after.groupid == before.groupid)) {
            QV::UasUtil::BuildUAS(after.groupid, langCode, configuration_->GetSCCCode());
        }
        // The hook runs with the busy state still claimed, so an update or restore started from it
        // gets QvErrBusy.
        if (result != QV::QV_DS_S_CANCELLED && result != QV::QV_DS_S_NO_UPDATE && result != QV::QV_DS_S_NOT_DUE && hook) {
            hook();
        }
    }
    QvErrors const mapped = UpdateResultToQvError(result);

    // Pending reports are sent after failed and cancelled updates as well.
    if (reports_ != nullptr) {
        reports_->SendNURPendingItems(QV::QvString(reportUser), true);
    }
    // This lock is destroyed before `release`, so the callback is cleared before the next update
    // can claim the state and install its own.
    std::lock_guard<std::mutex> lock(progressLock_);
    progress_ = nullptr;
    context_ = nullptr;
    return mapped;
}

QvErrors EngineUpdater::RestoreDefaults(bool reloadDefaultFile) {
    int idle = kIdle;
    if (!busy_.compare_exchange_strong(idle, kRestoring)) {
        QV_TRACE_ERROR(0x80000005u, kEngineUpdaterModule, "EngineCommonImp::RestoreDefaults Engine busy running an update");
        return QvErrBusy;
    }
    BusyRelease release(busy_);
    QVRESULT const result = store_->Restore(reloadDefaultFile);
    if (QV::Succeeded(result) && result != QV::QV_DS_S_CANCELLED) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(settingsLock_);
            hook = hook_;
        }
        // Called from a copy, outside settingsLock_, so the hook itself may use the setters.
        if (hook) {
            hook();
        }
    }
    return RestoreResultToQvError(result);
}

QvErrors EngineUpdater::CancelUpdate() {
    // Leaves the busy state alone; the running Update frees it when it returns.
    client_.CancelUpdate();
    return QvSuccess;
}

void EngineUpdater::OnStatus(QV::DataStoreStatus) {}

void EngineUpdater::OnProgressPercent(int percent) {
    // Held during the callback, so Update cannot clear the context and return while the callback
    // still uses it. With no callback installed, as during a restore, the value is dropped.
    std::lock_guard<std::mutex> lock(progressLock_);
    if (progress_ != nullptr) {
        progress_(percent, context_);
    }
}

}  // namespace Tamsel

/*
 * Drives the update core from the GUI thread, with the slow work on background threads. Timer
 * ticks start the automatic run, which works without a window and asks only when there is
 * something to install. The manual run goes through a check, a question and a download, each
 * transfer under a modal progress window whose loop the worker thread ends by posting back.
 * Results travel in shared atomics, and they are read only after the worker was joined and the
 * window was found not cancelled.
 */
#include "software_updater_front.h"

#include "alert/alert_box.h"
#include "controller/gui_dispatch.h"
#include "controller/localized.h"
#include "progress_window_controller.h"
#include "web_file_cache.h"

namespace SkyletApp {
namespace {

QString T(const char* key) { return Localized::string(QString::fromLatin1(key)); }

class BoxAlerts : public UpdateAlerts {
public:
    bool ask(QString const& title, QString const& message, QString const& defaultButton,
             QString const& otherButton) override {
        Ui::Alert alert;
        alert.objectName = QStringLiteral("softwareUpdateQuestion");
        alert.title = title;
        alert.text = title;
        alert.message = message;
        alert.icon = QMessageBox::Question;
        alert.acceptButton = defaultButton;
        alert.rejectButton = otherButton;
        return Ui::RunAlert(alert);
    }
    void inform(QString const& title, QString const& message) override {
        Ui::Alert alert;
        alert.objectName = QStringLiteral("softwareUpdateAlert");
        alert.title = title;
        alert.text = title;
        alert.message = message;
        Ui::RunAlert(alert);
    }
};

// Runs `work` on a thread while `window` is shown modally; the thread ends the modal loop when
// done. Returns after the loop ended and the thread was joined (Cancel: `onCancel` first); a loop
// that the quit ended returns at once, the thread handed to the front.
template <typename Work>
void RunWithWindow(std::shared_ptr<ProgressWindowController> const& window, SoftwareUpdaterFront& front, Work work,
                   std::function<void()> onCancel) {
    std::thread worker([window, work] {
        work();
        // The window lives on in this lambda until the GUI thread ran it.
        performBlock([window] {
            // A window that was cancelled and is already hidden needs no finish(). In the other
            // cases finish() ends the loop, or, if the loop has not started yet, makes runModal
            // return at once.
            if (window->isVisible() || !window->userCancelled()) window->finish();
        });
    });
    emit front.progressWindowShown();
    window->runModal();
    window->close();
    // onCancel must come before the join below, which would otherwise block the GUI thread until
    // the transfer ended by itself. A quit also sets the cancelled flag, so its step is cancelled
    // here too before the thread is handed over.
    if (window->userCancelled() && onCancel) onCancel();
    if (window->endedByQuit()) {
        front.keepUntilClosed(std::move(worker));
        return;
    }
    worker.join();
}

}  // namespace

UpdateAlerts& MessageBoxAlerts() {
    // The single instance lives until the process exits, so the front may keep the returned
    // reference.
    static BoxAlerts alerts;
    return alerts;
}

SoftwareUpdaterFront::SoftwareUpdaterFront(SoftwareUpdater& core, WebFileCache* cache, UpdateAlerts& alerts)
    : core_(core), cache_(cache), alerts_(alerts) {
    timer_.setInterval(static_cast<int>(SoftwareUpdater::kTimerPeriodSeconds * 1000));
    connect(&timer_, &QTimer::timeout, this, &SoftwareUpdaterFront::fireCheckSoftwareUpdate);
}

SoftwareUpdaterFront::~SoftwareUpdaterFront() {
    // The order matters: no new tick may start a run, then the core is closed so that running work
    // ends early, and only then are the threads joined. A std::thread still joinable when its
    // member is destroyed would terminate the process.
    timer_.stop();
    core_.Close();
    waitForAutomatic();
    for (std::thread& step : quitSteps_) step.join();
}

void SoftwareUpdaterFront::startBackgroundUpdater() {
    timer_.start();
    fireCheckSoftwareUpdate();
}

void SoftwareUpdaterFront::waitForAutomatic() {
    if (automatic_.joinable()) automatic_.join();
}

void SoftwareUpdaterFront::fireCheckSoftwareUpdate() {
    // A run still going (a slow download) keeps going; this tick adds nothing.
    if (!automaticRunning_.exchange(true)) {
        // The flag was clear, so an earlier thread has finished its run and has at most a prompt
        // left to post. It still has to be joined before automatic_ can take a new thread.
        waitForAutomatic();
        core_.BeginRun(SoftwareUpdater::Caller::Automatic);
        automatic_ = std::thread([this] {
            bool const prompt = core_.RunAutomatic();
            // Cleared before the prompt is posted, so a question the user has not answered does
            // not keep a later tick from starting a run.
            automaticRunning_ = false;
            if (prompt) performBlock([this] { alertPromptInstall(); });
        });
    }
    // Asked for on each tick, even while an automatic run goes on. The cache's own weekly limit
    // keeps this cheap: at one tick every 1800 seconds, 336 ticks pass before a page is due again.
    if (cache_) cache_->StartUpdateCache();
}

void SoftwareUpdaterFront::alertPromptInstall() {
    if (alerts_.ask(T("SOFTWARE_UPDATE_APPLY_TITLE"), T("SOFTWARE_UPDATE_APPLY_MESSAGE"), T("SOFTWARE_UPDATE_APPLY_BUTTON"),
                    T("SOFTWARE_UPDATE_APPLY_LATER_BUTTON"))) {
        core_.ApplyUpdate();
    }
}

void SoftwareUpdaterFront::manualSoftwareUpdate(QWidget* owner) {
    owner_ = owner;
    auto check = std::make_shared<ProgressWindowController>();
    check->setTitleAndMessage(T("SOFTWARE_UPDATE_CHECK_TITLE"), T("SOFTWARE_UPDATE_CHECK_MESSAGE"), owner_);
    window_ = check;
    // Shared with the worker because a quit returns from this method while the thread may still
    // write its result. A local variable would be gone by then.
    auto result = std::make_shared<std::atomic<int>>(static_cast<int>(SoftwareUpdater::CheckResult::Failed));
    SoftwareUpdater& core = core_;
    core_.BeginRun(SoftwareUpdater::Caller::Manual);
    RunWithWindow(
        check, *this,
        [&core, result] { *result = static_cast<int>(core.CheckOrAwaitRunning(SoftwareUpdater::Caller::Manual)); },
        [&core] { core.Cancel(SoftwareUpdater::Caller::Manual); });
    window_.reset();
    // Tested before the result, since Cancel can be pressed when the check has already stored one;
    // an offer found that late is dropped without a question.
    if (check->userCancelled()) return;
    switch (static_cast<SoftwareUpdater::CheckResult>(result->load())) {
        case SoftwareUpdater::CheckResult::Offered:
            core_.NotePrompt();
            if (alerts_.ask(T("SOFTWARE_UPDATE_DOWNLOAD_TITLE"), T("SOFTWARE_UPDATE_DOWNLOAD_MESSAGE"),
                            T("SOFTWARE_UPDATE_DOWNLOAD_BUTTON"), T("SOFTWARE_UPDATE_DOWNLOAD_LATER_BUTTON"))) {
                runDownload();
            } else {
                // Declining an offer is reported, while cancelling the check above returns without
                // a report.
                core_.ReportCancelled();
            }
            return;
        case SoftwareUpdater::CheckResult::UpToDate:
            alerts_.inform(T("SOFTWARE_UPDATE_NONE_TITLE"), T("SOFTWARE_UPDATE_NONE_MESSAGE"));
            return;
        case SoftwareUpdater::CheckResult::Failed:
            alerts_.inform(T("SOFTWARE_UPDATE_FAIL_TITLE"), T("SOFTWARE_UPDATE_FAIL_MESSAGE"));
            return;
        case SoftwareUpdater::CheckResult::Cancelled:
            // The quit's close ended the check just as it was done: nothing to tell.
            return;
    }
}

// Runs as a second step with its own window and its own BeginRun. owner_ is a QPointer, so if the
// owner window was destroyed while the question was open, the new window simply has no parent.
void SoftwareUpdaterFront::runDownload() {
    auto download = std::make_shared<ProgressWindowController>();
    download->setTitleAndMessage(T("SOFTWARE_UPDATE_DOWNLOAD_PROGRESS_TITLE"), T("SOFTWARE_UPDATE_DOWNLOAD_PROGRESS_MESSAGE"),
                                 owner_);
    window_ = download;
    auto result = std::make_shared<std::atomic<int>>(static_cast<int>(SoftwareUpdater::DownloadResult::Failed));
    SoftwareUpdater& core = core_;
    core_.BeginRun(SoftwareUpdater::Caller::Manual);
    RunWithWindow(
        download, *this,
        [&core, result] { *result = static_cast<int>(core.DownloadOrAwaitRunning(SoftwareUpdater::Caller::Manual)); },
        [&core] { core.Cancel(SoftwareUpdater::Caller::Manual); });
    window_.reset();
    if (download->userCancelled()) {
        core_.ReportCancelled();
        return;
    }
    switch (static_cast<SoftwareUpdater::DownloadResult>(result->load())) {
        case SoftwareUpdater::DownloadResult::Ready:
            // Installs without asking again, because the user already agreed to the download; the
            // automatic run asks first in alertPromptInstall.
            core_.ApplyUpdate();
            return;
        case SoftwareUpdater::DownloadResult::Failed:
            alerts_.inform(T("SOFTWARE_UPDATE_FAIL_TITLE"), T("SOFTWARE_UPDATE_FAIL_MESSAGE"));
            return;
        case SoftwareUpdater::DownloadResult::Cancelled:
            // The quit's close ended the download just as it was done: nothing failed.
            return;
    }
}

}  // namespace SkyletApp

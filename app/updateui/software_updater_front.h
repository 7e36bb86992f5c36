#pragma once
// The software updater's Qt front: the repeating timer (every 1800 s, and once at start) that
// runs the automatic road on a background thread and starts the page-cache refresh, the install
// prompt, and the manual road of the settings screen with its two progress windows.
//
// Manual road: "check" window while the core checks on a background thread; Cancel closes it and
// shows nothing. An offer asks whether to download; the "download" window runs while the core
// downloads; Cancel ends the download itself and installs nothing; a finished download installs (the
// process is replaced by the unpacked copy in install mode). A failed check or download shows
// the failure alert; no update shows the none alert. A check (download) pressed while the
// automatic road's runs waits under its window for that one and shows its result: nothing failed.
//
// Cancel stops the manual road's own transfer, not only the wait for it: the user asked to stop,
// and the window's thread is joined before the road returns, so a transfer left to finish would
// hold the GUI thread until it ended. It never stops the automatic road's: under a window that
// waits for the automatic check (download), Cancel ends the user's wait alone, and that run goes
// on as it would have had the user never asked. A run that a Cancel or the quit ended is no
// failure: nothing is reported or shown for it.
//
// Threads: the front lives on the GUI thread; its background threads only call the core (safe
// from any thread) and post back with performBlock. The destructor cancels the core and joins
// them. A step whose window the application's quit closed is not waited for there: its transfer
// was cancelled with the quit, and its thread is joined by the destructor, after the engine's
// stop, so the two waits overlap.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "software_updater.h"

namespace SkyletApp {

class WebFileCache;
class ProgressWindowController;

// The alerts of the updater; the real one shows the application's alerts (alert/alert_box.h),
// tests answer them.
class UpdateAlerts {
public:
    virtual ~UpdateAlerts() = default;
    // True when the user chose `defaultButton`.
    virtual bool ask(QString const& title, QString const& message, QString const& defaultButton,
                     QString const& otherButton) = 0;
    virtual void inform(QString const& title, QString const& message) = 0;
};

UpdateAlerts& MessageBoxAlerts();

class SoftwareUpdaterFront : public QObject {
    Q_OBJECT
public:
    // `cache` may be null (no page cache).
    SoftwareUpdaterFront(SoftwareUpdater& core, WebFileCache* cache, UpdateAlerts& alerts);
    ~SoftwareUpdaterFront() override;

    // Starts the repeating timer and fires it once now.
    void startBackgroundUpdater();
    // One timer tick.
    void fireCheckSoftwareUpdate();
    // The settings screen's update button (GUI thread; returns when the road ends). Its progress
    // windows block `owner` alone (the main window; null: none), so the tray's Quit stays in
    // reach; a quit that ends a window's modal loop cancels its step like Cancel.
    void manualSoftwareUpdate(QWidget* owner = nullptr);

    // The progress window of the running manual step (tests press its Cancel).
    ProgressWindowController* currentProgressWindow() const { return window_.get(); }
    // Waits for the automatic road's thread (tests).
    void waitForAutomatic();
    // Takes over a manual step's thread that a quit left running (joined by the destructor).
    void keepUntilClosed(std::thread step) { quitSteps_.push_back(std::move(step)); }

signals:
    // Emitted on the GUI thread when a manual step's window opened (tests act on it).
    void progressWindowShown();

private:
    void alertPromptInstall();
    void runDownload();

    SoftwareUpdater& core_;
    WebFileCache* cache_;
    UpdateAlerts& alerts_;
    QTimer timer_;
    std::thread automatic_;
    std::vector<std::thread> quitSteps_;  // GUI thread: manual steps left running by a quit
    std::atomic<bool> automaticRunning_{false};
    std::shared_ptr<ProgressWindowController> window_;
    QPointer<QWidget> owner_;  // the running manual road's owner window
};

}  // namespace SkyletApp

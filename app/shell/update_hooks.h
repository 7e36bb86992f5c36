#pragma once
// How start-up reaches the software update: the installer (when the install flag is set) and the
// background updater. The program's are SoftwareUpdateHooks (shell/software_update_hooks.h).
//
// Threads: called on the GUI thread at start-up.

class QWidget;

namespace SkyletApp {

class UpdateHooks {
public:
    virtual ~UpdateHooks() = default;
    // Installs the downloaded update; false when nothing was installed.
    virtual bool install() = 0;
    virtual void startBackgroundUpdater() = 0;
    // The settings screen's "update software": returns when the road ends; its progress windows
    // block `owner` (the main window) while they run. Hooks without an updater have nothing to
    // check.
    virtual void manualSoftwareUpdate(QWidget* /*owner*/) {}
    // Quitting: cancels every transfer of the background updater and the page cache and returns
    // at once, so their cancellations run beside the engine's stop; the hooks' destructor then
    // waits for their threads.
    virtual void cancelBackground() {}
};

}  // namespace SkyletApp

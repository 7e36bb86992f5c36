#pragma once
// How start-up reaches the software update: the installer (when the install flag is set) and the
// background updater. Until software update is part of this build, UnavailableUpdateHooks stands
// in: it logs that update is not available, leaves the install flag as it is, runs no timer and
// reports no update.
//
// Threads: called on the GUI thread at start-up.

namespace SkyletApp {

class UpdateHooks {
public:
    virtual ~UpdateHooks() = default;
    // Installs the downloaded update; false when nothing was installed.
    virtual bool install() = 0;
    virtual void startBackgroundUpdater() = 0;
};

class UnavailableUpdateHooks : public UpdateHooks {
public:
    bool install() override;
    void startBackgroundUpdater() override;
};

}  // namespace SkyletApp

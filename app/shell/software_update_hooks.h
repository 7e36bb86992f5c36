#pragma once
// The start-up hooks over the software update: install mode through the Installer for the bundle
// this program runs from, and the background updater (its Qt front with the page cache) started
// once the engine runs. The updater, its cache and its front are made on the first start, so a
// copy that only installs builds none of them.
//
// Threads: GUI thread (the front's own threads are its business).

#include <QString>

#include <memory>
#include <string>

#include "controller/engine_bridge.h"
#include "controller/settings.h"
#include "installer.h"
#include "shell/update_hooks.h"
#include "software_updater.h"
#include "software_updater_front.h"
#include "update_adapters.h"
#include "web_file_cache.h"

namespace SkyletApp {

class SoftwareUpdateHooks : public UpdateHooks {
public:
    struct Config {
        std::string runningBundle;  // the "*.app" folder this program runs from
        Installer::Config installer;
        SoftwareUpdater::Config updater;
        WebFileCache::Config cache;
    };

    // The settings' data and page-cache folders, the page-cache seeds (the bundle's common folder,
    // then the current language's). The update and page services live at the build's address
    // unless TAMSEL_SKYLET_SERVICE_URL names another (a developer's fake operator: then no name is
    // looked up).
    static Config DefaultConfig(QString const& runningBundle);

    SoftwareUpdateHooks(Config config, EngineBridge& bridge, Settings& settings,
                        InstallerSystem& system = RealInstallerSystem(), UpdateAlerts& alerts = MessageBoxAlerts());
    ~SoftwareUpdateHooks() override;

    bool install() override;
    void startBackgroundUpdater() override;
    // Through the front; logged and skipped before the background updater started.
    void manualSoftwareUpdate(QWidget* owner) override;
    // The updater's and the page cache's transfers end (neither starts another); nothing waits.
    void cancelBackground() override;

    // The front, once the background updater started (the settings screen's button, tests).
    SoftwareUpdaterFront* front() const { return front_.get(); }

private:
    Config config_;
    InstallerSystem& system_;
    UpdateAlerts& alerts_;
    BridgeUpdateServices services_;
    SettingsUpdateStore store_;
    std::unique_ptr<SoftwareUpdater> core_;
    std::unique_ptr<WebFileCache> cache_;
    std::unique_ptr<SoftwareUpdaterFront> front_;
};

}  // namespace SkyletApp

#include "shell/software_update_hooks.h"

#include <unistd.h>

#include "controller/app_log.h"
#include "controller/localized.h"

namespace SkyletApp {

namespace {
constexpr char kServiceUrlVariable[] = "TAMSEL_SKYLET_SERVICE_URL";
}  // namespace

SoftwareUpdateHooks::Config SoftwareUpdateHooks::DefaultConfig(QString const& runningBundle) {
    Config c;
    c.runningBundle = runningBundle.toStdString();
    c.installer.dataDir = Settings::getDataDir().toStdString();
    c.cache.cacheDir = Settings::getWebCacheDir().toStdString();
    // The bundle's pages first, then the user's language's own: seeding never overwrites, so a page
    // both folders hold comes from the bundle's common folder.
    c.cache.seedDirs = {c.runningBundle + "/share/web_cache", Localized::path(QStringLiteral("web_cache")).toStdString()};
    QByteArray const service = qgetenv(kServiceUrlVariable);
    if (!service.isEmpty()) {
        std::string base = service.toStdString();
        while (!base.empty() && base.back() == '/') base.pop_back();
        c.updater.serviceBase = base;
        c.cache.pages = DefaultWebCachePages(base);
    }
    return c;
}

SoftwareUpdateHooks::SoftwareUpdateHooks(Config config, EngineBridge& bridge, Settings& settings,
                                         InstallerSystem& system, UpdateAlerts& alerts)
    : config_(std::move(config)), system_(system), alerts_(alerts), services_(bridge), store_(settings) {}

// Every transfer is told to end before any thread is waited for: each cancellation takes up to
// about a second, and one after the other they added up. Then the front, which joins the threads
// that use the core and the cache, and the cache's own thread.
SoftwareUpdateHooks::~SoftwareUpdateHooks() {
    cancelBackground();
    front_.reset();
    cache_.reset();
}

void SoftwareUpdateHooks::cancelBackground() {
    if (core_) core_->Close();
    if (cache_) cache_->Cancel();
}

bool SoftwareUpdateHooks::install() {
    Installer installer(config_.installer, services_, store_, store_, system_);
    Installer::Outcome const outcome = installer.Install(config_.runningBundle, getpid());
    return outcome == Installer::Outcome::Handed || outcome == Installer::Outcome::Relaunched;
}

void SoftwareUpdateHooks::startBackgroundUpdater() {
    if (front_) return;
    core_ = std::make_unique<SoftwareUpdater>(config_.updater, services_, SystemTimeSource(),
                                              [this] { return services_.Identity(); });
    cache_ = std::make_unique<WebFileCache>(config_.cache, services_, store_, SystemTimeSource());
    cache_->Seed();
    front_ = std::make_unique<SoftwareUpdaterFront>(*core_, cache_.get(), alerts_);
    SKYLET_LOG(QStringLiteral("Starting the background software updater"));
    front_->startBackgroundUpdater();
}

void SoftwareUpdateHooks::manualSoftwareUpdate(QWidget* owner) {
    if (!front_) {
        SKYLET_LOG(QStringLiteral("Manual software update before the updater started: skipped"));
        return;
    }
    front_->manualSoftwareUpdate(owner);
}

}  // namespace SkyletApp

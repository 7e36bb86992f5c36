// The program's update hooks over the real installer and updater: install mode for the bundle
// the program runs from (the installed copy settles its login item only; a downloaded copy asks
// for the helper), and the background updater's first tick against the fake update service,
// with the page cache seeded from the bundle and from the current language's folder; and a quit
// beside servers that never answer.

#include "shell/software_update_hooks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QLocale>
#include <QtTest/QTest>

#include "controller/localized.h"
#include "shell/app_delegate.h"
#include "web_client.h"
#include "operator/fake_update_service.h"
#include "support/temp_dir.h"
#include "testserver/test_pki.h"
#include "ui_fixture.h"
#include "support/silent_host.h"
#include "support/stopped_thread.h"

using namespace SkyletApp;
using namespace SkyletAppTest;
namespace fs = std::filesystem;

namespace {

// Records what install mode asks of the system; elevation fails, nothing is replaced.
class RecordingSystem : public InstallerSystem {
public:
    bool Signal(pid_t, int) override { return false; }
    int Run(const std::vector<std::string>& argv, std::string*) override {
        runs.push_back(argv);
        return 1;
    }
    bool Replace(const std::string& program, const std::vector<std::string>&) override {
        replaced.push_back(program);
        return false;
    }
    void Sleep(int) override {}
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> replaced;
};

class NoAlerts : public UpdateAlerts {
public:
    bool ask(QString const& title, QString const&, QString const&, QString const&) override {
        shown.append(title);
        return false;
    }
    void inform(QString const& title, QString const&) override { shown.append(title); }
    QStringList shown;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SoftwareUpdateHooksTest : public UiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Ok());
        installed_ = tmp_.File("opt/Tamsel Skylet.app");
        fs::create_directories(installed_ + "/bin");
        fs::create_directories(tmp_.File("proc"));
        fs::create_directories(tmp_.File("sys/block"));
    }

    SoftwareUpdateHooks::Config Config(const std::string& runningBundle) {
        SoftwareUpdateHooks::Config c = SoftwareUpdateHooks::DefaultConfig(QString::fromStdString(runningBundle));
        c.installer.installDir = tmp_.File("opt");
        c.installer.installedHelper = tmp_.File("no-helper");
        c.installer.pkexec = tmp_.File("pkexec");
        c.installer.dataDir = tmp_.File("data");
        c.installer.autostartDir = tmp_.File("autostart");
        c.installer.procRoot = tmp_.File("proc");
        c.installer.sysBlockRoot = tmp_.File("sys/block");
        c.cache.cacheDir = tmp_.File("web_cache");
        c.cache.pages.clear();  // no operator pages to fetch
        return c;
    }

    QVTest::TempDir tmp_;
    std::string installed_;
    RecordingSystem system_;
    NoAlerts alerts_;
};

TEST_F(SoftwareUpdateHooksTest, InstallFromTheInstalledBundleSettlesTheLoginItemOnly) {
    SoftwareUpdateHooks hooks(Config(installed_), bridge, settings, system_, alerts_);
    EXPECT_FALSE(hooks.install());
    EXPECT_TRUE(system_.runs.empty());
    EXPECT_NE(ReadAll(tmp_.File("autostart/tamsel-skylet.desktop")).find(installed_ + "/bin/tamsel-skylet"),
              std::string::npos);
    EXPECT_EQ(hooks.front(), nullptr);  // installing starts no updater
}

// A downloaded copy is handed to the helper: here it is missing and cannot be installed, so
// nothing is installed and the login item still names the installed program.
TEST_F(SoftwareUpdateHooksTest, InstallFromADownloadedBundleAsksForTheHelper) {
    std::string const downloaded = tmp_.File("com.tamsel.tamselwifi.AbCdEf/Tamsel Skylet.app");
    fs::create_directories(downloaded + "/libexec");
    SoftwareUpdateHooks hooks(Config(downloaded), bridge, settings, system_, alerts_);
    EXPECT_FALSE(hooks.install());
    ASSERT_EQ(system_.runs.size(), 1u);
    EXPECT_EQ(system_.runs[0], (std::vector<std::string>{tmp_.File("pkexec"), downloaded + "/libexec/patchling",
                                                         "--install"}));
    EXPECT_NE(ReadAll(tmp_.File("autostart/tamsel-skylet.desktop")).find(installed_ + "/bin/tamsel-skylet"),
              std::string::npos);
}

TEST_F(SoftwareUpdateHooksTest, BackgroundUpdaterChecksAndSeedsThePageCache) {
    QVTest::FakeUpdateService service;
    ASSERT_TRUE(service.Start());
    bridge.Set([&](RecordingBridge& b) {
        b.serverSettings["/SoftwareUpdate/URL"] = QString::fromStdString(service.CheckTemplate());
        b.support.brand = "Tamsel";
        b.support.userAgent = "SkyletTest/1.0";
    });
    // The bundle's common pages and the current language's own pages both seed the cache; a page
    // in both comes from the common folder.
    QString const sharedResources = Localized::resourceDirectory();
    Localized::setResourceDirectory(QString::fromStdString(tmp_.File("share")));
    std::string const language = "share/web_cache/" + Localized::languageOfLocale(QLocale().name()).toStdString();
    fs::create_directories(installed_ + "/share/web_cache");
    fs::create_directories(tmp_.File(language));
    std::ofstream(installed_ + "/share/web_cache/pricing.html") << "<p>prices</p>";
    ASSERT_TRUE(tmp_.Write(language + "/pricing.html", "<p>Preise</p>"));
    ASSERT_TRUE(tmp_.Write(language + "/contact.html", "<p>Kontakt</p>"));
    SoftwareUpdateHooks::Config c = Config(installed_);
    Localized::setResourceDirectory(sharedResources);
    c.updater.user = QVTest::FakeUpdateService::kUser;
    c.updater.password = QVTest::FakeUpdateService::kPassword;
    c.updater.tempRoot = tmp_.Path();
    c.updater.timeoutMs = 5000;
    c.updater.caFile = QVTest::SharedTestPki().CaFile();
    SoftwareUpdateHooks hooks(c, bridge, settings, system_, alerts_);
    hooks.startBackgroundUpdater();
    ASSERT_NE(hooks.front(), nullptr);
    hooks.front()->waitForAutomatic();
    EXPECT_EQ(service.AuthorisedChecks(), 1);
    QStringList reports;
    for (auto const& call : bridge.Calls()) {
        if (call.startsWith("reportUpdate")) reports.append(call.section(' ', 3, 3));
    }
    EXPECT_EQ(reports, QStringList{"UPTODATE"});
    EXPECT_EQ(ReadAll(tmp_.File("web_cache/pricing.html")), "<p>prices</p>");
    EXPECT_EQ(ReadAll(tmp_.File("web_cache/contact.html")), "<p>Kontakt</p>");
    EXPECT_TRUE(alerts_.shown.isEmpty());
    // A second start keeps the one updater.
    SoftwareUpdaterFront* const front = hooks.front();
    hooks.startBackgroundUpdater();
    EXPECT_EQ(hooks.front(), front);
}

// The services' address can be given at run time (the demo's fake operator): then the build's
// name is never looked up.
TEST_F(SoftwareUpdateHooksTest, ServiceAddressOverrideReachesTheUpdaterAndThePageCache) {
    SoftwareUpdateHooks::Config const built = SoftwareUpdateHooks::DefaultConfig(QStringLiteral("/opt/x/A.app"));
    ASSERT_EQ(setenv("TAMSEL_SKYLET_SERVICE_URL", "http://127.0.0.1:8123/", 1), 0);
    SoftwareUpdateHooks::Config const local = SoftwareUpdateHooks::DefaultConfig(QStringLiteral("/opt/x/A.app"));
    unsetenv("TAMSEL_SKYLET_SERVICE_URL");
    EXPECT_NE(built.updater.serviceBase, local.updater.serviceBase);
    EXPECT_EQ(local.updater.serviceBase, "http://127.0.0.1:8123");
    ASSERT_EQ(local.cache.pages.size(), built.cache.pages.size());
    for (auto const& page : local.cache.pages) {
        EXPECT_EQ(page.defaultUrl.rfind("http://127.0.0.1:8123/", 0), 0u) << page.defaultUrl;
    }
    // Before the background updater started, the manual update has nothing to run.
    SoftwareUpdateHooks hooks(Config(installed_), bridge, settings, system_, alerts_);
    hooks.manualSoftwareUpdate(nullptr);
    EXPECT_EQ(hooks.front(), nullptr);
    EXPECT_TRUE(alerts_.shown.isEmpty());
}

// Quit beside three servers that accept and never answer: the engine's, the update check's and
// the page cache's. Each cancellation ends within about a second (libcurl looks at the cancel flag
// at least once a second while a server is silent); all are asked for before any is waited for,
// so the quit lasts as long as the slowest, not their sum. The engine here cancels its own
// transfer, then watches the other two servers while it waits for it: their transfers must end
// while the engine stops, which they cannot when they are cancelled only after its stop returned.
TEST_F(SoftwareUpdateHooksTest, AQuitBesideThreeSilentServersEndsWithinTheSlowestCancellation) {
    constexpr qint64 kOneCancellationMs = 1000;
    constexpr qint64 kSchedulingMs = 500;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QVTest::SilentHost engineHost, updateHost, pageHost;
        ASSERT_TRUE(engineHost.Start() && updateHost.Start() && pageHost.Start());
        bridge.Set([&](RecordingBridge& b) {
            b.serverSettings["/SoftwareUpdate/URL"] = QString::fromStdString(updateHost.Url("/check"));
        });
        SoftwareUpdateHooks::Config c = Config(installed_);
        c.updater.tempRoot = tmp_.Path();
        c.cache.pages = {{"contact.html", "/test/no-such-setting/", pageHost.Url("/contact"), false}};
        auto hooks = std::make_unique<SoftwareUpdateHooks>(c, bridge, settings, system_, alerts_);

        // The engine: one transfer on a thread of its own, cancelled and waited for by its stop.
        WebRequest request;
        request.url = engineHost.Url("/check");
        WebClient engineTransfer(request);
        QVTest::StoppedThread engineThread([&] { engineTransfer.Fetch(); }, [&] { engineTransfer.Cancel(); });
        bool othersEndedDuringStop = false;
        EngineControl engine;
        engine.stop = [&] {
            engineTransfer.Cancel();
            QElapsedTimer waited;
            waited.start();
            while (!(othersEndedDuringStop = updateHost.Closed() == 1 && pageHost.Closed() == 1) &&
                   waited.elapsed() < 3 * kOneCancellationMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            engineThread.Join();
        };
        auto delegate = std::make_unique<AppDelegate>(machine, bridge, engine, settings, *hooks);
        delegate->setTrayAvailable(false);
        delegate->setTerminate([] {});
        delegate->start({});  // starts the background updater: its check and the page refresh
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return engineHost.Accepted() == 1 && updateHost.Accepted() == 1 && pageHost.Accepted() == 1; },
            20000))
            << engineHost.Accepted() << updateHost.Accepted() << pageHost.Accepted();

        // The program's quit: the delegate's shutdown, then the hooks go.
        QElapsedTimer quit;
        quit.start();
        delegate->shutdown();
        delegate.reset();
        hooks.reset();
        qint64 const took = quit.elapsed();
        engineThread.Join();
        EXPECT_TRUE(othersEndedDuringStop) << "the update check's and the page refresh's transfers waited for the "
                                              "engine's stop before their cancellation";
        EXPECT_LT(took, kOneCancellationMs + kSchedulingMs) << "the quit took " << took << " ms";
        EXPECT_EQ(engineTransfer.Outcome(), WebOutcome::Cancelled);
        EXPECT_EQ(engineHost.Closed(), 1);
    }
}

}  // namespace


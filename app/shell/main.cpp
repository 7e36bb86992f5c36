// tamsel-skylet: the desktop application. "--version" and "--help" answer without a window.

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "controller/settings.h"
#include "controller/state_machine.h"
#include "controller/tamsel_application_layer.h"
#include "operatorweb/operator_web_view.h"
#include "shell/app_delegate.h"
#include "shell/single_instance.h"
#include "shell/software_update_hooks.h"
#include "ui/app_version.h"
#include "ui/ui_resources.h"

namespace {

// Printed as it stands by --help, so a change to the options parsed in main() needs the matching
// change here.
constexpr char kUsage[] =
    "Usage: tamsel-skylet [--version] [--help] [-install]\n"
    "\n"
    "Connects this computer to Tamsel Wi-Fi hotspots: the window shows the network status and\n"
    "the tray icon's menu connects, logs off and opens the window.\n"
    "\n"
    "  --version   print the version and exit\n"
    "  --help      print this help and exit\n"
    "  -install    finish installing a downloaded update (waits for a running copy to end)\n"
    "\n"
    "A second start while one is running brings the running one's window to the front.\n";

// Waiting for a running copy to end before installing: long enough for it to quit.
constexpr int kInstallLockWaitMs = 30000;

}  // namespace

int main(int argc, char** argv) {
    // The options are read before QApplication exists, so the two that only print need no display.
    // Arguments not recognised here are passed over.
    bool install = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", qPrintable(SkyletApp::Ui::VersionText()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The loop goes on after this match, so "-install --version" still prints the version and
        // installs nothing.
        if (std::strcmp(argv[i], "-install") == 0) install = true;
    }

    // On Unix the constructor adopts the user's locale, so LC_NUMERIC has to be reset after it;
    // set earlier, it would be overwritten.
    QApplication app(argc, argv);
    // Numbers in files and protocols are written with ".", whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Tamsel Skylet"));
    // With a tray icon the application outlives its windows, so closing the last one must not end
    // exec().
    QApplication::setQuitOnLastWindowClosed(false);
    SkyletApp::Ui::InitResources();
    SkyletApp::Ui::InstallOperatorWebView();
    SkyletApp::Localized::installTranslations();

    // Declared before the hooks and the delegate, so it is destroyed after them: the lock is held
    // until both are gone, and a waiting -install start cannot get it earlier.
    SkyletApp::SingleInstance instance;
    // An ordinary start tries the lock once (0 ms), an -install start for up to 30000 ms. The
    // callback posts an event because the delegate does not exist yet.
    auto const outcome = instance.acquire(install ? kInstallLockWaitMs : 0, [] {
        SkyletApp::StateMachine::shared().postEvent(QString::fromLatin1(SkyletApp::Events::kShowSkylet));
    });
    // An -install start whose wait runs out also leaves through one of these two exits, with
    // nothing installed.
    if (outcome == SkyletApp::SingleInstance::Outcome::OtherAsked) return 0;
    if (outcome == SkyletApp::SingleInstance::Outcome::OtherUnreachable) {
        std::fputs("tamsel-skylet: another copy is running but does not answer\n", stderr);
        return 1;
    }

    auto& bridge = TamselAppLayer::TamselApplicationLayer::shared();
    // A developer's stock files in place of the bundle's (the demo's templates, filled in).
    QByteArray const stock = qgetenv("TAMSEL_SKYLET_STOCK");
    if (!stock.isEmpty()) bridge.setStockDirectory(QString::fromLocal8Bit(stock));
    SkyletApp::EngineControl engine;
    engine.setDelegate = [&bridge](SkyletApp::EngineBridgeDelegate* d) { bridge.setDelegate(d); };
    engine.startInit = [&bridge] { return bridge.startInit(); };
    engine.stop = [&bridge] { bridge.stop(); };
    // The bundle is the folder above bin/ (the executable's real path).
    QString const bundle = QDir::cleanPath(QApplication::applicationDirPath() + QStringLiteral("/.."));
    // With the executable in /opt/x/bin, `bundle` is /opt/x. The delegate keeps a reference to
    // these hooks, so they are declared first and outlive it.
    SkyletApp::SoftwareUpdateHooks updates(SkyletApp::SoftwareUpdateHooks::DefaultConfig(bundle), bridge,
                                           SkyletApp::Settings::shared());
    SkyletApp::AppDelegate delegate(SkyletApp::StateMachine::shared(), bridge, engine,
                                    SkyletApp::Settings::shared(), updates);
    delegate.setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
    // The delegate gets the install flag from this list; the local `install` only chose the lock
    // wait.
    delegate.start(QApplication::arguments());
    int const result = QApplication::exec();
    // Stops the engine while the hooks and the delegate's windows still exist.
    delegate.shutdown();
    return result;
}

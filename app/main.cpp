// tamsel-skylet: the desktop application. Answers --version and --help without a window;
// otherwise starts the engine through the application delegate and runs until it quits.

#include <clocale>
#include <cstdio>
#include <cstring>

#include <QApplication>

#include "app_delegate.h"
#include "controller/localized.h"
#include "controller/settings.h"
#include "controller/state_machine.h"
#include "controller/state_machine_window.h"
#include "controller/tamsel_application_layer.h"

namespace {

constexpr char kVersion[] = "5.8.0257";

// Until the main window lands, the state-machine window is the application's window: closing it
// quits, and quitting stops the engine first.
class StartupHooks : public SkyletApp::AppUiHooks {
public:
    explicit StartupHooks(QWidget*& window) : window_(window) {}
    void showMainWindowAtLaunch() override {
        if (window_) window_->show();
    }
    void bringAppToTop() override {
        if (window_) {
            window_->show();
            window_->raise();
            window_->activateWindow();
        }
    }
    void quit() override { QCoreApplication::quit(); }

private:
    QWidget*& window_;
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: tamsel-skylet [-install] [--version] [--help]\n"
                        "Connects to Tamsel hotspots and free Wi-Fi networks.\n"
                        "  -install   finish installing an update, then start\n"
                        "  --version  print the version and exit\n"
                        "  --help     print this text and exit\n");
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tamsel Skylet"));
    QApplication::setOrganizationName(QStringLiteral("Tamsel"));
    // Numbers in files and on the wire are written with ".", whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    SkyletApp::Localized::installTranslations();

    auto& settings = SkyletApp::Settings::shared();
    auto& machine = SkyletApp::StateMachine::shared();
    auto& bridge = TamselAppLayer::TamselApplicationLayer::shared();
    QWidget* window = nullptr;
    StartupHooks hooks(window);
    SkyletApp::AppDelegate delegate(machine, bridge, settings, &hooks);
    auto* stateWindow = new SkyletApp::StateMachineWindowController(machine, settings);
    stateWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    window = stateWindow;
    // The engine stops before any widget goes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&bridge] { bridge.stop(); });
    delegate.applicationDidFinishLaunching(QApplication::arguments(), [&] {
        bridge.setDelegate(&delegate);
        bridge.startInit();
        bridge.registerCaptiveNetworks();
    });
    int const result = QApplication::exec();
    delete stateWindow;
    return result;
}

// Every box the application shows (the About box, the directory update's progress window and its
// result alert, the credentials dialog, the settings screen's question, the software updater's
// alert) leaves the tray in reach: on a real X display with a tray panel, a right click on the
// tray icon opens its menu while the box is up, and its Quit ends the application's loop with the
// box closed. Each box runs in a child process of this program with its own display, so that a
// box left up by a fault does not spoil the next. Screenshots show each box with the tray menu open.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <thread>

#include "child_test_run.h"
#include "controller/app_events.h"
#include "controller/localized.h"
#include "screenshots.h"
#include "shown_app.h"
#include "software_updater_front.h"
#include "tray_clicks.h"
#include "ui/main_container_view_controller.h"
#include "ui/state_settings_view_controller.h"
#include "ui/system_menu_controller.h"

using namespace SkyletApp;
using namespace SkyletAppTest;

namespace {

// Longer than any wait of a box's opening on a loaded machine, far shorter than the loop's limit.
constexpr int kMenuWaitMs = 5000;
constexpr int kLoopLimitMs = 60000;
constexpr char kBoxVariable[] = "SKYLET_TEST_BOX";

struct Box {
    char const* name;
    // Opens the box (from the application's loop; it may not return until the box closes).
    std::function<void()> open;
    // The box once it is up, else null.
    std::function<QWidget*()> up;
};

class TrayBesideBoxes : public ShownAppTest {
protected:
    Ui::SystemMenuController* Tray() { return delegate->systemMenuController(); }

    Ui::State_Settings_ViewController* SettingsScreen() {
        Post(Events::kAccount);
        if (!QTest::qWaitFor([&] { return delegate->mainContainerViewController()->currentIndex() == 9; }, 10000)) {
            return nullptr;
        }
        return qobject_cast<Ui::State_Settings_ViewController*>(
            delegate->mainContainerViewController()->getControllerFromIdx(9));
    }

    // The engine's update result, from a thread of its own as the engine's updater thread sends it.
    void DeliverUpdateFailure() {
        EngineBridgeUpdateDelegate* target = nullptr;
        bridge.Set([&](RecordingBridge& b) { target = b.updateDelegate; });
        if (target == nullptr) return;
        std::thread([this, target] { target->tamselApplicationLayerUpdateFailure(bridge); }).join();
    }
};

// The modal box up now, when it is a window of the kind `className` names.
QWidget* ModalOf(char const* className) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() && modal->inherits(className) ? modal : nullptr;
}

QWidget* ModalNamed(QString const& name) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() && modal->objectName() == name ? modal : nullptr;
}

}  // namespace

TEST(TrayBesideBoxesAll, EveryBoxLeavesTheTrayMenuAndItsQuitInReach) {
    for (char const* box : {"about box", "update progress window", "update result alert", "credentials dialog",
                            "reset question", "software update alert"}) {
        SCOPED_TRACE(box);
        QByteArray const before = qgetenv(kBoxVariable);
        qputenv(kBoxVariable, box);
        AppTest::RunTestInAChild(QStringLiteral("TrayBesideBoxes.DISABLED_TheBoxNamedLeavesTheTrayInReach"), 180000);
        qputenv(kBoxVariable, before);
    }
}

// Run by the test above for the box SKYLET_TEST_BOX names.
TEST_F(TrayBesideBoxes, DISABLED_TheBoxNamedLeavesTheTrayInReach) {
    QString const only = QString::fromLocal8Bit(qgetenv(kBoxVariable));
    ASSERT_FALSE(only.isEmpty());
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "no tray panel on the test's display";
    Ui::State_Settings_ViewController* settingsScreen = nullptr;
    bool resultAsked = false;
    std::vector<Box> const boxes = {
        {"about box", [this] { Post(Events::kAbout); }, [] { return ModalNamed(QStringLiteral("AboutBoxWindowController")); }},
        {"update progress window", [this] { Post(Events::kUpdateConfigurationFile); },
         [] {
             QWidget* modal = ModalOf("QDialog");
             return modal != nullptr && modal->windowTitle() == Localized::string(QStringLiteral("UPDATE_PROGRESS_TITLE"))
                        ? modal
                        : nullptr;
         }},
        // The result comes while the progress window is up; the alert takes its place.
        {"update result alert",
         [this, &resultAsked] {
             resultAsked = false;
             Post(Events::kUpdateConfigurationFile);
         },
         [this, &resultAsked]() -> QWidget* {
             if (!resultAsked && ModalOf("QDialog") != nullptr && ModalOf("QMessageBox") == nullptr) {
                 resultAsked = true;
                 DeliverUpdateFailure();
                 return nullptr;
             }
             return ModalOf("QMessageBox");
         }},
        {"credentials dialog", [&settingsScreen] { settingsScreen->clickEditUsername(); },
         [] { return ModalNamed(QStringLiteral("theWindow")); }},
        {"reset question", [&settingsScreen] { settingsScreen->clickResetHotspots(); },
         [] { return ModalNamed(QStringLiteral("resetAlert")); }},
        {"software update alert",
         [] {
             MessageBoxAlerts().inform(Localized::string(QStringLiteral("SOFTWARE_UPDATE_NONE_TITLE")),
                                       Localized::string(QStringLiteral("SOFTWARE_UPDATE_NONE_MESSAGE")));
         },
         [] { return ModalNamed(QStringLiteral("softwareUpdateAlert")); }},
    };
    bool found = false;
    for (Box const& box : boxes) {
        if (only != QString::fromLatin1(box.name)) continue;
        found = true;
        SCOPED_TRACE(box.name);
        ASSERT_NO_FATAL_FAILURE(ShowApp(NetworkStatus::TamselAvailable));
        settingsScreen = SettingsScreen();
        ASSERT_NE(settingsScreen, nullptr);
        delegate->setTerminate([] { QCoreApplication::quit(); });
        QElapsedTimer clock;
        clock.start();
        QPointer<QWidget> shown;
        qint64 opened = -1, menu = -1, quit = -1;
        QTimer::singleShot(0, box.open);
        int const code = RunTheApplication(
            [&] {
                if (opened < 0) {
                    QWidget* up = box.up();
                    if (up == nullptr) return;
                    shown = up;
                    opened = clock.elapsed();
                }
                if (menu < 0 && Tray()->menu()->isVisible()) {
                    menu = clock.elapsed();
                    QTest::qWait(200);  // painted
                    SaveScreenshot(Screen(), QStringLiteral("tray-menu-beside-%1").arg(QString::fromLatin1(box.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
                }
                if (quit < 0 && QuitFromTheTray(Tray())) quit = clock.elapsed();
                // A tray that never opens is given up, so the test can end; the box is closed
                // here, so the next box starts on a clean screen.
                if (quit < 0 && clock.elapsed() - opened > kMenuWaitMs) {
                    quit = -2;
                    if (shown) shown->close();
                    QCoreApplication::quit();
                }
            },
            kLoopLimitMs);
        EXPECT_EQ(code, 0) << "the application's loop did not end";
        ASSERT_GE(opened, 0) << "the box never came up";
        EXPECT_GE(menu, 0) << "the tray menu did not open within " << kMenuWaitMs << " ms of the box";
        EXPECT_GE(quit, 0) << "Quit was not reached through the tray";
        // The quit closed the box.
        EXPECT_TRUE(shown.isNull() || !shown->isVisible()) << "the box is still up after Quit";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        delegate->shutdown();
    }
    EXPECT_TRUE(found) << "no box named " << only.toStdString();
}

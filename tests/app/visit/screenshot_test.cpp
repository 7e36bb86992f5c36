// The windows on a real X display (Xvfb with a tray panel): each is shown, grabbed and saved as
// PNG (to TAMSEL_SCREENSHOT_DIR when set, else the build tree), and the pictures are checked for
// the parts a broken window would lose: many colours, the red top bar, the grey strip with dark
// text, the tray icon.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "shell/app_delegate.h"
#include "ui/about_box.h"
#include "ui/app_bar_view_controller.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/main_container_view_controller.h"
#include "ui/mini_gui_window_controller.h"
#include "ui/skylet_window.h"
#include "ui/state_settings_view_controller.h"
#include "ui/state_view_base.h"
#include "progress_window_controller.h"
#include "ui/system_menu_controller.h"
#include "framing_window_manager.h"
#include "modal_watch.h"
#include "screenshots.h"
#include "shown_app.h"

using namespace SkyletApp;
using namespace SkyletAppTest;

namespace {

bool Near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixels of the tray panel (120 x 24 at the screen's top right) dark enough to be the
// icon's grey rather than the panel's own.
int TrayPanelIconPixels(QImage const& screen) {
    QRect const panel(screen.width() - 120, 0, 120, 24);
    int pixels = 0;
    for (int y = panel.top(); y <= panel.bottom(); ++y) {
        for (int x = panel.left(); x <= panel.right(); ++x) {
            if (screen.pixelColor(x, y).lightness() < 180) ++pixels;
        }
    }
    return pixels;
}

class AppScreenshot : public ShownAppTest {
protected:
    void Start(NetworkStatus status) {
        ASSERT_NO_FATAL_FAILURE(ShowApp(status));
        QTest::qWait(300);
    }
};

}  // namespace

TEST_F(AppScreenshot, MainWindowWithTopBarStripAndTray) {
    Start(NetworkStatus::TamselAvailable);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Ui::SkyletWindow* window = delegate->window();
    EXPECT_NE(window->winId(), 0u);  // a real native window
    QImage const shot = window->grab().toImage();
    SaveScreenshot(shot, QStringLiteral("main-window"));

    EXPECT_GT(CountColours(shot), 40);
    // The top band is the bar's red, beside its buttons.
    EXPECT_TRUE(Near(shot.pixelColor(shot.width() / 2, 3), Ui::TopBarRed())) << shot.pixelColor(shot.width() / 2, 3).name().toStdString();
    // The strip's grey, right of its text.
    int const stripY = Ui::AppBarViewController::kHeight + Ui::StateViewBase::kHeight + Ui::AppStatusBarViewController::kHeight / 2;
    EXPECT_TRUE(Near(shot.pixelColor(shot.width() - 20, stripY), Ui::StripGrey()))
        << shot.pixelColor(shot.width() - 20, stripY).name().toStdString();
    // The status label draws dark text.
    QLabel* label = delegate->statusBarViewController()->connectStatusLabel();
    QRect const labelRect(label->mapTo(window, QPoint(0, 0)), label->size());
    int dark = 0;
    for (int y = labelRect.top(); y <= labelRect.bottom(); ++y) {
        for (int x = labelRect.left(); x <= labelRect.right(); ++x) {
            if (shot.pixelColor(x, y).lightness() < 170) ++dark;
        }
    }
    EXPECT_GT(dark, 20);
    // The tray is there and shows the icon.
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(delegate->systemMenuController()->statusItem()->isVisible());
    EXPECT_FALSE(delegate->systemMenuController()->statusItem()->icon().isNull());
    // The screen grab holds the window, and the tray panel (top right) the icon's grey. The panel
    // embeds the icon's window and the icon paints into it on their own time, after the main
    // window is up, in parts: the screen is grabbed until the icon shows and two grabs agree
    // (bounded).
    QImage screen;
    int iconPixels = 0;
    bool const settled = QTest::qWaitFor(
        [&] {
            screen = window->screen()->grabWindow(0).toImage();
            int const before = std::exchange(iconPixels, TrayPanelIconPixels(screen));
            return iconPixels > 10 && iconPixels == before;
        },
        20000);
    EXPECT_TRUE(settled) << "no settled tray icon within 20 s; icon pixels in the last grab: " << iconPixels;
    SaveScreenshot(screen, QStringLiteral("screen"));
    EXPECT_GT(CountColours(screen), 40);
    EXPECT_GT(iconPixels, 10);
}

TEST_F(AppScreenshot, OnlineWithTheMenuOpen) {
    Ui::Timings().menuAutoCloseMs = 10000;
    Ui::Timings().menuSlideMs = 200;  // the real slide
    Start(NetworkStatus::TamselOnline);
    machine.post(QString::fromLatin1(Events::kAppMenuPressed));
    QTest::qWait(600);
    QImage const shot = delegate->window()->grab().toImage();
    SaveScreenshot(shot, QStringLiteral("main-window-online-menu"));
    EXPECT_EQ(delegate->mainContainerViewController()->currentIndex(), 3);
    // The menu's black strip at the left of the screen area.
    EXPECT_TRUE(Near(shot.pixelColor(5, Ui::AppBarViewController::kHeight + 300), Qt::black));
}

TEST_F(AppScreenshot, MiniWindowAndAboutBox) {
    Start(NetworkStatus::TamselAvailable);
    delegate->window()->hide();
    machine.post(QString::fromLatin1(Events::kNsTamselAvailable));
    Ui::MiniGuiWindow* mini = delegate->miniGuiController()->miniGuiWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(mini, 10000));
    QTest::qWait(Ui::Timings().miniFadeMs + 300);
    QImage const miniShot = mini->grab().toImage();
    SaveScreenshot(miniShot, QStringLiteral("mini-window"));
    EXPECT_GT(CountColours(miniShot), 20);

    QImage aboutShot;
    ModalWatch watch([&](QWidget* about) {
        aboutShot = about->grab().toImage();
        about->close();
    });
    machine.post(QString::fromLatin1(Events::kAbout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !aboutShot.isNull(); }, 5000));
    SaveScreenshot(aboutShot, QStringLiteral("about-box"));
    EXPECT_GT(CountColours(aboutShot), 20);
}

// The settings screen's directory button on a real window: the progress window comes up over the
// main window while the engine updates, and the engine's result ends it with the result alert.
TEST_F(AppScreenshot, DirectoryUpdateFromTheSettingsScreen) {
    Start(NetworkStatus::TamselAvailable);
    QStringList alerts;
    delegate->setAlertPresenter([&](QString const&, QString const& message) { alerts << message; });
    bridge.Set([](RecordingBridge& b) { b.support.directoryVersion = QStringLiteral("2026.12.13"); });
    machine.post(QString::fromLatin1(Events::kAccount));
    Ui::MainContainerViewController* container = delegate->mainContainerViewController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->currentIndex() == 9; }, 5000));
    auto* screen = qobject_cast<Ui::State_Settings_ViewController*>(container->getControllerFromIdx(9));
    ASSERT_NE(screen, nullptr);
    QTest::qWait(200);
    SaveScreenshot(delegate->window()->grab().toImage(), QStringLiteral("main-window-settings"));

    QImage progressShot;
    QString progressTitle;
    bool waitedForEngine = false;
    ModalWatch watch([&](QWidget* progress) {
        progressTitle = progress->windowTitle();
        progressShot = progress->grab().toImage();
        waitedForEngine = delegate->isUpdateRunning() && bridge.updateDelegate != nullptr;
        if (bridge.updateDelegate != nullptr) bridge.updateDelegate->tamselApplicationLayerUpdateSuccess(bridge);
    });
    QTest::mouseClick(screen->updateHotspotsBtn(), Qt::LeftButton);  // the progress window runs after the click
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !progressShot.isNull() && !delegate->isUpdateRunning() && !QApplication::activeModalWidget(); },
        10000));

    ASSERT_FALSE(progressShot.isNull()) << "no progress window";
    SaveScreenshot(progressShot, QStringLiteral("directory-update-progress"));
    EXPECT_GT(CountColours(progressShot), 20);
    EXPECT_EQ(progressTitle, Localized::string(QStringLiteral("UPDATE_PROGRESS_TITLE")));
    EXPECT_TRUE(waitedForEngine);
    EXPECT_EQ(alerts, QStringList{Localized::string(QStringLiteral("UPDATE_RESULT_SUCCESS"))});
    EXPECT_FALSE(delegate->isUpdateRunning());
    EXPECT_EQ(bridge.Calls().count(QStringLiteral("startUpdateWithDelegate")), 1);
    // The screen read the new directory version once the update ended.
    EXPECT_EQ(screen->directoryVersion()->text(), QStringLiteral("2026.12.13"));
}

// Under a window manager that draws frames, the main window's stored place is the same corner
// that a start gives back: starts with a stored place leave the window, and the stored place,
// where they were.
TEST_F(AppScreenshot, MainWindowKeepsItsPlaceAcrossStartsUnderAFramingWindowManager) {
    FramingWindowManager wm;
    ASSERT_TRUE(wm.Start()) << wm.error();
    QRectF const stored(200, 150, Ui::StateViewBase::kWidth, 600);
    settings.setRect(stored, QStringLiteral("MainWindowRect"));
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        Start(NetworkStatus::TamselAvailable);
        Ui::SkyletWindow* window = delegate->window();
        // The frame is drawn around the content: its corner lies above and left of the content's.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().size() != window->geometry().size(); }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().topLeft() == stored.topLeft().toPoint(); }, 5000))
            << window->frameGeometry().x() << "," << window->frameGeometry().y();
        EXPECT_LT(window->geometry().y(), 150 + 60);
        EXPECT_GT(window->geometry().y(), 150);
        QTest::qWait(300);  // any late move the manager makes is stored by now
        EXPECT_EQ(settings.rectForKey(QStringLiteral("MainWindowRect")).topLeft(), stored.topLeft());
        if (start == 1) SaveScreenshot(window->screen()->grabWindow(0).toImage(), QStringLiteral("screen-framed-main-window"));
        delegate.reset();
    }
}

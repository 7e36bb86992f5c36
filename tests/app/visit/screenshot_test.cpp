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

#include "controller/app_events.h"
#include "shell/app_delegate.h"
#include "ui/about_box.h"
#include "ui/app_bar_view_controller.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/main_container_view_controller.h"
#include "ui/mini_gui_window_controller.h"
#include "ui/skylet_window.h"
#include "ui/state_view_base.h"
#include "ui/system_menu_controller.h"
#include "screenshots.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletAppTest;

namespace {

bool Near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class AppScreenshot : public UiTest {
protected:
    void Start(NetworkStatus status) {
        bridge.Set([status](RecordingBridge& b) { b.status = status; });
        engine.startInit = [this] {
            delegate->tamselApplicationLayerInitSuccess(bridge);
            return 0;
        };
        delegate = std::make_unique<AppDelegate>(machine, bridge, engine, settings, hooks);
        delegate->setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
        delegate->setTerminate([] {});
        delegate->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window(), 10000));
        QTest::qWait(300);
    }
    ~AppScreenshot() override { delegate.reset(); }

    EngineControl engine;
    RecordingUpdateHooks hooks;
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace

TEST_F(AppScreenshot, MainWindowWithTopBarStripAndTray) {
    Start(NetworkStatus::TamselAvailable);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Ui::SkyletWindow* window = delegate->window();
    EXPECT_NE(window->winId(), 0u);  // a real native window
    QImage const shot = window->grab().toImage();
    SaveScreenshot(shot, QStringLiteral("main-window"));
    QImage const screen = window->screen()->grabWindow(0).toImage();
    SaveScreenshot(screen, QStringLiteral("screen"));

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
    // The screen grab holds the window, and the tray panel (top right) the icon's grey.
    EXPECT_GT(CountColours(screen), 40);
    QRect const panel(screen.width() - 120, 0, 120, 24);
    int iconPixels = 0;
    for (int y = panel.top(); y <= panel.bottom(); ++y) {
        for (int x = panel.left(); x <= panel.right(); ++x) {
            if (screen.pixelColor(x, y).lightness() < 180) ++iconPixels;
        }
    }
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
    QTimer::singleShot(400, [&] {
        QWidget* about = QApplication::activeModalWidget();
        if (about == nullptr) return;
        aboutShot = about->grab().toImage();
        about->close();
    });
    machine.post(QString::fromLatin1(Events::kAbout));
    ASSERT_FALSE(aboutShot.isNull());
    SaveScreenshot(aboutShot, QStringLiteral("about-box"));
    EXPECT_GT(CountColours(aboutShot), 20);
}

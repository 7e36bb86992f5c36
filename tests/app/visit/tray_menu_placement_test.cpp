// The tray menu on a real X display with a window manager: wherever the tray panel sits (each
// corner of the screen), a click on the icon opens the whole menu inside the screen, its status
// line whole. Each placement runs in a child process of this program with its own display, since
// the display (and its panel) is made before the application. Screenshots show each menu open.

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include <memory>

#include "child_test_run.h"
#include "controller/app_events.h"
#include "controller/localized.h"
#include "framing_window_manager.h"
#include "screenshots.h"
#include "shown_app.h"
#include "ui/system_menu_controller.h"

using namespace SkyletApp;
using namespace SkyletAppTest;

namespace {

constexpr char kPlaceVariable[] = "SKYLET_TEST_TRAY_PLACE";

class TrayMenuPlaced : public ShownAppTest {
protected:
    Ui::SystemMenuController* Tray() { return delegate->systemMenuController(); }

    // The tray icon's own window (Qt's, embedded in the panel).
    QWidget* IconWidget() {
        QRect const icon = Tray()->statusItem()->geometry();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QSystemTrayIconSys") || (w->isVisible() && QRect(w->mapToGlobal(QPoint(0, 0)), w->size()) == icon)) {
                return w;
            }
        }
        return nullptr;
    }
};

}  // namespace

TEST(TrayMenu, OpensWholeInsideTheScreenWhereverTheTraySits) {
    for (char const* place : {"bottom right", "top right", "bottom left", "top left"}) {
        SCOPED_TRACE(place);
        QByteArray const before = qgetenv(kPlaceVariable);
        qputenv(kPlaceVariable, place);
        AppTest::RunTestInAChild(QStringLiteral("TrayMenuPlaced.DISABLED_OpensWholeInsideTheScreen"), 180000);
        qputenv(kPlaceVariable, before);
    }
}

// Run by the test above, on a display whose panel sits where SKYLET_TEST_TRAY_PLACE says.
TEST_F(TrayMenuPlaced, DISABLED_OpensWholeInsideTheScreen) {
    QString const place = QString::fromLocal8Bit(qgetenv(kPlaceVariable));
    ASSERT_FALSE(place.isEmpty());
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    FramingWindowManager wm;
    ASSERT_TRUE(wm.Start()) << wm.error();
    ASSERT_NO_FATAL_FAILURE(ShowApp(NetworkStatus::TamselAvailable));
    Post(Events::kNsTamselAvailable);
    QString const status = Localized::string(QStringLiteral("SYS_MENU_STATUS_TAMSEL_AVAILABLE"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tray()->menuStatus()->text() == status; }, 10000));

    // The icon sits in the panel: near the corner the panel was put in.
    QRect const screen = QGuiApplication::primaryScreen()->geometry();
    QPoint const corner(place.endsWith(QLatin1String("right")) ? screen.right() : screen.left(),
                        place.startsWith(QLatin1String("bottom")) ? screen.bottom() : screen.top());
    QWidget* icon = nullptr;
    QRect iconRect;
    bool const docked = QTest::qWaitFor(
        [&] {
            icon = IconWidget();
            iconRect = Tray()->statusItem()->geometry();
            return icon != nullptr && (iconRect.center() - corner).manhattanLength() < 200;
        },
        20000);
    ASSERT_TRUE(docked) << "icon at " << iconRect.x() << "," << iconRect.y() << " " << iconRect.width() << "x"
                        << iconRect.height() << (icon ? "" : ", no icon window");

    QMenu* menu = Tray()->menu();
    QString const online = Localized::string(QStringLiteral("SYS_MENU_STATUS_ONLINE"));
    for (Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
        SCOPED_TRACE(button == Qt::RightButton ? "right click" : "left click");
        // Opened on a short status line, which the next status (a longer line, the connect item
        // and a separator shown) replaces while the menu is open: the grown menu still lies
        // inside the screen.
        bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::Online; });  // no log-out item
        Post(Events::kNsOnline);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Tray()->menuStatus()->text() == online; }, 10000));
        QPoint const local(icon->width() / 2, icon->height() / 2);
        // A left click opens the menu where the pointer is, a right click where the click was.
        QCursor::setPos(button == Qt::LeftButton ? icon->mapToGlobal(local) : screen.center());
        QTest::mouseClick(icon, button, {}, local);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000)) << "no menu";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu, 5000));
        QRect const opened = menu->geometry();
        EXPECT_TRUE(screen.contains(opened)) << "menu opened at " << opened.x() << "," << opened.y() << " "
                                             << opened.width() << "x" << opened.height();
        bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::TamselAvailable; });
        Post(Events::kNsTamselAvailable);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Tray()->menuStatus()->text() == status; }, 10000));
        // The open menu has its new size and place once the window system has resized and moved
        // it, which a busy machine may take a while to do; the checks below say what it missed.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QRect const now = menu->geometry();
                return now.width() >= menu->sizeHint().width() && now.height() >= menu->sizeHint().height() &&
                       screen.contains(now);
            },
            10000))
            << "the open menu did not take its new size and place on the screen";

        ASSERT_TRUE(menu->isVisible()) << "the menu closed";
        QRect const shown = menu->geometry();
        EXPECT_GT(shown.width(), opened.width());
        EXPECT_GT(shown.height(), opened.height());
        EXPECT_TRUE(screen.contains(shown)) << "menu at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                            << shown.height() << " on a " << screen.width() << "x" << screen.height()
                                            << " screen, icon at " << iconRect.x() << "," << iconRect.y();
        EXPECT_GE(shown.width(), menu->sizeHint().width());
        EXPECT_GE(shown.height(), menu->sizeHint().height());
        // The status line, first, is laid out whole within the menu.
        QRect const line = menu->actionGeometry(Tray()->menuStatus());
        EXPECT_TRUE(menu->rect().contains(line));
        EXPECT_GT(line.width(), menu->fontMetrics().horizontalAdvance(status));
        // The menu opened towards the inside of the screen stays beside the icon it opened at.
        EXPECT_LT((shown.center() - iconRect.center()).manhattanLength(), shown.width() + shown.height());
        QImage const shot = menu->screen()->grabWindow(0).toImage();
        SaveScreenshot(shot, QStringLiteral("tray-menu-%1-%2")
                                 .arg(QString(place).replace(QLatin1Char(' '), QLatin1Char('-')))
                                 .arg(button == Qt::RightButton ? QStringLiteral("right") : QStringLiteral("left")));
        menu->hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
    }
}

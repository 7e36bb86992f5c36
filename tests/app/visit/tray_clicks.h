#pragma once
// The user's clicks on the tray on a real X display: through the window system, so that a window
// a modal window blocks does not get them, and the application's own loop run as the program
// runs it.

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>

#include <functional>

#include "ui/system_menu_controller.h"

namespace SkyletAppTest {

// Clicks `widget` at `pos` through the window system, as a user's click arrives: a window that a
// modal window blocks does not get it.
inline void ClickThroughTheWindowSystem(QWidget* widget, Qt::MouseButton button, QPoint pos) {
    QWindow* window = widget->window()->windowHandle();
    if (window == nullptr) return;
    QTest::mouseClick(window, button, Qt::NoModifier, widget->mapTo(widget->window(), pos));
}

// The tray icon's own window in the panel (the X tray's embedded icon), when shown.
inline QWidget* TrayIconWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible()) return w;
    }
    return nullptr;
}

// The user's way out: the tray icon's menu opened by a right click, then its Quit item clicked.
// Called again and again from the application's loop; true once Quit was clicked.
inline bool QuitFromTheTray(SkyletApp::Ui::SystemMenuController* tray) {
    QMenu* menu = tray->menu();
    if (!menu->isVisible()) {
        if (QWidget* icon = TrayIconWindow()) ClickThroughTheWindowSystem(icon, Qt::RightButton, icon->rect().center());
        return false;
    }
    ClickThroughTheWindowSystem(menu, Qt::LeftButton, menu->actionGeometry(tray->menuQuit()).center());
    return true;
}

// Runs the application's own loop, as the program does, calling `step` every 50 ms, until the
// application quits (0) or `limitMs` passed (2).
inline int RunTheApplication(std::function<void()> step, int limitMs) {
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, step);
    tick.start(50);
    // Its own timer, gone with this run: a later run in the same process is not cut short.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    limit.start(limitMs);
    return QApplication::exec();
}

// The whole screen: the windows, the tray panel and any menu open over them.
inline QImage Screen() { return QApplication::primaryScreen()->grabWindow(0).toImage(); }

}  // namespace SkyletAppTest

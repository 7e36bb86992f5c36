/*
 * Builds a window of fixed size, stacks three parts in it and stores its moves and closes in the
 * settings. The constructor makes the central widget that setParts fills later.
 * setExitingApp(true) has to come before the closing that belongs to quitting, or that close is
 * stored as the user's own.
 */
#include "ui/skylet_window.h"

#include <QCloseEvent>
#include <QMoveEvent>

#include "ui/app_bar_view_controller.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

SkyletWindow::SkyletWindow(Settings& settings, QWidget* parent) : QMainWindow(parent), settings_(settings) {
    setObjectName(QStringLiteral("SkyletWindow"));
    setWindowTitle(QStringLiteral("Tamsel Skylet"));
    setWindowIcon(QIcon(QStringLiteral(":/images/AppIcon.png")));
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("mainWindowView"));
    // A child widget fills its background with the palette's window colour only when this is on.
    content->setAutoFillBackground(true);
    QPalette p = content->palette();
    p.setColor(QPalette::Window, QColor(246, 246, 246));
    content->setPalette(p);
    setCentralWidget(content);
    // The same three heights place the parts in setParts, so a new band has to be added in both
    // places.
    int const height = AppBarViewController::kHeight + StateViewBase::kHeight + AppStatusBarViewController::kHeight;
    setFixedSize(StateViewBase::kWidth, height);
}

// setParent hides a widget, so parts placed while the window is already showing stay invisible
// until they are shown.
void SkyletWindow::setParts(QWidget* topBar, QWidget* container, QWidget* statusStrip) {
    QWidget* content = centralWidget();
    topBar->setParent(content);
    topBar->setGeometry(0, 0, StateViewBase::kWidth, AppBarViewController::kHeight);
    container->setParent(content);
    container->setGeometry(0, AppBarViewController::kHeight, StateViewBase::kWidth, StateViewBase::kHeight);
    statusStrip->setParent(content);
    statusStrip->setGeometry(0, AppBarViewController::kHeight + StateViewBase::kHeight, StateViewBase::kWidth,
                             AppStatusBarViewController::kHeight);
}

// Moves made while the window is hidden, such as placing it at start-up, are not stored.
void SkyletWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The outer frame, title bar included: the start-up gives the window back with move(), which
    // places that same corner, so the window stays where the user left it.
    if (isVisible()) settings_.setRect(QRectF(frameGeometry()), QStringLiteral("MainWindowRect"));
}

void SkyletWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (exitingApp_) return;
    // Stored before the callback runs, since the callback may quit the application.
    settings_.setBool(false, QStringLiteral("ShowMainGuiAtLaunch"));
    if (onUserClosed) onUserClosed();
}

}  // namespace SkyletApp::Ui

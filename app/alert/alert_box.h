#pragma once
// The application's alerts: modal message boxes with a title, wide enough that a window manager's
// title bar has room for the whole title beside its own buttons (a message box sizes itself by
// its message, and a short message left a long title cut). Every message box of the application
// goes through here: the window's screens, the tray's about box aside, and the software updater.
//
// Threads: GUI thread only.

#include <QMessageBox>
#include <QString>

class QWidget;

namespace SkyletApp::Ui {

// One alert's contents.
struct Alert {
    QString title;    // the window's title
    QString text;     // the first line; may be empty
    QString message;  // the explanation under it
    QMessageBox::Icon icon = QMessageBox::Information;
    QString acceptButton;  // empty: the standard OK
    QString rejectButton;  // empty: no second button
    // Return presses the reject button: for an accept that cannot be undone.
    bool rejectIsDefault = false;
    QString objectName = QStringLiteral("alertBox");
};

// The width, in pixels, that a frame's title bar needs for `title`: the text in a title bar's
// (bold, slightly larger) font plus the frame's icon and buttons.
int TitleBarWidth(QString const& title);

// Widens `box` to at least TitleBarWidth of its window title.
void FitTitle(QMessageBox& box);

// Shows `alert` over `parent` and returns when the user has closed it: true when its accept
// button closed it (Escape and the close box count as the reject button, or as OK when there is
// only one button). The box is modal to `parent`'s window alone (null: to no window), never to the
// whole application: the tray icon's menu, and its Quit, stay in reach while it is up.
bool RunAlert(Alert const& alert, QWidget* parent = nullptr);

// An information alert: `title`, `message` and OK.
void RunAlert(QString const& title, QString const& message, QWidget* parent = nullptr);

}  // namespace SkyletApp::Ui

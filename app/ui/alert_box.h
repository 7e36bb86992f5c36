#pragma once
// The application's information alert: a modal message box with a title, a message and OK,
// wide enough that a window manager's title bar has room for the whole title beside its own
// buttons (a message box sizes itself by its message, and a short message left a long title cut).
//
// Threads: GUI thread only.

#include <QString>

class QMessageBox;
class QWidget;

namespace SkyletApp::Ui {

// The width, in pixels, that a frame's title bar needs for `title`: the text in a title bar's
// (bold, slightly larger) font plus the frame's icon and buttons.
int TitleBarWidth(QString const& title);

// Widens `box` to at least TitleBarWidth of its window title.
void FitTitle(QMessageBox& box);

// Shows the alert and returns when the user has closed it.
void RunAlert(QString const& title, QString const& message, QWidget* parent = nullptr);

}  // namespace SkyletApp::Ui

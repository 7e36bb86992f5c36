#pragma once
// The main window: the top bar, the screen container and the status strip, one above the other.
// Moving it stores its outer frame, title bar included ("MainWindowRect"), the rectangle whose
// corner move() places at the next start; closing it, unless the application is quitting,
// stores that the next start keeps it hidden ("ShowMainGuiAtLaunch" off).
//
// Threads: GUI thread only.

#include <QMainWindow>

#include <functional>

#include "controller/settings.h"

namespace SkyletApp::Ui {

class SkyletWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit SkyletWindow(Settings& settings, QWidget* parent = nullptr);

    bool exitingApp() const { return exitingApp_; }
    void setExitingApp(bool exiting) { exitingApp_ = exiting; }

    // Puts the three parts in place; the window takes them.
    void setParts(QWidget* topBar, QWidget* container, QWidget* statusStrip);

    // Called after a close that was not part of quitting (the application may quit then when it
    // has no tray).
    std::function<void()> onUserClosed;

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Settings& settings_;
    bool exitingApp_ = false;
};

}  // namespace SkyletApp::Ui

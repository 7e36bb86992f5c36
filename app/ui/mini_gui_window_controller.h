#pragma once
// The mini notification window's controller: when an operator hotspot comes into range while the
// main window is hidden it fades the mini window in with a message and a "get online" button, and
// fades it out by itself after a while; opening the main window or contacting support fades it
// out. Its frame is kept under "MiniGuiWindowRect".
//
// Threads: construct and use on the GUI thread; events arrive on any thread and their work moves
// to the GUI thread.

#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include "controller/settings.h"
#include "controller/state_machine.h"
#include "ui/mini_gui_window.h"
#include "ui/tamsel_button.h"

namespace SkyletApp::Ui {

class MiniGuiWindowController : public QObject {
    Q_OBJECT
public:
    MiniGuiWindowController(StateMachine& machine, Settings& settings);
    ~MiniGuiWindowController() override;

    // The main window, whose visibility decides whether the mini window shows itself.
    void setMainGuiWindow(QWidget* window) { mainGuiWindow_ = window; }

    MiniGuiWindow* miniGuiWindow() const { return window_.get(); }
    QLabel* labelMessage() const { return labelMessage_; }
    QLabel* labelMessage2() const { return labelMessage2_; }
    TamselButton* actionButton() const { return actionButton_; }
    QWidget* closeButton() const { return closeButton_; }
    bool isFadeOutPending() const { return fadeOutTimer_.isActive(); }
    int fadeOutRemainingMs() const { return fadeOutTimer_.remainingTime(); }

    // Places the window: the stored frame when it has a size, else the top right of the primary
    // screen's available area (stored).
    void initMiniGui();
    // Message with an optional action button (empty key: none); shows the window when allowed.
    void initMessage(QString const& messageKey, QString const& buttonKey);
    void initMessageOnly(QString const& messageKey);
    void fadeIn();
    void fadeOut();
    void onConnectNow();

private:
    void showIfAllowed();
    void storeFrame();
    void observe(char const* event, std::function<void()> onGui);

    StateMachine& machine_;
    Settings& settings_;
    std::vector<NotificationCenter::Token> tokens_;
    std::unique_ptr<MiniGuiWindow> window_;
    QPointer<QWidget> mainGuiWindow_;
    QLabel* labelMessage_ = nullptr;
    QLabel* labelMessage2_ = nullptr;
    TamselButton* actionButton_ = nullptr;
    QWidget* closeButton_ = nullptr;
    QTimer fadeOutTimer_;
    QPropertyAnimation* fade_ = nullptr;
};

}  // namespace SkyletApp::Ui

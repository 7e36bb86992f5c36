#pragma once
// The red top bar: the menu button (opens the slide-in menu), the status button and the search
// button. The status button's title follows the network events (online, connecting, Wi-Fi off,
// else not connected), so the bar never contradicts the screen below it.
//
// Threads: GUI thread only.

#include <QWidget>

#include <vector>

#include "controller/state_machine.h"
#include "ui/tamsel_button.h"

namespace SkyletApp::Ui {

class AppBarViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit AppBarViewController(StateMachine& machine, QWidget* parent = nullptr);
    ~AppBarViewController() override;

    TamselButton* btnMenu() const { return btnMenu_; }
    TamselButton* btnWifiStatus() const { return btnWifiStatus_; }
    TamselButton* btnSearch() const { return btnSearch_; }

    void pressMenuBtn();
    void pressSearch();
    static void setButton(TamselButton* button, QString const& title, QColor const& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    StateMachine& machine_;
    std::vector<NotificationCenter::Token> tokens_;
    TamselButton* btnMenu_;
    TamselButton* btnWifiStatus_;
    TamselButton* btnSearch_;
};

}  // namespace SkyletApp::Ui

#pragma once
// The red top bar: the menu button (opens the slide-in menu), the status button and the search
// button. It posts events and follows none.
//
// Threads: GUI thread only.

#include <QWidget>

#include "controller/state_machine.h"
#include "ui/tamsel_button.h"

namespace SkyletApp::Ui {

class AppBarViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit AppBarViewController(StateMachine& machine, QWidget* parent = nullptr);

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
    TamselButton* btnMenu_;
    TamselButton* btnWifiStatus_;
    TamselButton* btnSearch_;
};

}  // namespace SkyletApp::Ui

#pragma once
// The slide-in application menu: six buttons (home, settings, FAQ, search, secure me, log out)
// on a black strip. It titles the buttons, shows or hides the last two as the network events
// arrive, and stacks the visible ones from the top when the container opens the menu. The
// container owns the buttons' actions.
//
// Threads: construct and use on the GUI thread; the event observers run on any thread and move
// their work to the GUI thread.

#include <QWidget>

#include <vector>

#include "controller/engine_bridge.h"
#include "controller/state_machine.h"
#include "ui/tamsel_button.h"

namespace SkyletApp::Ui {

class MenuViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 150;
    static constexpr int kButtonHeight = 28;

    MenuViewController(StateMachine& machine, EngineBridge& bridge, QWidget* parent = nullptr);
    ~MenuViewController() override;

    TamselButton* btnWifi() const { return btnWifi_; }
    TamselButton* btnSettings() const { return btnSettings_; }
    TamselButton* btnFAQs() const { return btnFAQs_; }
    TamselButton* btnSearch() const { return btnSearch_; }
    TamselButton* btnSecureMe() const { return btnSecureMe_; }
    TamselButton* btnLogOut() const { return btnLogOut_; }
    std::vector<TamselButton*> const& buttonArray() const { return buttonArray_; }

    // Stacks the visible buttons from the top, 32 apart; hidden ones take no room.
    void refreshLayout();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TamselButton* addButton(char const* objectName, char const* textKey);
    void setLastTwo(bool secureMe, bool logOut);
    void observe(char const* event, std::function<void()> onGui);

    StateMachine& machine_;
    EngineBridge& bridge_;
    std::vector<NotificationCenter::Token> tokens_;
    std::vector<TamselButton*> buttonArray_;
    TamselButton* btnWifi_;
    TamselButton* btnSettings_;
    TamselButton* btnFAQs_;
    TamselButton* btnSearch_;
    TamselButton* btnSecureMe_;
    TamselButton* btnLogOut_;
};

}  // namespace SkyletApp::Ui

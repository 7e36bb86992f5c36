#pragma once
// The online screen: the network's name in the heading's description. It refreshes itself when
// the state machine reports the network online (the notice may come on any thread).
//
// Threads: GUI thread only; the online notice is handed to the GUI thread.

#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_Online_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_Online_ViewController(ScreenServices services);
    ~State_Online_ViewController() override;

    // A non-empty name fills the description; otherwise it is emptied and the heading stands alone.
    void refreshView() override;

    QLabel* fieldHeading1() const { return frame_.heading1; }
    QLabel* fieldHeading1Desc() const { return frame_.heading1Desc; }
    QLabel* fieldHeading2() const { return frame_.heading2; }
    QLabel* fieldActionText() const { return frame_.actionText; }

private:
    StatusFrame frame_;
    NotificationCenter::Token onlineToken_;
};

}  // namespace SkyletApp::Ui

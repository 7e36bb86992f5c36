#pragma once
// The two "network in range" screens: an operator hotspot (get online with the stored account,
// asking for it first when it is incomplete) and a free network (get online through its terms).
// Both show the network's name in the heading's description when one is known.
//
// Threads: GUI thread only.

#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class AvailableScreen : public ScreenBase {
    Q_OBJECT
public:
    // Keys of the screen's texts.
    struct Keys {
        char const* heading1;
        char const* heading1DescFmt;
        char const* heading2;
        char const* actionText;
        char const* button;
    };
    AvailableScreen(QString const& className, Keys keys, ScreenServices services);

    // A network name fills the description under the heading; with none the heading stands alone.
    void refreshView() override;
    virtual void pressGetOnlineNow() = 0;

    QLabel* fieldHeading1() const { return frame_.heading1; }
    QLabel* fieldHeading1Desc() const { return frame_.heading1Desc; }
    QLabel* fieldHeading2() const { return frame_.heading2; }
    QLabel* fieldActionText() const { return frame_.actionText; }
    TamselButton* btnGetOnline() const { return btnGetOnline_; }

private:
    Keys keys_;
    StatusFrame frame_;
    TamselButton* btnGetOnline_;
};

class State_TamselAvailable_ViewController : public AvailableScreen {
    Q_OBJECT
public:
    explicit State_TamselAvailable_ViewController(ScreenServices services);
    // Complete stored credentials connect at once; otherwise the credentials dialog asks first
    // and only a confirmed dialog connects.
    void pressGetOnlineNow() override;
};

class State_FreeAvailable_ViewController : public AvailableScreen {
    Q_OBJECT
public:
    explicit State_FreeAvailable_ViewController(ScreenServices services);
    void pressGetOnlineNow() override;
};

}  // namespace SkyletApp::Ui

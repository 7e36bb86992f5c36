#pragma once
// The screen shown while no Wi-Fi network is in range.
//
// Threads: GUI thread only.

#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_NoWifi_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_NoWifi_ViewController(ScreenServices services);

    QLabel* fieldHeading1() const { return frame_.heading1; }
    QLabel* fieldHeading1Desc() const { return frame_.heading1Desc; }
    QLabel* fieldHeading2() const { return frame_.heading2; }
    QLabel* fieldActionText() const { return frame_.actionText; }

private:
    StatusFrame frame_;
};

}  // namespace SkyletApp::Ui

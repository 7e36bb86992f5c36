#pragma once
// The screen shown while the Wi-Fi radio is off, with a button that asks to turn it on.
//
// Threads: GUI thread only.

#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_WifiOff_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_WifiOff_ViewController(ScreenServices services);
    void pressTurnWifiOn();

    QLabel* fieldHeading1() const { return fieldHeading1_; }
    QLabel* fieldHeading2() const { return fieldHeading2_; }
    TamselButton* btnTurnWifiOn() const { return btnTurnWifiOn_; }

private:
    QLabel* fieldHeading1_;
    QLabel* fieldHeading2_;
    QLabel* image_;
    TamselButton* btnTurnWifiOn_;
};

}  // namespace SkyletApp::Ui

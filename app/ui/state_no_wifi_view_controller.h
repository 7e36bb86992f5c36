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

    QLabel* fieldHeading1() const { return fieldHeading1_; }
    QLabel* fieldHeading1Desc() const { return fieldHeading1Desc_; }
    QLabel* fieldHeading2() const { return fieldHeading2_; }
    QLabel* fieldActionText() const { return fieldActionText_; }

private:
    QLabel* fieldHeading1_;
    QLabel* fieldHeading1Desc_;  // placed, never filled
    QLabel* fieldHeading2_;
    QLabel* fieldActionText_;    // set, never placed: hidden
    QLabel* image_;
};

}  // namespace SkyletApp::Ui

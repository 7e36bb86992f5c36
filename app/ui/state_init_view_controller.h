#pragma once
// The screen shown while the application starts: the application's name, a picture and a line
// saying it is starting. No refresh of its own.
//
// Threads: GUI thread only.

#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_Init_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_Init_ViewController(ScreenServices services);

    QLabel* fieldHeading1() const { return fieldHeading1_; }
    QLabel* fieldActionText() const { return fieldActionText_; }

private:
    QLabel* fieldHeading1_;
    QLabel* image_;
    QLabel* fieldActionText_;
};

}  // namespace SkyletApp::Ui

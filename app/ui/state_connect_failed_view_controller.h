#pragma once
// The screen shown after a connect attempt failed: what failed, on which network, and a button
// back to the network's own screen.
//
// Threads: GUI thread only.

#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_ConnectFailed_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_ConnectFailed_ViewController(ScreenServices services);

    // The failure's details are not shown: every refresh shows the same texts.
    void refreshViewWithInfo(QVariantMap const& userInfo) override;
    void displayFreeConnectScreen();
    void pressCancel();

    QLabel* fieldHeading1() const { return fieldHeading1_; }
    QLabel* fieldHeading1Desc() const { return fieldHeading1Desc_; }
    QLabel* fieldActionText() const { return fieldActionText_; }
    TamselButton* btnCancel() const { return btnCancel_; }

private:
    QLabel* fieldHeading1_;
    QLabel* fieldHeading1Desc_;
    QLabel* fieldActionText_;
    QLabel* image_;
    TamselButton* btnCancel_;
};

}  // namespace SkyletApp::Ui

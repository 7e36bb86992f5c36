#pragma once
// The end-user licence agreement shown before first use: the licence page, Agree (stored, then
// the application goes on) and Disagree.
//
// Threads: GUI thread only.

#include "ui/local_html_view.h"
#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_Eula_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_Eula_ViewController(ScreenServices services);

    void eulaAccepted();
    void eulaDeclined();

    LocalHtmlView* textViewEula() const { return textViewEula_; }
    QLabel* fieldTextHeading() const { return fieldTextHeading_; }
    TamselButton* btnAgree() const { return btnAgree_; }
    TamselButton* btnDisagree() const { return btnDisagree_; }

private:
    LocalHtmlView* textViewEula_;
    QLabel* fieldTextHeading_;
    TamselButton* btnAgree_;
    TamselButton* btnDisagree_;
};

}  // namespace SkyletApp::Ui

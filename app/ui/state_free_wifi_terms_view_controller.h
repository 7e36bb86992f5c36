#pragma once
// A free network's terms of use: the terms page, Accept and Decline, and two switches for later
// free logins (always accept the terms; connect automatically). The switches show what is
// stored and store each click at once; the engine's automatic connection then follows both.
// Links in the terms to the FAQ or the customer agreement open those pages in the viewer.
//
// Threads: GUI thread only.

#include <QCheckBox>
#include <QToolButton>

#include "ui/local_html_view.h"
#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_FreeWifiTerms_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_FreeWifiTerms_ViewController(ScreenServices services);

    // The network's name, the stored switches, Accept enabled; the auto-connect switch and its
    // help hidden while the server disables automatic free logins.
    void refreshView() override;

    void pressAccept();
    void pressDecline();
    void pressAlwaysAccept(bool on);
    void pressAutoConnect(bool on);
    void clickAutoConnectHelp();
    void clickFreeAcceptHelp();

    QLabel* textFieldHeader1() const { return textFieldHeader1_; }
    QLabel* textFieldDesc() const { return textFieldDesc_; }
    LocalHtmlView* webMessage() const { return webMessage_; }
    TamselButton* btnAccept() const { return btnAccept_; }
    TamselButton* btnDecline() const { return btnDecline_; }
    QCheckBox* freeAcceptBox() const { return freeAcceptBox_; }
    QCheckBox* autoConnectBox() const { return autoConnectBox_; }
    QToolButton* autoConnectHelpBtn() const { return autoConnectHelpBtn_; }
    QToolButton* freeAcceptHelpBtn() const { return freeAcceptHelpBtn_; }

private:
    void showStoredSwitches();

    QLabel* textFieldHeader1_;
    QLabel* textFieldDesc_;
    LocalHtmlView* webMessage_;
    TamselButton* btnAccept_;
    TamselButton* btnDecline_;
    QCheckBox* freeAcceptBox_;
    QCheckBox* autoConnectBox_;
    QToolButton* autoConnectHelpBtn_;
    QToolButton* freeAcceptHelpBtn_;
};

// A small round "?" button that opens a help page.
QToolButton* MakeHelpButton(QWidget* parent, char const* objectName);

}  // namespace SkyletApp::Ui

/*
 * Tells the user that connecting failed and offers one button, which posts a refresh event. One
 * method sets all the texts, and both the constructor and refreshViewWithInfo run it, so the
 * screen is complete before its first refresh.
 */
#include "ui/state_connect_failed_view_controller.h"

#include "controller/app_events.h"
#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_ConnectFailed_ViewController::State_ConnectFailed_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_ConnectFailed_ViewController"), new StateViewBase(), std::move(services)) {
    fieldHeading1_ = makeField("fieldHeading1");
    fieldHeading1Desc_ = makeField("fieldHeading1Desc");
    fieldActionText_ = makeField("fieldActionText");
    image_ = makeImage("image", "CenterIcon-NotSecure");
    btnCancel_ = makeButton("btnCancel", [this] { pressCancel(); });
    view()->initLayoutHeader1WithDesc(fieldHeading1_, fieldHeading1Desc_);
    layoutImage(image_);
    view()->initLayoutActionText(fieldActionText_);
    view()->initLayoutButton(btnCancel_);
    // This has to come last, as it writes through the field and button pointers set above. With no
    // network name it also replaces the two-line heading layout made earlier.
    displayFreeConnectScreen();
}

void State_ConnectFailed_ViewController::refreshViewWithInfo(QVariantMap const&) { displayFreeConnectScreen(); }

void State_ConnectFailed_ViewController::displayFreeConnectScreen() {
    fieldHeading1_->setText(Text("CONNECT_FAILED_HEADING1"));
    fieldActionText_->setText(Text("CONNECT_FAILED_ACTION_TEXT"));
    SetButtonTitle(btnCancel_, Text("CONNECT_FAILED_BUTTON1_TEXT"));
    // The name is read anew on each call, so it can change or vanish between refreshes.
    layoutHeadingWithName(fieldHeading1_, fieldHeading1Desc_, "CONNECT_FAILED_HEADING1_DESC_FMT", currentSsid());
}

void State_ConnectFailed_ViewController::pressCancel() { post(Events::kRefreshNetworkViewState); }

}  // namespace SkyletApp::Ui

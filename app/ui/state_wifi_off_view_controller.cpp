/*
 * Builds the Wi-Fi off screen from two headings, a picture and one button, whose press is passed
 * on as an event.
 */
#include "ui/state_wifi_off_view_controller.h"

#include "controller/app_events.h"
#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_WifiOff_ViewController::State_WifiOff_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_WifiOff_ViewController"), new StateViewBase(), std::move(services)) {
    fieldHeading1_ = makeField("fieldHeading1");
    fieldHeading2_ = makeField("fieldHeading2");
    image_ = makeImage("image", "CenterIcon-NotOnline");
    btnTurnWifiOn_ = makeButton("btnTurnWifiOn", [this] { pressTurnWifiOn(); });
    fieldHeading1_->setText(Text("WIFI_OFF_HEADING1"));
    fieldHeading2_->setText(Text("WIFI_OFF_HEADING2"));
    SetButtonTitle(btnTurnWifiOn_, Text("WIFI_OFF_BUTTON1_TEXT"));
    // The texts are set before the layout calls, because the heading layout shrinks a text that is
    // too wide for its field.
    view()->initLayoutHeader1Only(fieldHeading1_);
    view()->initLayoutHeader2(fieldHeading2_);
    layoutImage(image_);
    view()->initLayoutButton(btnTurnWifiOn_);
}

// Only asks for the change; the radio is not switched here.
void State_WifiOff_ViewController::pressTurnWifiOn() { post(Events::kTurnWifiOn); }

}  // namespace SkyletApp::Ui

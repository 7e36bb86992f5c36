#include "ui/state_no_wifi_view_controller.h"

#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_NoWifi_ViewController::State_NoWifi_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_NoWifi_ViewController"), new StateViewBase(), std::move(services)) {
    StatusFrame const frame = makeStatusFrame("CenterIcon-NotOnline", "NO_WIFI_HEADING1", "NO_WIFI_HEADING2");
    fieldHeading1_ = frame.heading1;
    fieldHeading1Desc_ = frame.heading1Desc;
    fieldHeading2_ = frame.heading2;
    fieldActionText_ = frame.actionText;
    image_ = frame.image;
    fieldActionText_->hide();
    fieldActionText_->setText(Text("NO_WIFI_ACTION_TEXT"));
}

}  // namespace SkyletApp::Ui

#include "ui/state_no_wifi_view_controller.h"

#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_NoWifi_ViewController::State_NoWifi_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_NoWifi_ViewController"), new StateViewBase(), std::move(services)) {
    fieldHeading1_ = makeField("fieldHeading1");
    fieldHeading1Desc_ = makeField("fieldHeading1Desc");
    fieldHeading2_ = makeField("fieldHeading2");
    fieldActionText_ = makeField("fieldActionText");
    fieldActionText_->hide();
    image_ = makeImage("image", "CenterIcon-NotOnline");
    fieldHeading1_->setText(Text("NO_WIFI_HEADING1"));
    fieldHeading2_->setText(Text("NO_WIFI_HEADING2"));
    fieldActionText_->setText(Text("NO_WIFI_ACTION_TEXT"));
    view()->initLayoutHeader1WithDesc(fieldHeading1_, fieldHeading1Desc_);
    view()->initLayoutHeader2(fieldHeading2_);
    layoutImage(image_);
}

}  // namespace SkyletApp::Ui

#include "ui/state_no_wifi_view_controller.h"

#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_NoWifi_ViewController::State_NoWifi_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_NoWifi_ViewController"), new StateViewBase(), std::move(services)) {
    frame_ = makeStatusFrame("CenterIcon-NotOnline", "NO_WIFI_HEADING1", "NO_WIFI_HEADING2");
    frame_.actionText->hide();
    frame_.actionText->setText(Text("NO_WIFI_ACTION_TEXT"));
}

}  // namespace SkyletApp::Ui

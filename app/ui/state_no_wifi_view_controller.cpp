#include "ui/state_no_wifi_view_controller.h"

#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_NoWifi_ViewController::State_NoWifi_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_NoWifi_ViewController"), new StateViewBase(), std::move(services)) {
    frame_ = makeStatusFrame("CenterIcon-NotOnline", "NO_WIFI_HEADING1", "NO_WIFI_HEADING2");
    frame_.actionText->hide();
    frame_.actionText->setText(Text("NO_WIFI_ACTION_TEXT"));
    // No network, no name: the description stays empty, so the heading stands alone.
    frame_.heading1Desc->hide();
    view()->initLayoutHeader1Only(frame_.heading1);
}

}  // namespace SkyletApp::Ui

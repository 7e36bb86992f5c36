/*
 * Shows the connected network's name under a fixed heading. The constructor subscribes to the
 * online notice and each notice runs refreshView, which reads the current name afresh instead of
 * taking it from the notice. The destructor gives the subscription back through the stored token.
 */
#include "ui/state_online_view_controller.h"

#include "controller/app_events.h"
#include "ui/gui_observer.h"
#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_Online_ViewController::State_Online_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_Online_ViewController"), new StateViewBase(), std::move(services)) {
    frame_ = makeStatusFrame("CenterIcon-Online", "CONNECTED_HEADING1", "CONNECTED_HEADING2");
    view()->initLayoutActionText(frame_.actionText);
    onlineToken_ = ObserveOnGui(*services_.machine, Events::kNsOnline, this, [this] { refreshView(); });
}

State_Online_ViewController::~State_Online_ViewController() { services_.machine->removeObserver(onlineToken_); }

void State_Online_ViewController::refreshView() {
    layoutHeadingWithName(frame_.heading1, frame_.heading1Desc, "CONNECTED_HEADING1_DESC_FMT", currentSsid());
}

}  // namespace SkyletApp::Ui

#include "ui/state_online_view_controller.h"

#include "controller/app_events.h"
#include "ui/gui_observer.h"
#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_Online_ViewController::State_Online_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_Online_ViewController"), new StateViewBase(), std::move(services)) {
    StatusFrame const frame = makeStatusFrame("CenterIcon-Online", "CONNECTED_HEADING1", "CONNECTED_HEADING2");
    fieldHeading1_ = frame.heading1;
    fieldHeading1Desc_ = frame.heading1Desc;
    fieldHeading2_ = frame.heading2;
    fieldActionText_ = frame.actionText;
    image_ = frame.image;
    view()->initLayoutActionText(fieldActionText_);
    onlineToken_ = ObserveOnGui(*services_.machine, Events::kNsOnline, this, [this] { refreshView(); });
}

State_Online_ViewController::~State_Online_ViewController() { services_.machine->removeObserver(onlineToken_); }

void State_Online_ViewController::refreshView() {
    QString const ssid = currentSsid();
    if (ssid.isEmpty()) {
        fieldHeading1Desc_->setText(QString());
        fieldHeading1Desc_->hide();
        view()->initLayoutHeader1Only(fieldHeading1_);
        return;
    }
    fieldHeading1Desc_->setText(FormatText("CONNECTED_HEADING1_DESC_FMT", ssid));
    view()->initLayoutHeader1WithDesc(fieldHeading1_, fieldHeading1Desc_);
    fieldHeading1Desc_->show();
}

}  // namespace SkyletApp::Ui

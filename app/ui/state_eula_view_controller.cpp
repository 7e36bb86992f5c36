/*
 * Shows the licence page with two buttons and turns each answer into an event. Agreeing also
 * writes to the settings, while declining stores nothing. The screen does not move on by itself:
 * it only posts, and whoever handles the event decides what follows.
 */
#include "ui/state_eula_view_controller.h"

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

State_Eula_ViewController::State_Eula_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_Eula_ViewController"), new StateViewBase(), std::move(services)) {
    fieldTextHeading_ = makeField("fieldTextHeading");
    textViewEula_ = new LocalHtmlView(view());
    textViewEula_->setObjectName(QStringLiteral("textViewEula"));
    textViewEula_->setFrameShape(QFrame::NoFrame);
    // Any intercepted link other than the FAQ one asks for the customer agreement.
    textViewEula_->setInterceptHandler([this](LinkAction a) {
        post(a == LinkAction::Faq ? Events::kHtmlViewerFaq : Events::kHtmlViewerCustomerAgreement);
    });
    textViewEula_->loadFile(Localized::path(QStringLiteral("help"), QStringLiteral("eula.html")));
    btnAgree_ = makeButton("btnAgree", [this] { eulaAccepted(); });
    btnDisagree_ = makeButton("btnDisagree", [this] { eulaDeclined(); });

    fieldTextHeading_->setText(Text("EULA_HEADING"));
    view()->initLayoutHeader1Only(fieldTextHeading_);
    SetButtonTitle(btnAgree_, Text("EULA_BUTTON_AGREE"));
    SetButtonTitle(btnDisagree_, Text("EULA_BUTTON_DISAGREE"));
    view()->initLayoutButtons(btnDisagree_, btnAgree_);
    // The frame is written with its origin at the bottom left; FlipFrame converts it to Qt's
    // top-left origin.
    textViewEula_->setGeometry(FlipFrame(QRectF(14, 84, StateViewBase::kWidth - 28, 334), StateViewBase::kHeight));
}

// Stored before the event is posted, so a handler of the event already finds the acceptance in the
// settings.
void State_Eula_ViewController::eulaAccepted() {
    services_.settings->setEulaAccepted();
    post(Events::kEulaAgree);
}

void State_Eula_ViewController::eulaDeclined() { post(Events::kEulaDisagree); }

}  // namespace SkyletApp::Ui

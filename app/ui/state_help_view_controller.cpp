/*
 * Fills the screen with a single help page picked in the constructor. A later change of the
 * free-network state does not change the page, as nothing here loads it again. Links inside the
 * page post events rather than being followed here.
 */
#include "ui/state_help_view_controller.h"

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

State_Help_ViewController::State_Help_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_Help_ViewController"), new StateViewBase(), std::move(services)) {
    view()->setDrawFullRect(true);
    setDrawFullRect(true);
    webView_ = new LocalHtmlView(view());
    webView_->setObjectName(QStringLiteral("webView"));
    webView_->setFrameShape(QFrame::NoFrame);
    webView_->setGeometry(FlipFrame(QRectF(10, 10, StateViewBase::kWidth - 20, StateViewBase::kHeight - 22),
                                    StateViewBase::kHeight));
    webView_->setInterceptHandler([this](LinkAction a) {
        post(a == LinkAction::Faq ? Events::kHtmlViewerFaq : Events::kHtmlViewerCustomerAgreement);
    });
    // Either source is enough to pick the page without free networks; the engine is asked only if
    // the server setting has not already decided it.
    bool const freeOff =
        IsServerDisabled(*services_.bridge, "/client/free-login/") ||
        services_.bridge->isFreeDisabled();
    pageName_ = freeOff ? QStringLiteral("faqs_free_false.html") : QStringLiteral("faqs_free_true.html");
    webView_->loadFile(Localized::path(QStringLiteral("help"), pageName_));
}

}  // namespace SkyletApp::Ui

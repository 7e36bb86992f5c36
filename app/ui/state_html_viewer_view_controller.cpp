/*
 * Displays one help page at a time under a back link. refreshViewWithCode turns an index into a
 * file name and loadHtml loads it from the localized help folder; the constructor loads nothing,
 * so the page stays empty until one of them is called. The back link and the page's links leave
 * through posted events.
 */
#include "ui/state_html_viewer_view_controller.h"

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

// Indexes without a case of their own, such as 0, 2 or 3, fall to the FAQ, so an unknown index
// still shows a page.
QString HtmlViewerPage(int index) {
    switch (index) {
        case 1:
            return QStringLiteral("eula.html");
        case 4:
            return QString();
        case 5:
            return QStringLiteral("contact_us.html");
        default:
            return QStringLiteral("faqs_free_true.html");
    }
}

State_HtmlViewer_ViewController::State_HtmlViewer_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_HtmlViewer_ViewController"), new StateViewBase(), std::move(services)) {
    view()->setObjectName(QStringLiteral("State_HtmlViewer_View"));
    view()->setDrawFullRect(true);
    setDrawFullRect(true);
    int const h = StateViewBase::kHeight;
    linkBack_ = new MouseDownTextField(view());
    linkBack_->setObjectName(QStringLiteral("linkBack"));
    linkBack_->setDelegate(this);
    linkBack_->initLinkFieldWithText(Text("APPSTR_TAMSEL_BACK"));
    linkBack_->setTextFormat(Qt::PlainText);
    // Measured from the bottom: a 20 high link at h - 34 ends up 14 below the top edge.
    linkBack_->setGeometry(FlipFrame(QRectF(14, h - 34, 120, 20), h));
    webViewer_ = new LocalHtmlView(view());
    webViewer_->setObjectName(QStringLiteral("webViewer"));
    webViewer_->setFrameShape(QFrame::NoFrame);
    webViewer_->setGeometry(FlipFrame(QRectF(10, 10, StateViewBase::kWidth - 20, h - 48), h));
    webViewer_->setInterceptHandler([this](LinkAction a) {
        post(a == LinkAction::Faq ? Events::kHtmlViewerFaq : Events::kHtmlViewerCustomerAgreement);
    });
}

void State_HtmlViewer_ViewController::refreshViewWithCode(int index) {
    QString const page = HtmlViewerPage(index);
    // An empty name must not reach loadHtml, which would overwrite pageName_ and try to load it.
    if (!page.isEmpty()) loadHtml(page);
}

void State_HtmlViewer_ViewController::loadHtml(QString const& name) {
    pageName_ = name;
    webViewer_->loadFile(Localized::path(QStringLiteral("help"), name));
}

void State_HtmlViewer_ViewController::mouseDownTextFieldClicked(MouseDownTextField*) { post(Events::kHtmlViewerBack); }

}  // namespace SkyletApp::Ui

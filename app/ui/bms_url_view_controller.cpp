/*
 * Holds an address until there is a browser to show it. loadHtml stores the address and sets
 * pending_; the view's first Show event makes the browser, and startLoading hands the address over
 * and clears the mark. Once the browser exists, loadHtml starts loading at once, without waiting
 * for another Show. The first page therefore depends on the event filter that the constructor puts
 * on the view.
 */
#include "ui/bms_url_view_controller.h"

#include <QEvent>
#include <QFileInfo>
#include <QLabel>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/localized.h"
#include "controller/settings.h"
#include "ui/operator_url.h"
#include "ui/operator_browser.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

State_BMS_URL_ViewController::State_BMS_URL_ViewController(StateMachine& machine, QString webCacheDir,
                                                           EventPoster poster)
    : StateViewControllerBase(QStringLiteral("State_BMS_URL_ViewController"), new StateViewBase()),
      machine_(machine),
      poster_(std::move(poster)),
      webCacheDir_(webCacheDir.isEmpty() ? Settings::getWebCacheDir() : std::move(webCacheDir)) {
    StateViewBase* v = view();
    setDrawFullRect(true);
    v->setDrawFullRect(true);
    linkBack_ = new MouseDownTextField(v);
    linkBack_->setObjectName(QStringLiteral("linkBack"));
    linkBack_->setTextFormat(Qt::PlainText);
    linkBack_->initLinkFieldWithText(Localized::string(QStringLiteral("BMS_URL_BACK")));
    linkBack_->setDelegate(this);
    linkBack_->setGeometry(FlipFrame(QRectF(14, StateViewBase::kHeight - 32, 200, 20), StateViewBase::kHeight));
    v->installEventFilter(this);
}

State_BMS_URL_ViewController::~State_BMS_URL_ViewController() {
    // Taken off while this object's members still exist, so no late event of the view reaches a
    // half-destroyed filter.
    view()->removeEventFilter(this);
}

QWidget* State_BMS_URL_ViewController::webView() const { return web_ != nullptr ? web_->view() : nullptr; }

void State_BMS_URL_ViewController::loadHtml(QString const& url) {
    QUrl const target(url);
    // A refused address leaves url_ and pending_ alone, so a page asked for earlier stays or still
    // loads.
    if (!IsWebUrl(target)) {
        SKYLET_LOG(QStringLiteral("Operator page not loaded: not an http or https address: %1")
                       .arg(target.toDisplayString(QUrl::RemoveUserInfo)));
        return;
    }
    // Before the first show, a newer address simply replaces the waiting one.
    url_ = target;
    pending_ = true;
    if (web_ != nullptr) startLoading();
}

void State_BMS_URL_ViewController::ensureWebView() {
    // One of the two is set after the first run, so neither the browser nor the message is made
    // twice.
    if (web_ != nullptr || noBrowser_ != nullptr) return;
    QRect const frame = FlipFrame(QRectF(5, 6, StateViewBase::kWidth - 10, StateViewBase::kHeight - 48), StateViewBase::kHeight);
    web_ = MakeOperatorBrowser(view());
    if (web_ == nullptr) {
        SKYLET_LOG(QStringLiteral("Operator page: no browser in this program"));
        auto* message = new QLabel(QStringLiteral("The operator's page cannot be shown here."), view());
        message->setObjectName(QStringLiteral("noBrowser"));
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        message->setGeometry(frame);
        message->show();
        noBrowser_ = message;
        return;
    }
    web_->setGeometry(frame);
    web_->show();
}

void State_BMS_URL_ViewController::startLoading() {
    if (!pending_ || web_ == nullptr) return;
    // Cleared so that showing the screen again does not load the same page again.
    pending_ = false;
    web_->load(cachedPage(QStringLiteral("pleasewait.html")), url_);
}

QUrl State_BMS_URL_ViewController::cachedPage(QString const& name) const {
    QString const path = webCacheDir_ + QLatin1Char('/') + name;
    if (!QFileInfo(path).isFile()) {
        SKYLET_LOG(QStringLiteral("Error - file not found in WebCache (%1)").arg(path));
        // The browser then gets an empty address for the please-wait page; the operator's page is
        // still requested.
        return QUrl();
    }
    return QUrl::fromLocalFile(path);
}

bool State_BMS_URL_ViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view() && event->type() == QEvent::Show) {
        // Order matters: startLoading does nothing without a browser.
        ensureWebView();
        startLoading();
    }
    return StateViewControllerBase::eventFilter(watched, event);
}

void State_BMS_URL_ViewController::mouseDownTextFieldClicked(MouseDownTextField*) {
    PostScreenEvent(machine_, poster_, Events::kBmsBack);
}

}  // namespace SkyletApp::Ui

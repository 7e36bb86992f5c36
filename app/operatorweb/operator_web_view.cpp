/*
 * Shows web pages in an embedded browser view that follows only web addresses and one local wait
 * page. With a wait page, a load takes two steps: the target is parked in next_, and the end of
 * the wait page's load starts it. The page object reads waitPage_ through a pointer, so load()
 * sets that field before it starts any navigation. New windows, downloads, permission requests and
 * bad certificates are refused and logged.
 */
#include "operatorweb/operator_web_view.h"

#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "controller/app_log.h"
#include "ui/operator_url.h"

namespace SkyletApp::Ui {

namespace {

class OperatorWebPage : public QWebEnginePage {
public:
    // Takes a pointer, not a copy, because each load() may change the wait page. The view's field
    // must therefore outlive this page.
    OperatorWebPage(QWebEngineProfile* profile, QObject* parent, QUrl const* waitPage)
        : QWebEnginePage(profile, parent), waitPage_(waitPage) {}

protected:
    bool acceptNavigationRequest(QUrl const& url, NavigationType, bool) override {
        if (IsWebUrl(url) || (url.isLocalFile() && url == *waitPage_)) return true;
        // RemoveUserInfo keeps a user name or password in the address out of the log.
        SKYLET_LOG(QStringLiteral("Operator page: not following an address that is not http or https: %1")
                       .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        SKYLET_LOG(QStringLiteral("Operator page: a new window was refused"));
        return nullptr;
    }

private:
    QUrl const* waitPage_;  // owned by the view
};

}  // namespace

OperatorWebView::OperatorWebView(QWidget* parent) : OperatorBrowser(parent) {
    // Off the record: no cookies, cache or history outlive the application.
    auto* profile = new QWebEngineProfile(this);
    connect(profile, &QWebEngineProfile::downloadRequested, this, [](QWebEngineDownloadRequest* download) {
        SKYLET_LOG(QStringLiteral("Operator page: a download was refused"));
        download->cancel();
    });
    view_ = new QWebEngineView(this);
    view_->setObjectName(QStringLiteral("webView"));
    auto* page = new OperatorWebPage(profile, view_, &waitPage_);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    connect(page, &QWebEnginePage::featurePermissionRequested, page,
            [page](QUrl const& origin, QWebEnginePage::Feature feature) {
                SKYLET_LOG(QStringLiteral("Operator page: permission %1 refused").arg(int(feature)));
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(page, &QWebEnginePage::certificateError, page, [](QWebEngineCertificateError error) {
        SKYLET_LOG(QStringLiteral("Operator page: refused a bad certificate for %1")
                       .arg(error.url().toDisplayString(QUrl::RemoveUserInfo)));
        error.rejectCertificate();
    });
    // The result is ignored, so a wait page that failed to load still leads on to the target.
    // next_ is cleared before the load because the target's own finish arrives here too and would
    // otherwise load it again, without end.
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
        if (next_.isEmpty()) return;
        QUrl const url = next_;
        next_.clear();
        view_->load(url);
    });
    view_->setPage(page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

// View and profile are both children of this widget, and the profile, made first, would be deleted
// first if that were left to the base class. The page is a child of the view and goes with it.
OperatorWebView::~OperatorWebView() {
    // The page goes before its profile.
    delete view_;
}

QWidget* OperatorWebView::view() const { return view_; }

void OperatorWebView::load(QUrl const& waitPage, QUrl const& url) {
    waitPage_ = waitPage;
    if (waitPage.isEmpty()) {
        // Drops a target still parked by an earlier call; otherwise it would replace this page
        // once loaded.
        next_.clear();
        view_->load(url);
        return;
    }
    // Parked before the wait page starts, since the loadFinished handler looks for it.
    next_ = url;
    view_->load(waitPage);
}

void InstallOperatorWebView() {
    SetOperatorBrowserFactory([](QWidget* parent) -> OperatorBrowser* { return new OperatorWebView(parent); });
}

}  // namespace SkyletApp::Ui

#pragma once
// The operator's web screen: a page an operator button asks for, with a back link. While the page
// loads, the web cache's please-wait page shows.
//
// The browser engine (a separate process of about 100 MB) starts only when this screen is first
// shown; until then loadHtml only remembers the address. Its profile keeps nothing on disk;
// it navigates only to http and https (and the please-wait page), and refuses downloads, new
// windows, permission requests and bad certificates. An address the operator-URL policy refuses
// is logged and loads nothing. The browser view comes from the factory in operator_browser.h;
// without one the screen shows a plain message.
//
// Threads: GUI thread only.

#include <QString>
#include <QUrl>

#include <memory>

#include "controller/state_machine.h"
#include "ui/event_poster.h"
#include "ui/mouse_down_text_field.h"
#include "ui/state_view_controller_base.h"

namespace SkyletApp::Ui {

class OperatorBrowser;

class State_BMS_URL_ViewController : public StateViewControllerBase, public MouseDownTextFieldDelegate {
    Q_OBJECT
public:
    // `webCacheDir`: where "pleasewait.html" lies (Settings::getWebCacheDir() when empty).
    // `poster`: see event_poster.h.
    explicit State_BMS_URL_ViewController(StateMachine& machine, QString webCacheDir = QString(),
                                          EventPoster poster = {});
    ~State_BMS_URL_ViewController() override;

    void loadHtml(QString const& url) override;
    void mouseDownTextFieldClicked(MouseDownTextField* field) override;

    QUrl url() const { return url_; }
    MouseDownTextField* linkBack() const { return linkBack_; }
    // The browser view; null until the screen was first shown, or when no browser is installed.
    QWidget* webView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureWebView();
    void startLoading();
    // The cached page `name` as a file address; empty (logged) when it is missing.
    QUrl cachedPage(QString const& name) const;

    StateMachine& machine_;
    EventPoster poster_;
    QString webCacheDir_;
    MouseDownTextField* linkBack_ = nullptr;
    OperatorBrowser* web_ = nullptr;  // child of the view, made on first show
    QWidget* noBrowser_ = nullptr;    // the message shown instead when no browser is installed
    QUrl url_;
    bool pending_ = false;  // url_ waits for the view to exist
};

}  // namespace SkyletApp::Ui

#pragma once
// The browser view of the operator's web screen, in a library of its own so that only the
// programs that show the page load the browser engine (see ui/operator_browser.h). See
// bms_url_view_controller.h for what it allows.
//
// Threads: GUI thread only.

#include <QUrl>
#include <QWidget>

#include "ui/operator_browser.h"

class QWebEngineView;

namespace SkyletApp::Ui {

class OperatorWebView : public OperatorBrowser {
    Q_OBJECT
public:
    explicit OperatorWebView(QWidget* parent);
    ~OperatorWebView() override;

    // Shows `waitPage` (a local file, may be empty) until it has loaded, then loads `url`.
    void load(QUrl const& waitPage, QUrl const& url) override;
    // The browser view itself (a QWebEngineView).
    QWidget* view() const override;

private:
    QWebEngineView* view_ = nullptr;
    QUrl waitPage_;  // the one file address the view may show
    QUrl next_;      // loaded once the wait page is in
};

// Makes the operator's web screen use OperatorWebView; called once at start-up.
void InstallOperatorWebView();

}  // namespace SkyletApp::Ui

#pragma once
// The browser view of the operator's web screen, kept apart so that only its source includes the
// browser engine's headers. See bms_url_view_controller.h for what it allows.
//
// Threads: GUI thread only.

#include <QUrl>
#include <QWidget>

class QWebEngineView;

namespace SkyletApp::Ui {

class OperatorWebView : public QWidget {
    Q_OBJECT
public:
    explicit OperatorWebView(QWidget* parent);
    ~OperatorWebView() override;

    // Shows `waitPage` (a local file, may be empty) until it has loaded, then loads `url`.
    void load(QUrl const& waitPage, QUrl const& url);
    // The browser view itself (a QWebEngineView).
    QWidget* view() const;

private:
    QWebEngineView* view_ = nullptr;
    QUrl waitPage_;  // the one file address the view may show
    QUrl next_;      // loaded once the wait page is in
};

}  // namespace SkyletApp::Ui

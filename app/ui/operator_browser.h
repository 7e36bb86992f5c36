#pragma once
// The seam between the operator's web screen and the browser engine. The engine's libraries are
// large and slow to load, so only the application program links the view that uses them
// (operatorweb/, library tamsel_app_operator_web) and installs its factory at start-up. Without a
// factory the screen shows a plain message instead of the page.
//
// Threads: GUI thread only.

#include <QUrl>
#include <QWidget>

#include <functional>

namespace SkyletApp::Ui {

// A browser view confined to the operator's pages (see bms_url_view_controller.h).
class OperatorBrowser : public QWidget {
public:
    using QWidget::QWidget;

    // Shows `waitPage` (a local file, may be empty) until it has loaded, then loads `url`.
    virtual void load(QUrl const& waitPage, QUrl const& url) = 0;
    // The browser's own widget (a QWebEngineView in the application).
    virtual QWidget* view() const = 0;
};

// Makes a browser view owned by `parent`.
using OperatorBrowserFactory = std::function<OperatorBrowser*(QWidget* parent)>;

// Installs the factory the operator's web screen uses from then on (an empty one removes it).
void SetOperatorBrowserFactory(OperatorBrowserFactory factory);
// A new browser view from the installed factory; null when none is installed.
OperatorBrowser* MakeOperatorBrowser(QWidget* parent);

}  // namespace SkyletApp::Ui

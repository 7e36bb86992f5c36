#pragma once
// The help screen: the questions and answers over the whole screen, the version without free
// networks when the server or the engine switched them off. The page is chosen once, at start.
//
// Threads: GUI thread only.

#include "ui/local_html_view.h"
#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_Help_ViewController : public ScreenBase {
    Q_OBJECT
public:
    explicit State_Help_ViewController(ScreenServices services);

    LocalHtmlView* webView() const { return webView_; }
    QString pageName() const { return pageName_; }

private:
    LocalHtmlView* webView_;
    QString pageName_;
};

}  // namespace SkyletApp::Ui

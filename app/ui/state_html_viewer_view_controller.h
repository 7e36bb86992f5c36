#pragma once
// The help-page viewer: one page of the help folder over the whole screen, with a link back to
// the screen shown before. Which page a refresh shows is fixed by its index (FAQ, customer
// agreement, free-login help, auto-connect help, contact page).
//
// Threads: GUI thread only.

#include "ui/local_html_view.h"
#include "ui/mouse_down_text_field.h"
#include "ui/screen_fields.h"

namespace SkyletApp::Ui {

class State_HtmlViewer_ViewController : public ScreenBase, public MouseDownTextFieldDelegate {
    Q_OBJECT
public:
    explicit State_HtmlViewer_ViewController(ScreenServices services);

    // 1: the licence page; 4: the page shown stays; 5: the contact page; any other: the FAQ.
    void refreshViewWithCode(int index) override;
    // `name` in the current language's help folder.
    void loadHtml(QString const& name) override;
    void mouseDownTextFieldClicked(MouseDownTextField* field) override;

    LocalHtmlView* webViewer() const { return webViewer_; }
    MouseDownTextField* linkBack() const { return linkBack_; }
    // The name of the page last loaded (empty before the first).
    QString pageName() const { return pageName_; }

private:
    LocalHtmlView* webViewer_;
    MouseDownTextField* linkBack_;
    QString pageName_;
};

// The page an index of the viewer shows; empty: keep the page shown.
QString HtmlViewerPage(int index);

}  // namespace SkyletApp::Ui

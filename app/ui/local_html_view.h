#pragma once
// The application's own HTML pages (terms, help, licence) in a text browser that follows a fixed
// link policy and fetches nothing from the network:
//   - "tamsel://faq" and "tamsel://customer_agreement", compared as the whole address, are
//     handed to the page's owner from the GUI queue (never from inside the click);
//   - another page of the help folder opens in place (a relative link too);
//   - http and https addresses open in the user's browser;
//   - anything else (another tamsel:// address, a file elsewhere, any other scheme) is logged
//     and opens nothing.
// Pictures and style sheets load only from the help folder.
//
// Threads: GUI thread only.

#include <QTextBrowser>
#include <QUrl>

#include <functional>

namespace SkyletApp::Ui {

enum class LinkAction { Faq, CustomerAgreement, OpenInPlace, OpenInBrowser, Refuse };

// What a click on `link` does on a page shown from `base`; `helpRoot` is the folder whose files
// may open in place.
LinkAction DecideLink(QUrl const& link, QUrl const& base, QString const& helpRoot);
// The bundle's help folder (every language below it).
QString HelpRoot();

class LocalHtmlView : public QTextBrowser {
    Q_OBJECT
public:
    explicit LocalHtmlView(QWidget* parent = nullptr);

    // Receives Faq or CustomerAgreement, from the GUI queue.
    void setInterceptHandler(std::function<void(LinkAction)> handler) { onIntercept_ = std::move(handler); }
    // A file of the help folder; a path outside it is logged and not shown.
    void loadFile(QString const& path);
    // A page built in code, its relative addresses resolved against `base`.
    void loadHtmlText(QString const& html, QUrl const& base);
    // Where relative links of the page shown resolve from.
    QUrl pageBase() const;
    // Acts on a click on `link` as the policy above says (tests call it directly).
    LinkAction followLink(QUrl const& link);

protected:
    QVariant loadResource(int type, QUrl const& name) override;

private:
    std::function<void(LinkAction)> onIntercept_;
    QUrl base_;
};

}  // namespace SkyletApp::Ui

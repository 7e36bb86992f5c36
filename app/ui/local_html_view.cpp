/*
 * Shows local pages and decides what their links and resources may reach. Clicks arrive through
 * anchorClicked at followLink, which asks DecideLink for an action and then carries it out. Pages
 * and the pictures or style sheets they name pass the same PathInside test against the help
 * folder. Relative addresses resolve against pageBase(), so the base has to be in place before a
 * page's content is set.
 */
#include "ui/local_html_view.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include "controller/app_log.h"
#include "controller/localized.h"
#include "ui/external_url.h"

namespace SkyletApp::Ui {

namespace {

// The canonical path of a local file when it lies in `root`; empty otherwise.
QString PathInside(QUrl const& url, QString const& root) {
    if (!url.isLocalFile()) return QString();
    // Canonical paths have ".." and symbolic links resolved, so neither can lead out of root
    // unnoticed. A file that does not exist gives an empty path and counts as outside.
    QString const path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    QString const top = QFileInfo(root).canonicalFilePath();
    if (path.isEmpty() || top.isEmpty()) return QString();
    // The added slash keeps a sibling out: with root /app/help, /app/help/en/a.html passes but
    // /app/help-old/a.html does not.
    return path.startsWith(top + QLatin1Char('/')) ? path : QString();
}

}  // namespace

QString HelpRoot() { return Localized::resourceDirectory() + QStringLiteral("/help"); }

LinkAction DecideLink(QUrl const& link, QUrl const& base, QString const& helpRoot) {
    QUrl const target = base.resolved(link);
    QString const whole = target.toString();
    if (whole == QLatin1String("tamsel://faq")) return LinkAction::Faq;
    if (whole == QLatin1String("tamsel://customer_agreement")) return LinkAction::CustomerAgreement;
    QString const scheme = target.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return LinkAction::OpenInBrowser;
    if (!PathInside(target, helpRoot).isEmpty()) return LinkAction::OpenInPlace;
    return LinkAction::Refuse;
}

LocalHtmlView::LocalHtmlView(QWidget* parent) : QTextBrowser(parent) {
    // With its own navigation off, the browser only emits anchorClicked, which leaves followLink
    // to decide each click.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](QUrl const& link) { followLink(link); });
}

// base_ counts only while the browser has no source.
QUrl LocalHtmlView::pageBase() const { return source().isEmpty() ? base_ : source(); }

void LocalHtmlView::loadFile(QString const& path) {
    QUrl const url = QUrl::fromLocalFile(path);
    if (PathInside(url, HelpRoot()).isEmpty()) {
        SKYLET_LOG(QStringLiteral("Help page not shown (missing or outside the help folder): %1").arg(path));
        return;
    }
    base_ = url;
    setSource(url);
}

void LocalHtmlView::loadHtmlText(QString const& html, QUrl const& base) {
    base_ = base;
    // The base goes in before setHtml because loadResource resolves the page's relative addresses
    // while the content is being loaded or laid out.
    document()->setBaseUrl(base);
    setHtml(html);
}

LinkAction LocalHtmlView::followLink(QUrl const& link) {
    QUrl const target = pageBase().resolved(link);
    LinkAction const action = DecideLink(link, pageBase(), HelpRoot());
    SKYLET_LOG(QStringLiteral("url: %1").arg(target.toString()));
    switch (action) {
        case LinkAction::Faq:
        case LinkAction::CustomerAgreement: {
            QPointer<LocalHtmlView> self(this);
            // The handler is looked up when the timer fires, and self guards against the view
            // having been destroyed by then, for instance because the owner switched pages.
            QTimer::singleShot(0, this, [self, action] {
                if (self && self->onIntercept_) self->onIntercept_(action);
            });
            break;
        }
        case LinkAction::OpenInPlace:
            loadFile(target.toLocalFile());
            // toLocalFile() drops the fragment, so for a.html#fees the page loads first and the
            // jump to "fees" follows.
            if (target.hasFragment()) scrollToAnchor(target.fragment());
            break;
        case LinkAction::OpenInBrowser:
            // OpenExternalUrl makes its own check: a web address without a host gets this action
            // and still opens nothing.
            OpenExternalUrl(target);
            break;
        case LinkAction::Refuse:
            SKYLET_LOG(QStringLiteral("Link refused: %1").arg(target.toString()));
            break;
    }
    return action;
}

QVariant LocalHtmlView::loadResource(int type, QUrl const& name) {
    QUrl const target = pageBase().resolved(name);
    if (PathInside(target, HelpRoot()).isEmpty()) {
        SKYLET_LOG(QStringLiteral("Page resource not loaded: %1").arg(target.toString()));
        // An empty answer would make the document read a local file itself: give a blank one.
        if (type == QTextDocument::ImageResource) {
            QImage blank(1, 1, QImage::Format_ARGB32);
            blank.fill(Qt::transparent);
            return blank;
        }
        return QString(QLatin1Char(' '));
    }
    return QTextBrowser::loadResource(type, target);
}

}  // namespace SkyletApp::Ui

/*
 * Sorts addresses into web addresses, files inside the cache folder and everything else, and opens
 * only the first two kinds. The check and the opener run the same two tests, so they agree on
 * which addresses are allowed.
 */
#include "ui/operator_url.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

#include "controller/app_log.h"
#include "controller/gui_dispatch.h"
#include "controller/settings.h"
#include "ui/external_url.h"

namespace SkyletApp::Ui {

bool IsWebUrl(QUrl const& url) {
    QString const scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

namespace {

// The canonical path of a file address inside the cache folder, else empty. Canonical paths
// resolve "..", symbolic links and doubled separators, so no spelling reaches outside.
QString CachedFilePath(QUrl const& url, QString const& webCacheDir) {
    // A file address with a host would turn into a "//host/path" network path, so it is refused
    // before the disk is touched.
    if (!url.isValid() || !url.isLocalFile() || !url.host().isEmpty()) return QString();
    QString const dir = QFileInfo(webCacheDir.isEmpty() ? Settings::getWebCacheDir() : webCacheDir).canonicalFilePath();
    QString const file = QFileInfo(url.toLocalFile()).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist. An empty folder must stop here,
    // or the prefix below would be just "/" and match every absolute path.
    if (dir.isEmpty() || file.isEmpty() || !QFileInfo(file).isFile()) return QString();
    // The added slash keeps a sibling out: "/a/cache2/x.html" starts with "/a/cache" but not with
    // "/a/cache/".
    return file.startsWith(dir + QLatin1Char('/')) ? file : QString();
}

}  // namespace

bool IsAllowedOperatorUrl(QUrl const& url, QString const& webCacheDir) {
    return IsWebUrl(url) || !CachedFilePath(url, webCacheDir).isEmpty();
}

bool OpenOperatorUrl(QUrl const& url, QString const& webCacheDir) {
    if (IsWebUrl(url)) return OpenExternalUrl(url);
    QString const file = CachedFilePath(url, webCacheDir);
    if (file.isEmpty()) {
        SKYLET_LOG(QStringLiteral("Not opening an operator address that is neither web nor a cached page: %1")
                       .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
        return false;
    }
    QUrl const local = QUrl::fromLocalFile(file);
    performBlock([local] { QDesktopServices::openUrl(local); });
    return true;
}

}  // namespace SkyletApp::Ui

#pragma once
// Which addresses from outside (operator links and buttons, pop-up pages, captcha images) the
// window may open: http and https with a host, and file addresses whose real path (links
// resolved) lies inside the web cache folder, where the operator's offline pages are kept.
// Anything else is logged and opens nothing.
//
// Threads: safe from any thread; opening asks the GUI thread.

#include <QString>
#include <QUrl>

namespace SkyletApp::Ui {

// True for an http or https address with a host.
bool IsWebUrl(QUrl const& url);

// True for a web address or a file inside `webCacheDir` (Settings::getWebCacheDir() when empty).
bool IsAllowedOperatorUrl(QUrl const& url, QString const& webCacheDir = QString());

// Opens an allowed address in the user's browser (file pages with the desktop's viewer); logs and
// returns false for any other.
bool OpenOperatorUrl(QUrl const& url, QString const& webCacheDir = QString());

}  // namespace SkyletApp::Ui

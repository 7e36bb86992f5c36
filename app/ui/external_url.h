#pragma once
// Opening addresses in the user's browser. Only http and https addresses open: anything else
// (a server setting or a post-login address could hold any scheme) is logged and dropped.
//
// Threads: safe from any thread; the browser is asked from the GUI thread.

#include <QUrl>

namespace SkyletApp::Ui {

// True when `url` is http or https and was handed to the GUI thread to open.
bool OpenExternalUrl(QUrl const& url);

// The operator's built-in pages (build settings).
QUrl BuiltInSearchUrl();
QUrl BuiltInSecurityOfferUrl();

}  // namespace SkyletApp::Ui

/*
 * Passes http and https addresses to the desktop's browser by way of performBlock and supplies the
 * two built-in page addresses.
 */
#include "ui/external_url.h"

#include <QDesktopServices>

#include "controller/app_log.h"
#include "controller/gui_dispatch.h"

#ifndef SKYLET_SEARCH_URL
#define SKYLET_SEARCH_URL "http://www.tamsel.example/wireless-internet-hotspots/"
#endif
#ifndef SKYLET_SECURITY_OFFER_URL
#define SKYLET_SECURITY_OFFER_URL "https://www.tamsel.example/hotspot-security/"
#endif

namespace SkyletApp::Ui {

bool OpenExternalUrl(QUrl const& url) {
    QString const scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        SKYLET_LOG(QStringLiteral("Not opening an address that is not http or https: %1")
                       .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
        return false;
    }
    // The lambda holds its own copy of url because it may run after this call has returned; true
    // therefore means handed over, not opened.
    performBlock([url] { QDesktopServices::openUrl(url); });
    return true;
}

QUrl BuiltInSearchUrl() { return QUrl(QStringLiteral(SKYLET_SEARCH_URL)); }
QUrl BuiltInSecurityOfferUrl() { return QUrl(QStringLiteral(SKYLET_SECURITY_OFFER_URL)); }

}  // namespace SkyletApp::Ui

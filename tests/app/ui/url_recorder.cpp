/*
 * Registers itself with QDesktopServices, which then hands web addresses to open() by slot name; a
 * mutex guards the list.
 */
#include "url_recorder.h"

#include <QDesktopServices>

namespace SkyletAppTest {

UrlRecorder::UrlRecorder() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

UrlRecorder::~UrlRecorder() {
    // Both schemes are unregistered here, since Qt would otherwise keep calling an object that is
    // gone.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

QStringList UrlRecorder::opened() {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
}

void UrlRecorder::open(QUrl const& url) {
    std::lock_guard<std::mutex> lock(mu_);
    opened_.append(url.toString());
}

}  // namespace SkyletAppTest

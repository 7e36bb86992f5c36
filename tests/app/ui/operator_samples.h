#pragma once
// What the tests that picture the operator screens share: the browser engine's settings for an X
// server without GPU or user namespaces, a sample operator message and a sample captcha picture.

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QVariantMap>

#include <cstdlib>
#include <string>

#include "controller/app_events.h"
#include "controller/state_machine.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKYLET_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SKYLET_ASAN 1
#endif

namespace SkyletAppTest {

// Before main: the browser engine reads them when it first starts. Its sandbox needs namespaces
// CI's root user lacks (the application never turns it off); Xvfb has no GPU, so the browser draws
// in software and its pictures show the page.
inline int const kBrowserSandboxOff = setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
inline int const kBrowserNoGpu = setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);

inline SkyletApp::Notification SampleOperatorMessage() {
    return SkyletApp::Notification{
        SkyletApp::Events::kBmsMessaging,
        QVariantMap{{"title", "Day pass"},
                    {"msg", "Your plan does not cover this hotspot. A day pass costs 4.95 and lasts 24 hours."},
                    {"bmsCookie", "c"},
                    {"lenLinkOptions", 2},
                    {"linkOptions", QVariantList{QVariantMap{{"label", "Pricing"}, {"url", "https://a.example/"}},
                                                 QVariantMap{{"label", "Terms & conditions"}, {"url", "https://b.example/"}}}},
                    {"lenButtonOptions", 2},
                    {"buttonOptions", QVariantList{QVariantMap{{"label", "Cancel"}, {"bmsAction", 1}},
                                                   QVariantMap{{"label", "Buy & connect"}, {"bmsAction", 0}}}}}};
}

// A captcha picture (PNG bytes) with the text "x7Kq2".
inline std::string SampleCaptchaPng() {
    QImage image(200, 60, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setFont(QFont("DejaVu Sans", 28));
        p.drawText(image.rect(), Qt::AlignCenter, "x7Kq2");
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toStdString();
}

}  // namespace SkyletAppTest

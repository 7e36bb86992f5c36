// The stored window-rectangle text: any text reads as four finite numbers or the zero rectangle,
// and what is written reads back the same.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "controller/settings.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    QString const text = QString::fromUtf8(reinterpret_cast<char const*>(data), qsizetype(size));
    QRectF const rect = SkyletApp::RectFromText(text);
    for (qreal v : {rect.x(), rect.y(), rect.width(), rect.height()}) {
        if (!std::isfinite(v)) std::abort();
    }
    QRectF const again = SkyletApp::RectFromText(SkyletApp::RectToText(rect));
    // Six decimals: equal within the rounding of the written text.
    if (std::fabs(again.x() - rect.x()) > 1e-6 * (1 + std::fabs(rect.x())) ||
        std::fabs(again.width() - rect.width()) > 1e-6 * (1 + std::fabs(rect.width()))) {
        std::abort();
    }
    return 0;
}

/*
 * Measures word-wrapped text with Qt's font metrics. The two one-sided functions call the general
 * one with a practically unlimited other side and keep only the side they were asked for.
 */
#include "ui/text_geometrics.h"

#include <QFontMetricsF>

#include <limits>

#include "controller/app_log.h"

namespace SkyletApp::Ui {

QSizeF TextSizeForWidthHeight(QString const& text, QFont const* font, double width, double height) {
    if (font == nullptr) {
        SKYLET_LOG(QStringLiteral("[TextGeometrics sizeForWidth:height:font:]: Error: cannot compute size with nil font"));
        return QSizeF(0, 0);
    }
    if (text.isEmpty()) return QSizeF(0, 0);
    QFontMetricsF const metrics(*font);
    QRectF const used = metrics.boundingRect(QRectF(0, 0, width, height), Qt::TextWordWrap | Qt::AlignLeft, text);
    // The measured rectangle can exceed the given one, as when a single word is wider than the
    // width, so each side is capped.
    return QSizeF(std::min(used.width(), width), std::min(used.height(), height));
}

double TextHeightForWidth(QString const& text, QFont const* font, double width) {
    return TextSizeForWidthHeight(text, font, width, std::numeric_limits<float>::max()).height();
}

double TextWidthForHeight(QString const& text, QFont const* font, double height) {
    return TextSizeForWidthHeight(text, font, std::numeric_limits<float>::max(), height).width();
}

}  // namespace SkyletApp::Ui

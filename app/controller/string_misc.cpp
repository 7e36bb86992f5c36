/*
 * Implements independent text helpers on top of Qt and the shared Base64 decoder. They keep no
 * state between calls; texts are turned into UTF-8 before they are hashed or percent-encoded.
 */
#include "controller/string_misc.h"

#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QTextLayout>

#include <limits>
#include <string>
#include <string_view>

#include "base64/base64_text.h"

namespace SkyletApp {

QString sha1Hex(QString const& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString sha256Hex(QString const& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray decodeBase64(QByteArray const& ascii) {
    std::optional<std::string> const bytes =
        DecodeBase64Text(std::string_view(ascii.constData(), size_t(ascii.size())), Base64Rules::Lenient);
    // A refused input and an input that decodes to nothing both come back as an empty array, so a
    // caller cannot tell them apart.
    return bytes ? QByteArray(bytes->data(), qsizetype(bytes->size())) : QByteArray();
}

std::optional<QString> urlEncode(QString const& text) {
    // Surrogates are checked first because toUtf8() would silently put a replacement character in
    // place of a lone one. A valid pair is skipped as a unit. For an accepted text such as "a.b"
    // the result is "a%2Eb".
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar const c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return std::nullopt;
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    // Unreserved characters stay, except ".", which some servers treat as a path step.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), QByteArray(".")));
}

QSizeF textSize(QString const& text, QFont const& font, qreal width) {
    if (text.isEmpty()) return {};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // A width of zero or less means no wrapping, so just the text's own line breaks can start a
    // new line.
    qreal const lineWidth = width > 0 ? width : std::numeric_limits<qreal>::max() / 4;
    qreal height = 0;
    qreal used = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        // The widest line sets the width: lines of 80 and 55 give 80, even when `width` allowed
        // 100.
        used = std::max(used, line.naturalTextWidth());
    }
    layout.endLayout();
    return {used, height};
}

}  // namespace SkyletApp

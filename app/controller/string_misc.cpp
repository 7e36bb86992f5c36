#include "controller/string_misc.h"

#include <QCryptographicHash>
#include <QFontMetricsF>
#include <QTextLayout>

#include <limits>

namespace SkyletApp {

QString sha1Hex(QString const& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString sha256Hex(QString const& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

QByteArray decodeBase64(QByteArray const& ascii) {
    QByteArray out;
    out.reserve(ascii.size() / 4 * 3 + 3);
    int values[4];
    int pending = 0;
    for (char const c : ascii) {
        if (c == '=') {
            // A pending group of one value still gives its (partial) byte.
            if (pending >= 1) out.append(char((values[0] << 2) | (pending >= 2 ? values[1] >> 4 : 0)));
            if (pending >= 3) out.append(char(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
            return out;
        }
        int const v = Base64Value(c);
        if (v < 0) continue;
        values[pending++] = v;
        if (pending == 4) {
            out.append(char((values[0] << 2) | (values[1] >> 4)));
            out.append(char(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
            out.append(char(((values[2] & 0x03) << 6) | values[3]));
            pending = 0;
        }
    }
    return out;
}

std::optional<QString> urlEncode(QString const& text) {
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
    qreal const lineWidth = width > 0 ? width : std::numeric_limits<qreal>::max() / 4;
    qreal height = 0;
    qreal used = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0, height));
        height += line.height();
        used = std::max(used, line.naturalTextWidth());
    }
    layout.endLayout();
    return {used, height};
}

}  // namespace SkyletApp

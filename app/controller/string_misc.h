#pragma once
// Small text operations of the application: two hex digests, a lenient Base64 decoder, URL
// percent-encoding and the laid-out size of a text (shared with the custom controls).
// Pure functions, safe from any thread (textSize needs a QGuiApplication).

#include <QByteArray>
#include <QFont>
#include <QSizeF>
#include <QString>

#include <optional>

namespace SkyletApp {

// SHA-1 and SHA-256 of the text's UTF-8 bytes as lower-case hexadecimal digits.
QString sha1Hex(QString const& text);
QString sha256Hex(QString const& text);

// Decodes the standard Base64 alphabet by the lenient rules of base64/base64_text.h: bytes
// outside it are skipped, the first "=" ends the input, and without "=" a pending incomplete
// group is dropped ("YWJ" gives nothing).
QByteArray decodeBase64(QByteArray const& ascii);

// Percent-encodes (as UTF-8) every character outside the unreserved set, and "." too; nullopt
// when the text holds a lone surrogate that has no UTF-8 form.
std::optional<QString> urlEncode(QString const& text);

// The size the text takes when laid out in `font`, wrapped at `width` (unbounded height), with
// no padding. An empty text is the zero size.
QSizeF textSize(QString const& text, QFont const& font, qreal width);

}  // namespace SkyletApp

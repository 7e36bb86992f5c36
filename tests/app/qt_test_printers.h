#pragma once
// How GoogleTest shows Qt's values when a comparison fails: a string as its text in quotes, a
// list of strings as its strings, geometry as numbers. Without these GoogleTest takes a QString
// for a container of QChar and prints every character as a "2-byte object <..>", and a QRect as
// its bytes. Found by argument-dependent lookup (Qt's classes live in the global namespace), so
// a test file includes this header, directly or through its fixture, before its first test.

#include <QByteArray>
#include <QChar>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>

#include <ostream>

inline void PrintTo(QString const& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(QChar c, std::ostream* os) { PrintTo(QString(c), os); }
inline void PrintTo(QByteArray const& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }
inline void PrintTo(QUrl const& url, std::ostream* os) { PrintTo(url.toString(), os); }
inline void PrintTo(QPoint const& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }
inline void PrintTo(QSize const& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }
inline void PrintTo(QRect const& r, std::ostream* os) {
    *os << r.width() << "x" << r.height() << " at (" << r.x() << ", " << r.y() << ")";
}

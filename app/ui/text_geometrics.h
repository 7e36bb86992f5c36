#pragma once
// How much room a text needs when laid out within a width and a height: word-wrapped, without
// hyphenation, the height of the lines it takes and the width of its widest line.
//
// Threads: GUI thread only (font metrics).

#include <QFont>
#include <QSizeF>
#include <QString>

namespace SkyletApp::Ui {

// The empty text needs 0 x 0. Without a font (nullptr) the error is logged and the size is 0 x 0.
QSizeF TextSizeForWidthHeight(QString const& text, QFont const* font, double width, double height);
double TextHeightForWidth(QString const& text, QFont const* font, double width);
double TextWidthForHeight(QString const& text, QFont const* font, double height);

}  // namespace SkyletApp::Ui

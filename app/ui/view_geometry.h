#pragma once
// Frames and fonts of the views, which are laid out with the designer's measures: frames with
// their origin at the bottom-left of the parent (y grows upwards), fonts named "Lucida Grande" or
// "Helvetica". Qt places children from the top-left and the desktop ships DejaVu Sans: these two
// helpers are the only places that translate.
//
// Pure functions; fonts need a QGuiApplication.

#include <QFont>
#include <QRect>
#include <QString>

namespace SkyletApp {

// The top-left rectangle of a frame given from the bottom-left corner of a parent `parentHeight`
// high: x and the size stay, y becomes parentHeight - (y + height).
QRect TopLeftFrame(int x, int y, int width, int height, int parentHeight);

// The font for a design font family and point size: "Lucida Grande" and "Helvetica" (any case,
// with or without "-Bold") become DejaVu Sans, a "-Bold" name or `bold` gives the bold weight;
// the size is kept. Any other family is kept as named.
QFont ViewFont(QString const& family, qreal pointSize, bool bold = false);

}  // namespace SkyletApp

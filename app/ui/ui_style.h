#pragma once
// The window's shared look: frames, fonts, colours and the durations of its timers.
//
// Layouts are written as frames measured from the bottom-left corner of the parent (that is how
// the designs give them); FlipFrame turns one into Qt's top-left geometry. Fonts go through one
// table so that every design font maps to a font this system ships (DejaVu Sans), size kept.
//
// Threads: GUI thread only (fonts and widgets); Timings() is read on the GUI thread and changed
// by tests before any window exists.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QRectF>
#include <QString>

namespace SkyletApp::Ui {

// `frame` from the bottom-left of a parent `parentHeight` high, as a top-left rectangle.
QRect FlipFrame(QRectF const& frame, double parentHeight);

// The font for a design font name ("Lucida Grande", "Helvetica", "Helvetica Bold", ...) at
// `pointSize`; an unknown name gets the plain family.
QFont StyleFont(QString const& designName, int pointSize);

// Colours of the designs (sRGB, 0-255).
inline QColor TopBarRed() { return QColor(202, 20, 17); }
inline QColor StripGrey() { return QColor(236, 236, 236); }
inline QColor LightBlue() { return QColor(44, 191, 227); }
inline QColor HeaderRed() { return QColor(213, 43, 30); }
inline QColor LightGrey() { return QColor(191, 191, 191); }
inline QColor TextGrey() { return QColor(128, 128, 128); }

// The durations of the window's timers, in milliseconds. One record so that tests can shorten
// them all at once.
struct UiTimings {
    int menuAutoCloseMs = 10000;  // the slide-in menu closes itself
    int menuSlideMs = 200;        // the slide-in menu's animation
    int flashMs = 1000;           // the tray icon's flash while connecting
    int miniFadeOutMs = 15000;    // the mini window fades out by itself
    int miniFadeMs = 1000;        // the mini window's fade in or out
    int connectingMessageMs = 10000;  // the connecting screen's next line of action text
    int connectingNameMs = 500;       // the connecting screen reads the associated network's name
    int helpSlideMs = 300;            // the settings screen's help panel sliding in or out
    int onAskSecondMs = 1000;         // one second of the on-ask prompt's time-out
};
UiTimings& Timings();

}  // namespace SkyletApp::Ui

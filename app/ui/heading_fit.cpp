/*
 * Shrinks a label's font one unit at a time until its text measures no wider than the room inside,
 * or the smallest allowed size is reached.
 */
#include "ui/heading_fit.h"

#include <QFontMetrics>
#include <QLabel>

namespace SkyletApp::Ui {

void FitHeading(QLabel* heading, int minPointSize) {
    heading->setWordWrap(false);
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    // Keeps 4 pixels free on each side of the centred text: a heading 200 wide leaves 192.
    int const room = heading->width() - 8;
    // The style's fonts may be sized in pixels or in points.
    bool const pixels = font.pixelSize() > 0;
    // Steps and limit use the font's own unit, so minPointSize counts pixels when the font is
    // sized in pixels.
    auto size = [&] { return pixels ? font.pixelSize() : font.pointSize(); };
    while (size() > minPointSize && QFontMetrics(font).horizontalAdvance(heading->text()) > room) {
        if (pixels) {
            font.setPixelSize(size() - 1);
        } else {
            font.setPointSize(size() - 1);
        }
    }
    heading->setFont(font);
}

void ShrinkToOneLine(QLabel* field, int minPixelSize) {
    QFont font = field->font();
    int const room = field->contentsRect().width() - 2;
    // pixelSize() is -1 for a font sized in points, so the loop does not run and such a font stays
    // as it is.
    while (font.pixelSize() > minPixelSize && QFontMetrics(font).horizontalAdvance(field->text()) > room) {
        font.setPixelSize(font.pixelSize() - 1);
    }
    field->setFont(font);
}

}  // namespace SkyletApp::Ui

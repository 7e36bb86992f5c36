/*
 * Turns design frames and font names into Qt's terms.
 */
#include "ui/view_geometry.h"

namespace SkyletApp {

QRect TopLeftFrame(int x, int y, int width, int height, int parentHeight) {
    // With a parent 100 high, y 10 and height 20 give a top of 100 - 30 = 70.
    return QRect(x, parentHeight - (y + height), width, height);
}

QFont ViewFont(QString const& family, qreal pointSize, bool bold) {
    QString name = family.trimmed();
    if (name.endsWith(QLatin1String("-Bold"), Qt::CaseInsensitive)) {
        // The suffix overrides the argument and is cut off (5 characters), so "Helvetica-Bold"
        // matches "Helvetica" below.
        bold = true;
        name.chop(5);
    }
    static char const* const kDesignFamilies[] = {"Lucida Grande", "LucidaGrande", "Helvetica", "Helvetica Neue"};
    for (char const* design : kDesignFamilies) {
        if (name.compare(QLatin1String(design), Qt::CaseInsensitive) == 0) {
            name = QStringLiteral("DejaVu Sans");
            break;
        }
    }
    QFont font(name);
    // Qt does not accept a point size of zero or less, so 13 stands in.
    font.setPointSizeF(pointSize > 0 ? pointSize : 13);
    font.setBold(bold);
    return font;
}

}  // namespace SkyletApp

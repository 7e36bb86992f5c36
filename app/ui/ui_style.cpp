#include "ui/ui_style.h"

#include <cmath>

namespace SkyletApp::Ui {

QRect FlipFrame(QRectF const& frame, double parentHeight) {
    double const top = parentHeight - frame.y() - frame.height();
    return QRect(int(std::lround(frame.x())), int(std::lround(top)), int(std::lround(frame.width())),
                 int(std::lround(frame.height())));
}

namespace {

struct FontMapping {
    char const* designName;
    char const* family;
    bool bold;
};

// Every design font, and what this system draws it with.
constexpr FontMapping kFonts[] = {
    {"Lucida Grande", "DejaVu Sans", false},
    {"Lucida Grande Bold", "DejaVu Sans", true},
    {"Helvetica", "DejaVu Sans", false},
    {"Helvetica Bold", "DejaVu Sans", true},
    {"System", "DejaVu Sans", false},
    {"System Bold", "DejaVu Sans", true},
};

}  // namespace

QFont StyleFont(QString const& designName, int pointSize) {
    QFont font(QStringLiteral("DejaVu Sans"));
    for (FontMapping const& m : kFonts) {
        if (designName == QLatin1String(m.designName)) {
            font.setFamily(QString::fromLatin1(m.family));
            font.setBold(m.bold);
            break;
        }
    }
    // Design sizes are points at 72 per inch: pixels keep the designed proportions on any screen.
    font.setPixelSize(pointSize);
    return font;
}

UiTimings& Timings() {
    static UiTimings timings;
    return timings;
}

}  // namespace SkyletApp::Ui

// The designer's bottom-left frames and font names, translated for Qt.

#include "ui/view_geometry.h"

#include <gtest/gtest.h>

#include <QFontInfo>

namespace {

using namespace SkyletApp;

TEST(AppControls, BottomLeftFramesBecomeTopLeft) {
    struct Case {
        int x, y, w, h, parent;
        QRect expected;
    } const cases[] = {
        {0, 0, 392, 492, 492, QRect(0, 0, 392, 492)},     // the root view fills its window
        {20, 400, 352, 40, 492, QRect(20, 52, 352, 40)},  // near the top
        {20, 0, 100, 30, 492, QRect(20, 462, 100, 30)},   // on the bottom edge
        {5, 10, 10, 10, 0, QRect(5, -20, 10, 10)},        // an empty parent keeps the arithmetic
    };
    for (Case const& c : cases) EXPECT_EQ(c.expected, TopLeftFrame(c.x, c.y, c.w, c.h, c.parent));
}

TEST(AppControls, DesignFontsBecomeDejaVuSansWithTheirSize) {
    struct Case {
        char const* family;
        qreal size;
        bool bold;
        char const* expectedFamily;
        bool expectedBold;
    } const cases[] = {
        {"Lucida Grande", 13, false, "DejaVu Sans", false},
        {"LucidaGrande-Bold", 11, false, "DejaVu Sans", true},
        {"Helvetica", 24, true, "DejaVu Sans", true},
        {"helvetica neue", 9, false, "DejaVu Sans", false},
        {"Courier", 12, false, "Courier", false},
    };
    for (Case const& c : cases) {
        QFont const font = ViewFont(c.family, c.size, c.bold);
        EXPECT_EQ(c.expectedFamily, font.family().toStdString()) << c.family;
        EXPECT_DOUBLE_EQ(c.size, font.pointSizeF()) << c.family;
        EXPECT_EQ(c.expectedBold, font.bold()) << c.family;
    }
    // the desktop really has the face (fonts-dejavu-core)
    EXPECT_EQ("DejaVu Sans", QFontInfo(ViewFont("Lucida Grande", 13)).family().toStdString());
}

}  // namespace

#pragma once
// Saving and judging the windows' pictures: where they go (TAMSEL_SCREENSHOT_DIR when set, else
// the build tree) and how many colours a picture holds (a blank or broken one holds few).

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QSet>
#include <QString>

namespace SkyletAppTest {

inline QString ScreenshotDir() {
    QString dir = QString::fromLocal8Bit(qgetenv("TAMSEL_SCREENSHOT_DIR"));
    if (dir.isEmpty()) dir = QStringLiteral(SKYLET_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Saves `image` as "<name>.png" in the screenshot folder; returns its path.
inline QString SaveScreenshot(QImage const& image, QString const& name) {
    QString const path = ScreenshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return path;
}

inline int CountColours(QImage const& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y) & 0xFFFFFF);
    }
    return int(colours.size());
}

}  // namespace SkyletAppTest

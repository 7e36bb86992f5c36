// The main of the tests that need a real X display: fresh HOME and XDG folders, a private Xvfb
// with a tray panel, then one QApplication on it (xcb), the pictures and English texts.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QThread>

#include <clocale>
#include <cstdio>
#include <string>

#include "controller/localized.h"
#include "support/test_folders.h"
#include "ui/ui_resources.h"
#include "xvfb_display.h"

int main(int argc, char** argv) {
    std::string const base = SkyletAppTest::MakeTestFolders("skylet-xvfb-test");
    if (base.empty()) return 2;

    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        SkyletAppTest::XvfbDisplay display;
        if (!display.Start()) {
            std::fprintf(stderr, "no X display: %s\n", display.error().c_str());
            return 1;
        }
        QApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        QApplication::setQuitOnLastWindowClosed(false);
        // The tray panel starts beside the display; wait (bounded) until it has claimed the tray.
        QElapsedTimer waited;
        waited.start();
        while (display.hasTrayer() && !QSystemTrayIcon::isSystemTrayAvailable() && waited.elapsed() < 30000) {
            QCoreApplication::processEvents();
            QThread::msleep(50);
        }
        SkyletApp::Ui::InitResources();
        SkyletApp::Localized::setResourceDirectory(QStringLiteral(SKYLET_BUNDLE_SHARE));
        SkyletApp::Localized::installTranslations(QStringLiteral("en_US"));
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromStdString(base)).removeRecursively();
    return result;
}

// The main of every user-interface test program: fresh HOME and XDG folders (removed at the end),
// the offscreen platform unless QT_QPA_PLATFORM names another (the screenshot tests run under
// Xvfb with "xcb"), one QApplication, the window's pictures and English texts, then GoogleTest.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <clocale>
#include <string>

#include "controller/localized.h"
#include "support/test_folders.h"
#include "ui/ui_resources.h"

int main(int argc, char** argv) {
    std::string const base = SkyletAppTest::MakeTestFolders("skylet-ui-test");
    if (base.empty()) return 2;
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        SkyletApp::Ui::InitResources();
        SkyletApp::Localized::setResourceDirectory(QStringLiteral(SKYLET_BUNDLE_SHARE));
        SkyletApp::Localized::installTranslations(QStringLiteral("en_US"));
        result = RUN_ALL_TESTS();
    }
    QDir(QString::fromStdString(base)).removeRecursively();
    return result;
}

// The main of every user-interface test program: fresh HOME and XDG folders (removed at the end),
// the offscreen platform unless QT_QPA_PLATFORM names another (the screenshot tests run under
// Xvfb with "xcb"), one QApplication, the window's pictures and English texts, then GoogleTest.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>

#include <clocale>
#include <string>

#include "controller/localized.h"
#include "ui/ui_resources.h"

int main(int argc, char** argv) {
    char pattern[] = "/tmp/skylet-ui-test-XXXXXX";
    char* root = mkdtemp(pattern);
    if (root == nullptr) return 2;
    std::string const base = root;
    for (char const* sub : {"/home", "/config", "/data", "/cache", "/runtime"}) {
        mkdir((base + sub).c_str(), 0700);
    }
    setenv("HOME", (base + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
    setenv("SKYLET_TEST_ROOT", base.c_str(), 1);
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

// The progress window: Cancel ends its modal loop and is remembered, a rebuild clears that,
// finishing before the loop runs returns at once; and a picture of the real window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/qt_test_printers.h"
#include "controller/localized.h"
#include "progress_window_controller.h"

namespace SkyletApp {
namespace {

TEST(ProgressWindow, CancelEndsTheModalLoop) {
    ProgressWindowController window;
    window.setTitleAndMessage("Software update", "Checking for a new version...");
    QTimer::singleShot(50, [&] { window.window()->findChild<QPushButton*>("cancel")->click(); });
    window.runModal();
    EXPECT_TRUE(window.userCancelled());
    EXPECT_FALSE(window.isVisible());

    // A new window for the next step starts uncancelled.
    window.setTitleAndMessage("Download", "Downloading...");
    EXPECT_FALSE(window.userCancelled());
    QTimer::singleShot(50, [&] { window.finish(); });
    window.runModal();
    EXPECT_FALSE(window.userCancelled());
}

// The window blocks its owner alone, so the tray (another window) stays in reach; a loop that the
// application's quit ends, with neither Cancel nor finish(), counts as Cancel, so the owner stops
// the work.
TEST(ProgressWindow, BlocksItsOwnerOnlyAndAQuitCountsAsCancel) {
    QWidget owner;
    ProgressWindowController window;
    window.setTitleAndMessage("Update", "Updating...", &owner);
    EXPECT_EQ(window.window()->parentWidget(), &owner);
    Qt::WindowModality modality = Qt::NonModal;
    QTimer::singleShot(50, [&] {
        modality = window.window()->windowModality();
        // The loop ends as a quit ends it: by neither Cancel nor finish() (an exit of every loop
        // would also end the loops of the tests after this one).
        window.window()->done(2);
    });
    window.runModal();
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_TRUE(window.userCancelled());
}

TEST(ProgressWindow, FinishedBeforeTheLoopRuns) {
    ProgressWindowController window;
    window.setTitleAndMessage("Software update", "Checking...");
    window.finish();
    window.runModal();  // returns at once
    EXPECT_FALSE(window.userCancelled());
}

TEST(ProgressWindow, Layout) {
    ProgressWindowController window;
    window.setTitleAndMessage("Title", "Message");
    QDialog* d = window.window();
    EXPECT_EQ(d->size(), QSize(420, 150));
    EXPECT_EQ(d->windowTitle(), "Title");
    EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Message");
    EXPECT_EQ(d->findChild<QProgressBar*>("progress")->maximum(), 0);
    EXPECT_EQ(d->findChild<QPushButton*>("cancel")->geometry(), QRect(160, 98, 100, 32));
}

// Under Xvfb (the ctest entry ProgressWindowScreenshot.UnderXvfb): the shown window's picture.
TEST(ProgressWindowScreenshot, SavesPicture) {
    Localized::setResourceDirectory(SKYLET_BUNDLE_SHARE);
    ASSERT_TRUE(Localized::installTranslations("en_US"));
    ProgressWindowController window;
    window.setTitleAndMessage(Localized::string("SOFTWARE_UPDATE_CHECK_TITLE"),
                              Localized::string("SOFTWARE_UPDATE_CHECK_MESSAGE"));
    window.showWindow();
    QApplication::processEvents();
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    QByteArray const dir = qgetenv("SKYLET_SCREENSHOT_DIR");
    // Offscreen runs keep the picture in the test program's own folder (removed at its end).
    QString const folder = QString::fromLocal8Bit(dir.isEmpty() ? qgetenv("SKYLET_TEST_ROOT") : dir);
    QString const path = folder + "/progress_window.png";
    ASSERT_TRUE(window.window()->grab().save(path));
    window.close();
}

}  // namespace
}  // namespace SkyletApp

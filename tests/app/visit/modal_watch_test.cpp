// The tests' modal watch on a real X display: it hands a step the modal window once that window is
// up, however late it comes, and never before.

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "modal_watch.h"

using namespace SkyletAppTest;

namespace {

// How long after a window came up its step may come: the watch looks every 20 ms; the rest is a
// loaded machine's slack.
constexpr qint64 kHandOverMs = 2000;
// A window that nothing closes is closed by the test after this, which then fails.
constexpr int kBoundMs = 10000;

// A window that comes up at once, and one that comes up long after the watch began (a step timed
// to a fixed moment before it finds nothing): each is handed to the step, once, soon after it is
// up; the step is not called while no window is modal.
TEST(ModalWatchTest, HandsTheStepTheWindowOnceItIsUp) {
    for (int const upAfterMs : {0, 1500}) {
        SCOPED_TRACE(upAfterMs);
        QDialog dialog;
        dialog.setWindowTitle(QStringLiteral("late modal"));
        QElapsedTimer clock;
        clock.start();
        qint64 upAt = -1;
        qint64 handedAt = -1;
        QWidget* handed = nullptr;
        int calls = 0;
        bool closedByBound = false;
        ModalWatch watch([&](QWidget* modal) {
            ++calls;
            handed = modal;
            handedAt = clock.elapsed();
            if (modal != nullptr) modal->close();
        });
        QTimer::singleShot(upAfterMs, &dialog, [&] {
            QTimer::singleShot(kBoundMs, &dialog, [&] {
                closedByBound = dialog.isVisible();
                dialog.reject();
            });
            upAt = clock.elapsed();
            dialog.exec();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return upAt >= 0 && !dialog.isVisible(); }, kBoundMs * 2));
        EXPECT_FALSE(closedByBound) << "the window was never handed over";
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(handed, &dialog);
        EXPECT_GE(handedAt, upAt) << "the step came before the window";
        EXPECT_LT(handedAt - upAt, kHandOverMs) << "the step came " << handedAt - upAt << " ms after the window";
    }
}

}  // namespace

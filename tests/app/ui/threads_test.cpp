// Events posted on engine threads: the window's work happens on the GUI thread, the
// operator-message poster waits until its screen shows, and nothing freezes when both threads
// post at once.
// Work crosses threads through Qt's event queue, so this program is not in the thread-sanitizer
// run (Qt is not instrumented); it runs under ASan and UBSan like every test.

#include <QStackedWidget>
#include <QThread>

#include <atomic>
#include <thread>

#include "controller/app_events.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/main_container_view_controller.h"
#include "ui/system_menu_controller.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

class AppMainContainerThreads : public UiTest {
protected:
    MainContainerViewController container{machine, bridge, settings};
};

}  // namespace

TEST_F(AppMainContainerThreads, PostFromAnotherThreadSwitchesOnTheGuiThread) {
    std::atomic<bool> posted{false};
    std::thread engine([&] {
        machine.post(QString::fromLatin1(Events::kNsWifiOff));
        posted = true;
    });
    // The engine thread does not wait for this switch; the GUI thread makes it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return container.currentIndex() == 4; }, 5000));
    engine.join();
    EXPECT_TRUE(posted.load());
}

TEST_F(AppMainContainerThreads, OperatorMessagePosterGoesOnOnlyOnceItsScreenShows) {
    std::atomic<bool> messageShown{false};
    QObject::connect(container.stateViews(), &QStackedWidget::currentChanged, [&](int index) {
        if (index == 6) messageShown = true;
    });
    std::atomic<int> shownWhenReturned{-1};
    std::thread engine([&] {
        machine.post(QString::fromLatin1(Events::kBmsMessaging), QVariantMap{{QStringLiteral("title"), QStringLiteral("t")}});
        shownWhenReturned = messageShown.load() ? 1 : 0;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownWhenReturned.load() >= 0; }, 10000));
    engine.join();
    EXPECT_EQ(shownWhenReturned.load(), 1);
}

TEST_F(AppMainContainerThreads, OperatorMessageFromAnEngineThreadWhileTheGuiThreadPostsDoesNotFreeze) {
    std::atomic<bool> messageShown{false};
    QObject::connect(container.stateViews(), &QStackedWidget::currentChanged, [&](int index) {
        if (index == 6) messageShown = true;
    });
    std::atomic<bool> returned{false};
    std::thread engine([&] {
        for (int i = 0; i < 20; ++i) {
            machine.post(QString::fromLatin1(Events::kBmsMessaging), QVariantMap{{QStringLiteral("n"), i}});
        }
        returned = true;
    });
    // Meanwhile the GUI thread keeps posting on its own; whichever thread delivers, the message
    // screen shows and neither thread waits for ever.
    for (int i = 0; i < 200 && !returned.load(); ++i) {
        machine.post(QString::fromLatin1(Events::kNsConnecting));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, 10000));
    engine.join();
    EXPECT_TRUE(messageShown.load());
}

TEST_F(AppMainContainerThreads, StripAndTrayFollowAnEngineThreadAndTheFlashTicks) {
    AppStatusBarViewController strip(machine);
    SystemMenuController tray(machine, bridge, settings);
    std::thread engine([&] { machine.post(QString::fromLatin1(Events::kNsConnecting)); });
    engine.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.isFlashing(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tray.currentIcon() == SystemMenuController::Icon::Online; }, 5000));
    EXPECT_EQ(strip.imageKind(), AppStatusBarViewController::Image::Spinner);
    EXPECT_EQ(tray.thread(), QThread::currentThread());
    std::thread online([&] { machine.post(QString::fromLatin1(Events::kNsOnline)); });
    online.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tray.isFlashing(); }, 5000));
    EXPECT_EQ(strip.imageKind(), AppStatusBarViewController::Image::Active);
}

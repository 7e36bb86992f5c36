// The two debug windows as real windows on an X server (Xvfb): the state label follows changes
// made on any thread, a forced state posts nothing, the frame is kept; screenshots of both go to
// the build tree's screenshots folder.

#include "controller/state_machine_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QTableWidget>
#include <QTest>

#include <thread>

#include "app/qt_test_printers.h"
#include "controller/app_events.h"
#include "controller/settings.h"
#include "controller/state_machine.h"
#include "fakes/memory_credential_store.h"
#include "support/temp_dir.h"

namespace {

using namespace SkyletApp;

void SaveScreenshot(QWidget& window, QString const& name) {
    QDir().mkpath(SKYLET_SCREENSHOT_DIR);
    QPixmap const shot = window.grab();
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(shot.save(QStringLiteral(SKYLET_SCREENSHOT_DIR "/") + name + ".png"));
}

class AppDebugWindow : public ::testing::Test {
protected:
    QVTest::TempDir dir;
    SkyletAppTest::MemoryCredentialStore store;
    Settings settings{QString::fromStdString(dir.File("settings.conf")), store};
    NotificationCenter center;
    StateMachine machine{center, [] { return false; }};
};

TEST_F(AppDebugWindow, StateWindowFollowsChangesFromAnyThread) {
    StateMachineWindowController window(machine, settings);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ("StateUninitialized", window.shownStateName().toStdString());
    std::thread engine([&] { machine.postEvent(QString::fromLatin1(Events::kInitSuccess)); });
    engine.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.shownStateName() == "StateInitialized"; }, 5000));
    machine.postEvent(QString::fromLatin1(Events::kNsTamselAvailable));
    EXPECT_EQ("StateTamselWifiAvailable", window.shownStateName().toStdString());
    SaveScreenshot(window, "state_machine_window");
}

TEST_F(AppDebugWindow, ForcedStatePostsNothingAndIsWhatTheNextEventMeets) {
    StateMachineWindowController window(machine, settings);
    int notifications = 0;
    for (char const* name : Events::AllEventNames()) {
        center.addObserver(name, [&](Notification const&) { ++notifications; });
    }
    auto* popup = window.findChild<QComboBox*>("popupBtnStates");
    ASSERT_NE(nullptr, popup);
    EXPECT_EQ(18, popup->count());
    EXPECT_EQ(-1, popup->findText("StateConnectFailure"));
    EXPECT_EQ("StateBMS", popup->itemText(0).toStdString());
    window.selectedNewState(popup->findText("StateCaptcha"));
    EXPECT_EQ(AppState::Captcha, machine.state());
    EXPECT_EQ("StateCaptcha", window.shownStateName().toStdString());
    EXPECT_EQ(0, notifications);
    // the captcha state swallows what it does not know
    machine.postEvent(QString::fromLatin1(Events::kNsOnline));
    EXPECT_EQ(AppState::Captcha, machine.state());
    EXPECT_EQ(0, notifications);
}

// A stored frame without a width or a height leaves the window where it was built (compared with
// a window built without any stored frame: construction already applies the stored one).
TEST_F(AppDebugWindow, StoredFrameIsAppliedOnlyWithASize) {
    QRect const built = StateMachineWindowController(machine, settings).geometry();
    for (QRectF const& stored : {QRectF(40, 50, 0, 300), QRectF(40, 50, 300, 0), QRectF(40, 50, 0, 0)}) {
        SCOPED_TRACE(testing::Message() << stored.width() << "x" << stored.height());
        settings.setRect(stored, "StateMachineWindowRect");
        StateMachineWindowController window(machine, settings);
        EXPECT_EQ(built, window.geometry());
        window.refreshView();
        EXPECT_EQ(built, window.geometry());
    }
    settings.setRect(QRectF(40, 50, 420, 160), "StateMachineWindowRect");
    StateMachineWindowController window(machine, settings);
    EXPECT_EQ(QRect(40, 50, 420, 160), window.geometry());
}

TEST_F(AppDebugWindow, EngineEventWindowListsTheTwelveResults) {
    TalEventWindowController window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* table = window.findChild<QTableWidget*>("tableView");
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(12, table->rowCount());
    EXPECT_EQ("TAL Init Success", table->item(0, 0)->text().toStdString());
    EXPECT_EQ("TAL Disconnect Complete", table->item(11, 0)->text().toStdString());
    SaveScreenshot(window, "engine_event_window");
}

}  // namespace

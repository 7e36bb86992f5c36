// The state machine with the GUI thread: a GUI-thread post while an observer holds an engine
// thread waiting for the GUI thread. Qt's event queue is part of the scenario, so this program
// is not in the thread-sanitizer run (Qt is not instrumented).

#include "controller/state_machine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

#include "app/qt_test_printers.h"
#include "controller/app_events.h"
#include "controller/gui_dispatch.h"

namespace {

using SkyletApp::AppState;
using SkyletApp::Notification;
using SkyletApp::NotificationCenter;
using SkyletApp::StateMachine;
namespace Events = SkyletApp::Events;

class AppStateMachine : public ::testing::Test {
protected:
    NotificationCenter center;
    StateMachine machine{center, [] { return false; }};
};

// An observer holds its (engine) thread until the GUI thread has shown something, and meanwhile
// the GUI thread posts an event of its own: the post must return instead of waiting for the
// machine, and both notifications are delivered.
TEST_F(AppStateMachine, GuiPostWhileAnObserverWaitsForTheGuiDoesNotFreeze) {
    std::atomic<bool> inside{false};
    std::atomic<bool> shown{false};
    std::atomic<int> menuSeen{0};
    center.addObserver(QString::fromLatin1(Events::kBmsMessaging), [&](Notification const&) {
        inside = true;
        SkyletApp::performBlock([&] { shown = true; }, true);
    });
    center.addObserver(QString::fromLatin1(Events::kAppMenuPressed), [&](Notification const&) { ++menuSeen; });
    machine.setState(AppState::Connecting);
    std::thread engine([&] { machine.postEvent(QString::fromLatin1(Events::kBmsMessaging), {{"k", 1}}); });
    QElapsedTimer timer;
    timer.start();
    while (!inside && timer.elapsed() < 10000) std::this_thread::yield();
    ASSERT_TRUE(inside);
    machine.setState(AppState::BMS);
    machine.postEvent(QString::fromLatin1(Events::kAppMenuPressed));  // returns: queued behind the observer
    while ((!shown || menuSeen == 0) && timer.elapsed() < 10000) QCoreApplication::processEvents();
    engine.join();
    EXPECT_TRUE(shown);
    EXPECT_EQ(1, menuSeen.load());
}

}  // namespace

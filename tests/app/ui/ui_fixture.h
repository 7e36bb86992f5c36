#pragma once
// What the user-interface tests share: a state machine over its own notification center, a
// recording engine bridge, settings in a fresh file with credentials in memory, short timers,
// and a recorder of the addresses the code asks the browser to open (no browser ever opens).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTest>

#include <memory>
#include <mutex>

#include "app/qt_test_printers.h"
#include "controller/notification_center.h"
#include "controller/settings.h"
#include "controller/state_machine.h"
#include "fakes/memory_credential_store.h"
#include "fakes/recording_bridge.h"
#include "shell/update_hooks.h"
#include "ui/ui_style.h"
#include "url_recorder.h"

namespace SkyletAppTest {

// Records every notification of the given names, in order, on whichever thread.
class NotificationLog {
public:
    NotificationLog(SkyletApp::StateMachine& machine, std::vector<char const*> const& names) : machine_(machine) {
        for (char const* name : names) {
            tokens_.push_back(machine.addObserver(QString::fromLatin1(name), [this](SkyletApp::Notification const& n) {
                std::lock_guard<std::mutex> lock(mu_);
                names_.append(n.name);
            }));
        }
    }
    ~NotificationLog() {
        for (auto t : tokens_) machine_.removeObserver(t);
    }
    QStringList names() {
        std::lock_guard<std::mutex> lock(mu_);
        return names_;
    }
    int count(QString const& name) { return int(names().count(name)); }

private:
    SkyletApp::StateMachine& machine_;
    std::vector<SkyletApp::NotificationCenter::Token> tokens_;
    std::mutex mu_;
    QStringList names_;  // guarded by mu_
};

// Start-up's update hooks, counted; they install nothing and start no updater.
class RecordingUpdateHooks : public SkyletApp::UpdateHooks {
public:
    bool install() override {
        ++installs;
        return false;
    }
    void startBackgroundUpdater() override { ++updaters; }
    void manualSoftwareUpdate(QWidget*) override { ++manualUpdates; }
    void cancelBackground() override { ++cancels; }
    int installs = 0;
    int updaters = 0;
    int manualUpdates = 0;
    int cancels = 0;
};

class UiTest : public testing::Test {
protected:
    UiTest()
        : machine(center, [] { return false; }),
          settings(QStringLiteral("%1/skylet-ui-%2.conf").arg(QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT"))).arg(++counter_),
                   credentials) {
        QFile::remove(settings.fileName());
        SkyletApp::Ui::UiTimings& t = SkyletApp::Ui::Timings();
        t = SkyletApp::Ui::UiTimings{};
        t.menuAutoCloseMs = 200;
        t.menuSlideMs = 0;
        t.flashMs = 20;
        t.miniFadeOutMs = 200;
        t.miniFadeMs = 10;
    }
    ~UiTest() override { QFile::remove(settings.fileName()); }

    // Delivers whatever other threads queued for the GUI thread.
    static void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }

    void Post(char const* name) { machine.post(QString::fromLatin1(name)); }
    void Post(char const* name, QVariantMap const& info) { machine.post(QString::fromLatin1(name), info); }

    SkyletApp::NotificationCenter center;
    SkyletApp::StateMachine machine;
    RecordingBridge bridge;
    MemoryCredentialStore credentials;
    SkyletApp::Settings settings;

private:
    static inline int counter_ = 0;
};

}  // namespace SkyletAppTest

#pragma once
// The application on the test's display: the delegate over the recording bridge, the engine's
// start answered at once with the bridge's network status, and the main window shown.

#include <QSystemTrayIcon>
#include <QtTest/QTest>

#include <memory>

#include "shell/app_delegate.h"
#include "ui/skylet_window.h"
#include "ui_fixture.h"

namespace SkyletAppTest {

class ShownAppTest : public UiTest {
protected:
    ~ShownAppTest() override { delegate.reset(); }

    // A new delegate (the one before, if any, ends first), its window exposed.
    void ShowApp(SkyletApp::NetworkStatus status) {
        delegate.reset();
        bridge.Set([status](RecordingBridge& b) { b.status = status; });
        engine.startInit = [this] {
            delegate->tamselApplicationLayerInitSuccess(bridge);
            return 0;
        };
        delegate = std::make_unique<SkyletApp::AppDelegate>(machine, bridge, engine, settings, hooks);
        delegate->setTrayAvailable(QSystemTrayIcon::isSystemTrayAvailable());
        delegate->setTerminate([] {});
        delegate->start({});
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window(), 10000));
    }

    SkyletApp::EngineControl engine;
    RecordingUpdateHooks hooks;
    std::unique_ptr<SkyletApp::AppDelegate> delegate;
};

}  // namespace SkyletAppTest

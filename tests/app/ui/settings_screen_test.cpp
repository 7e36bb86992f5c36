// The settings screen, offscreen: the UI reason before each stored switch, the free-network
// switches and the engine, the user-name button, the reset alerts, the version line, the
// directory version, the directory update button, the free-network controls' visibility and the
// help panel.

#include "controller/app_events.h"
#include "controller/localized.h"
#include "screen_test_support.h"
#include "ui/app_version.h"
#include "ui/state_settings_view_controller.h"
#include "ui/state_view_base.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

QString L(char const* key) { return Localized::string(QString::fromLatin1(key)); }

class SettingsScreen : public ScreenTest {
protected:
    SettingsScreen() {
        screen = std::make_unique<State_Settings_ViewController>(services);
        screen->view()->show();
        screen->refreshView();
        bridge.ClearCalls();
    }
    std::unique_ptr<State_Settings_ViewController> screen;
};

// A bridge that writes down, with each UI reason, the four switches as stored at that moment.
class ReasonSnoop : public RecordingBridge {
public:
    explicit ReasonSnoop(Settings& settings) : settings_(settings) {}
    void reportUiReason(QString const& reason, bool useScanList) override {
        seen.append(QStringLiteral("%1 %2%3%4%5")
                        .arg(reason)
                        .arg(int(settings_.isNotificationEnabled()))
                        .arg(int(settings_.isSoundEnabled()))
                        .arg(int(settings_.isFreeAuthEnabled()))
                        .arg(int(settings_.isAutoOpenEnabled())));
        RecordingBridge::reportUiReason(reason, useScanList);
    }
    QStringList seen;

private:
    Settings& settings_;
};

}  // namespace

// The reason reaches the engine while the setting still holds its old value.
TEST_F(SettingsScreen, ReasonIsReportedBeforeTheSettingIsStored) {
    ReasonSnoop snoop(settings);
    services.bridge = &snoop;
    settings.setNotificationEnabled(false);
    settings.setSoundEnabled(false);
    settings.setFreeAuthEnabled(false);
    settings.setAutoOpenEnabled(false);
    State_Settings_ViewController own(services);
    own.view()->show();
    own.refreshView();
    own.enableNotifications()->click();  // on
    own.enableSounds()->click();         // on
    own.enableFree()->click();           // on
    own.enableAutoOpen()->click();       // on
    own.enableFree()->click();           // off
    EXPECT_EQ(snoop.seen, QStringList({"ACCOUNT_NOTIFY_WIFI_ON 0000", "ACCOUNT_ENABLE_SOUNDS_ON 1000",
                                       "ACCOUNT_ALWAYS_ACCEPT_TOS_ON 1100", "ACCOUNT_AUTO_CONNECT_FREE_ON 1110",
                                       "ACCOUNT_ALWAYS_ACCEPT_TOS_OFF 1111"}));
}

// Each switch reports its reason before the setting is stored; the engine hears the free
// switches' combined state once after.
TEST_F(SettingsScreen, ReasonBeforeEachStore) {
    struct Case {
        QCheckBox* (State_Settings_ViewController::*box)() const;
        char const* reason;
        bool (Settings::*stored)();
        bool engine;  // whether the engine's automatic connection is told
    };
    settings.setFreeAuthEnabled(true);
    screen->refreshView();
    std::vector<Case> const cases = {
        {&State_Settings_ViewController::enableNotifications, "ACCOUNT_NOTIFY_WIFI", &Settings::isNotificationEnabled, false},
        {&State_Settings_ViewController::enableSounds, "ACCOUNT_ENABLE_SOUNDS", &Settings::isSoundEnabled, false},
        {&State_Settings_ViewController::enableAutoOpen, "ACCOUNT_AUTO_CONNECT_FREE", &Settings::isAutoOpenEnabled, true},
        {&State_Settings_ViewController::enableFree, "ACCOUNT_ALWAYS_ACCEPT_TOS", &Settings::isFreeAuthEnabled, true},
    };
    for (Case const& c : cases) {
        QCheckBox* box = ((*screen).*c.box)();
        for (int round = 0; round < 2; ++round) {
            bool const before = ((settings).*c.stored)();
            SCOPED_TRACE(std::string(c.reason) + (before ? " off" : " on"));
            bridge.ClearCalls();
            // Checked from the recording: the stored value is still the old one when the reason arrives.
            box->click();
            QStringList const calls = bridge.Calls();
            ASSERT_GE(calls.size(), 1);
            EXPECT_EQ(calls[0], QStringLiteral("reportUiReason %1_%2 0").arg(QString::fromLatin1(c.reason), before ? "OFF" : "ON"));
            EXPECT_EQ(((settings).*c.stored)(), !before);
            EXPECT_EQ(calls.size(), c.engine ? 2 : 1);
            if (c.engine) {
                EXPECT_EQ(calls.last(), QStringLiteral("setAutoConnect %1")
                                            .arg(settings.isAutoOpenEnabled() && settings.isFreeAuthEnabled() ? 1 : 0));
            }
        }
    }
}

// Always-accept off disables and clears auto-connect; on again re-enables it and the engine
// connects automatically only when auto-connect is stored on. Auto-connect alone never turns
// the engine on while always-accept is off.
TEST_F(SettingsScreen, AlwaysAcceptOffAndOn) {
    settings.setFreeAuthEnabled(true);
    settings.setAutoOpenEnabled(true);
    screen->refreshView();
    EXPECT_TRUE(screen->enableAutoOpen()->isEnabled());
    screen->enableFree()->click();
    EXPECT_FALSE(screen->enableAutoOpen()->isEnabled());
    EXPECT_FALSE(screen->enableAutoOpen()->isChecked());
    EXPECT_FALSE(settings.isAutoOpenEnabled());
    EXPECT_FALSE(settings.isFreeAuthEnabled());
    EXPECT_EQ(bridge.Calls(), QStringList({"reportUiReason ACCOUNT_ALWAYS_ACCEPT_TOS_OFF 0", "setAutoConnect 0"}));

    bridge.ClearCalls();
    screen->enableAutoOpen(true);  // the switch is disabled; the action itself stores but the engine stays off
    EXPECT_TRUE(settings.isAutoOpenEnabled());
    EXPECT_EQ(bridge.Calls().last(), QStringLiteral("setAutoConnect 0"));

    bridge.ClearCalls();
    screen->enableFree()->click();
    EXPECT_TRUE(screen->enableAutoOpen()->isEnabled());
    EXPECT_TRUE(settings.isFreeAuthEnabled());
    EXPECT_EQ(bridge.Calls(), QStringList({"reportUiReason ACCOUNT_ALWAYS_ACCEPT_TOS_ON 0", "setAutoConnect 1"}));

    settings.setAutoOpenEnabled(false);
    screen->enableFree()->click();
    bridge.ClearCalls();
    screen->enableFree()->click();
    EXPECT_EQ(bridge.Calls().last(), QStringLiteral("setAutoConnect 0"));
}

TEST_F(SettingsScreen, UserNameButtonShowsTheStoredNameOrSaysToEnterOne) {
    EXPECT_EQ(screen->changeUsername()->text(), L("SETTINGS_NO_USERNAME"));  // no empty link
    settings.setUsername(QStringLiteral("a&b <b>"));
    screen->setUsername();
    EXPECT_EQ(screen->changeUsername()->text(), QStringLiteral("a&&b <b>"));  // "&" shown, not a shortcut
    // The dialog runs, then the button shows what it stored.
    dialogOutcome = DialogOutcome::Ok;
    screen->changeUsername()->click();
    EXPECT_EQ(dialogRuns, 1);
    EXPECT_EQ(screen->changeUsername()->text(), QStringLiteral("alice"));
    dialogOutcome = DialogOutcome::OkEmptied;
    screen->changeUsername()->click();
    EXPECT_EQ(screen->changeUsername()->text(), L("SETTINGS_NO_USERNAME"));
}

TEST_F(SettingsScreen, ResetCancelChangesNothingOkResetsAndConfirms) {
    AnswerMessageBoxes({L("APPSTR_BUTTON_CANCEL")});
    screen->resetHotspotDirBtn()->click();
    EXPECT_EQ(bridge.Calls(), QStringList());
    EXPECT_EQ(alertTexts.value(0), L("SETTINGS_RESET_QUESTION"));
    // The question the user answers says what OK does: the directory that came with the program
    // comes back and the updates downloaded since go (a bare "customer care may ask" said neither).
    for (char const* words : {"puts back the hotspot directory", "drops the updates downloaded since"}) {
        EXPECT_TRUE(alertTexts.value(0).contains(QLatin1String(words))) << words << " not in: " << alertTexts.value(0).toStdString();
    }

    alertTexts.clear();
    AnswerMessageBoxes({L("APPSTR_BUTTON_OK"), L("APPSTR_BUTTON_OK")});
    screen->resetHotspotDirBtn()->click();
    EXPECT_EQ(bridge.Calls(), QStringList{QStringLiteral("resetDirectory")});
    ASSERT_EQ(alertTexts.size(), 2);
    EXPECT_EQ(alertTexts[1], L("SETTINGS_RESET_RESULT_SUCCESS"));

    // The engine refused (a connect or an update runs): the user is told it was not done.
    alertTexts.clear();
    bridge.Set([](RecordingBridge& b) { b.resetSucceeds = false; });
    AnswerMessageBoxes({L("APPSTR_BUTTON_OK"), L("APPSTR_BUTTON_OK")});
    screen->resetHotspotDirBtn()->click();
    ASSERT_EQ(alertTexts.size(), 2);
    EXPECT_EQ(alertTexts[1], L("SETTINGS_RESET_RESULT_NOT_DONE"));
}

TEST_F(SettingsScreen, GreyLineUnderTheDetailsIsNotTheResetQuestion) {
    // The grey line sits under the version, network and directory details: it tells what they are
    // for, while the reset's consequences belong to the question asked when the button is pressed.
    auto* care = screen->view()->findChild<QLabel*>(QStringLiteral("headingCustomerCare"));
    ASSERT_NE(care, nullptr);
    EXPECT_EQ(care->text(), L("SETTINGS_CUST_CARE_MESSAGE"));
    EXPECT_TRUE(care->text().contains(QLatin1String("details above"))) << care->text().toStdString();
    EXPECT_NE(care->text(), L("SETTINGS_RESET_QUESTION"));
    EXPECT_FALSE(care->text().contains(QLatin1String("Resetting"))) << care->text().toStdString();
}

TEST_F(SettingsScreen, VersionLineDirectoryVersionAndNetwork) {
    bridge.Set([](RecordingBridge& b) {
        b.support.sccCode = QStringLiteral("SCC42");
        b.support.directoryVersion = QStringLiteral("2026.12.01");
        b.support.ssid = QStringLiteral("<b>Hall</b>");
    });
    screen->refreshView();
    EXPECT_EQ(screen->softwareVersion()->text(), QStringLiteral("5.8.0257 (SCC: SCC42)"));
    EXPECT_EQ(screen->directoryVersion()->text(), QStringLiteral("2026.12.01"));
    EXPECT_EQ(screen->currSSID()->text(), QStringLiteral("<b>Hall</b>"));
    EXPECT_EQ(screen->currSSID()->textFormat(), Qt::PlainText);
    // An empty directory version keeps the previous text; with no code the version stands alone.
    bridge.Set([](RecordingBridge& b) {
        b.support.sccCode.clear();
        b.support.directoryVersion.clear();
    });
    screen->refreshView();
    EXPECT_EQ(screen->directoryVersion()->text(), QStringLiteral("2026.12.01"));
    EXPECT_EQ(screen->softwareVersion()->text(), QStringLiteral("5.8.0257"));
    // No network: a word after the heading, not a blank.
    bridge.Set([](RecordingBridge& b) { b.support.ssid.clear(); });
    screen->refreshView();
    EXPECT_EQ(screen->currSSID()->text(), L("SETTINGS_NO_NETWORK"));
}

// The free-network controls by the server's settings and the engine.
TEST_F(SettingsScreen, FreeControlsVisibility) {
    struct Case {
        char const* free;
        char const* autoLogin;
        bool engineOff;
        bool acceptShown, autoShown;
    };
    std::vector<Case> const cases = {
        {nullptr, nullptr, false, true, true},    {"Disable", nullptr, false, false, false},
        {nullptr, nullptr, true, false, false},   {nullptr, "Disable", false, true, false},
        {"Enable", "Disable", false, true, false}, {"Disable", "Disable", false, false, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.free ? c.free : "-") << " " << (c.autoLogin ? c.autoLogin : "-") << " "
                                        << c.engineOff);
        bridge.Set([&c](RecordingBridge& b) {
            b.serverSettings.clear();
            if (c.free) b.serverSettings[QStringLiteral("/client/free-login/")] = QString::fromLatin1(c.free);
            if (c.autoLogin) b.serverSettings[QStringLiteral("/client/free-login/auto/")] = QString::fromLatin1(c.autoLogin);
            b.freeDisabled = c.engineOff;
        });
        State_Settings_ViewController fresh(services);
        fresh.view()->show();
        fresh.refreshView();
        EXPECT_EQ(fresh.enableFree()->isVisible(), c.acceptShown);
        EXPECT_EQ(fresh.freeAcceptHelp()->isVisible(), c.acceptShown);
        EXPECT_EQ(fresh.enableAutoOpen()->isVisible(), c.autoShown);
        EXPECT_EQ(fresh.autoConnectHelp()->isVisible(), c.autoShown);
    }
}

TEST_F(SettingsScreen, UpdateButtonRunsTheManualUpdateThenRefreshes) {
    bridge.Set([](RecordingBridge& b) { b.support.sccCode = QStringLiteral("NEW"); });
    screen->updateSoftwareBtn()->click();
    EXPECT_EQ(updateRuns, 1);
    EXPECT_EQ(screen->softwareVersion()->text(), QStringLiteral("5.8.0257 (SCC: NEW)"));
    // Without an updater the button does nothing but refresh.
    services.manualSoftwareUpdate = nullptr;
    State_Settings_ViewController bare(services);
    bare.clickUpdateSoftware();
    EXPECT_EQ(updateRuns, 1);
}

// The directory button posts the update request (the delegate runs the progress window on it)
// and re-reads the screen only after that request was handled.
TEST_F(SettingsScreen, DirectoryUpdateButtonPostsTheUpdateThenRefreshes) {
    ASSERT_TRUE(screen->updateHotspotsBtn()->isVisible());
    EXPECT_EQ(screen->updateHotspotsBtn()->text(), L("SETTINGS_UPDATE_HOTSPOT_BTN"));
    QString const before = screen->directoryVersion()->text();
    bridge.Set([](RecordingBridge& b) { b.support.directoryVersion = QStringLiteral("2026.12.13"); });
    QStringList shownWhenPosted;
    auto const token = machine.addObserver(QString::fromLatin1(Events::kUpdateConfigurationFile),
                                           [&](Notification const&) { shownWhenPosted << screen->directoryVersion()->text(); });
    screen->updateHotspotsBtn()->click();
    machine.removeObserver(token);
    EXPECT_EQ(shownWhenPosted, QStringList{before});
    EXPECT_EQ(screen->directoryVersion()->text(), QStringLiteral("2026.12.13"));
}

TEST_F(SettingsScreen, EngineStartRefreshesAndHelpPanelSlides) {
    settings.setSoundEnabled(true);
    Post(Events::kInitSuccess);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->enableSounds()->isChecked(); }, 5000));

    EXPECT_EQ(screen->helpView()->x(), StateViewBase::kWidth);
    screen->freeAcceptHelp()->click();
    EXPECT_EQ(screen->helpView()->pos(), QPoint(0, 0));
    EXPECT_EQ(screen->htmlViewer()->source().fileName(), QStringLiteral("faqs_free_true.html"));
    QTest::mouseClick(screen->backButton(), Qt::LeftButton);
    EXPECT_EQ(screen->helpView()->x(), StateViewBase::kWidth);
    screen->autoConnectHelp()->click();
    EXPECT_EQ(screen->helpView()->x(), 0);
    screen->refreshView();  // a refresh puts the panel away
    EXPECT_EQ(screen->helpView()->x(), StateViewBase::kWidth);
}

// test-label: threads
// The application state machine: every row of the state table through the machine (successor and
// the notifications in order), the machine's own rules, and its delivery: no observer under the
// lock, a stale successor never wins, one event's identical notifications go out once, and
// posters on many threads are delivered one at a time. (The GUI-thread case is in
// state_machine_gui_test.cpp.)

#include "controller/state_machine.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/qt_test_printers.h"
#include "controller/app_events.h"

namespace {

using SkyletApp::AppState;
using SkyletApp::Notification;
using SkyletApp::NotificationCenter;
using SkyletApp::StateMachine;
namespace Events = SkyletApp::Events;

// Every notification of every known name (and "AppEvent_Other"), as "name" or "name+" (with user
// info), in delivery order.
class Recorder {
public:
    // Each name gets its own observer, so a notification is recorded once only if AllEventNames()
    // lists its name once. One under a name that is not watched leaves no trace here, so a new
    // event has to be in that list before a row can expect it or catch it as a surprise.
    explicit Recorder(NotificationCenter& center) {
        for (char const* name : Events::AllEventNames()) Watch(center, QString::fromLatin1(name));
        Watch(center, QStringLiteral("AppEvent_Other"));
    }
    // Joining and clearing happen under one lock, so each entry is handed out once and none is
    // lost between the two steps. The result is empty when nothing was delivered since the last
    // call.
    QString Take() {
        std::lock_guard<std::mutex> lock(mu_);
        QString const all = seen_.join(QLatin1Char(','));
        seen_.clear();
        return all;
    }

private:
    void Watch(NotificationCenter& center, QString const& name) {
        // The callback keeps a pointer to this recorder, so nothing may be posted through the
        // center once the recorder is gone.
        center.addObserver(name, [this](Notification const& n) {
            std::lock_guard<std::mutex> lock(mu_);
            // User info counts by being present: a map without entries would still add the "+".
            // Its values are not recorded, so the table cannot tell one set of user info from
            // another.
            seen_ << n.name + (n.userInfo ? QStringLiteral("+") : QString());
        });
    }
    std::mutex mu_;
    QStringList seen_;
};

// Short forms in the table: "chg" is the will/did-change pair, "NS_" the network-status prefix,
// "Other" an event no row names, a trailing "+" a notification with user info.
QString Expand(QString text) {
    // Plain replacement wherever a short form occurs: "chg,NS_WifiOff" becomes
    // "StateMachine_StateWillChange,StateMachine_StateDidChange,AppEvent_NetworkStatus_WifiOff". A
    // full name that itself contained "chg" or "NS_" would be altered too. Neither replacement
    // produces the other's short form, so their order does not matter.
    text.replace(QStringLiteral("chg"), QStringLiteral("StateMachine_StateWillChange,StateMachine_StateDidChange"));
    text.replace(QStringLiteral("NS_"), QStringLiteral("AppEvent_NetworkStatus_"));
    return text;
}

// Turns the event column into the name to post: "NS_Online" gives "AppEvent_NetworkStatus_Online",
// while "TalEvent_InitSuccess" is posted as written. "chg" is not handled, as it stands for two
// notifications and not for an event.
QString EventName(QString const& shortName) {
    if (shortName.startsWith(QStringLiteral("NS_"))) return Expand(shortName);
    return shortName;
}

// One step of the machine: force `state`, post `event`, then compare the state reached and what
// was delivered on the way.
struct Row {
    AppState state;
    char const* event;
    // The same event can be answered differently with user info: Initialized goes to Connected on
    // a plain NS_Online, but with user info it stays and still sends the change pair.
    bool withInfo;
    // Equal to `state` when the machine stays, which does not settle whether the change pair goes
    // out: WifiOff stays on AppEvent_TurnWifiOn without it, HtmlViewer stays on
    // AppEvent_MenuPopup_Wifi with it.
    AppState successor;
    // Compared as one string, so names, order, commas and each "+" count, and "" demands that
    // nothing was recorded.
    char const* posts;
};

using S = AppState;
// Where a name stands relative to "chg" is part of what is checked. FreeTermsOfService with
// AppEvent_FreeTermsOfService_Accept delivers AppEvent_FreeConnectNow, then the change pair, then
// the accept event, so observers of the first run before the change is announced and observers of
// the last after it. Rows are grouped by starting state, with the machine's own rules at the end.
// Each row forces its state, so a new one can go in anywhere.
Row const kTable[] = {
    {S::Uninitialized, "TalEvent_InitSuccess", false, S::Initialized, "chg,TalEvent_InitSuccess"},
    {S::Uninitialized, "TalEvent_InitFailure", false, S::StartupFailed, "chg"},
    {S::Uninitialized, "AppEvent_Other", false, S::Uninitialized, ""},
    {S::Uninitialized, "AppEvent_Other", true, S::Uninitialized, "AppEvent_Other+,chg"},
    {S::Initialized, "NS_WifiOff", false, S::WifiOff, "chg,NS_WifiOff"},
    {S::Initialized, "NS_TamselAvailable", false, S::TamselWifiAvailable, "chg,NS_TamselAvailable"},
    {S::Initialized, "NS_FreeAvailable", false, S::FreeWifiAvailable, "chg,NS_FreeAvailable"},
    {S::Initialized, "NS_Online", false, S::Connected, "chg,NS_Online"},
    {S::Initialized, "NS_NoWifiAvailable", false, S::NoWifiAvailable, "chg,NS_NoWifiAvailable"},
    {S::Initialized, "AppEvent_Other", false, S::Initialized, "AppEvent_Other"},
    {S::Initialized, "NS_Online", true, S::Initialized, "NS_Online+,chg"},
    // the state re-posts and the machine (no successor) posts again: one goes out
    {S::WifiOff, "AppEvent_TurnWifiOn", false, S::WifiOff, "AppEvent_TurnWifiOn"},
    {S::WifiOff, "NS_Online", false, S::Connected, "chg,NS_Online"},
    {S::WifiOff, "NS_TamselAvailable", false, S::TamselWifiAvailable, "chg,NS_TamselAvailable"},
    {S::WifiOff, "NS_FreeAvailable", false, S::FreeWifiAvailable, "chg,NS_FreeAvailable"},
    {S::WifiOff, "AppEvent_Other", false, S::WifiOff, "AppEvent_Other"},
    {S::WifiOff, "AppEvent_Other", true, S::WifiOff, "AppEvent_Other+,chg"},
    {S::NoWifiAvailable, "NS_NoWifiAvailable", false, S::NoWifiAvailable, ""},
    {S::NoWifiAvailable, "NS_TamselAvailable", false, S::TamselWifiAvailable, "chg,NS_TamselAvailable"},
    {S::NoWifiAvailable, "NS_FreeAvailable", false, S::FreeWifiAvailable, "chg,NS_FreeAvailable"},
    {S::NoWifiAvailable, "NS_Online", false, S::Connected, "chg,NS_Online"},
    {S::NoWifiAvailable, "AppEvent_Other", false, S::NoWifiAvailable, "AppEvent_Other"},
    {S::TamselWifiAvailable, "NS_Online", false, S::Connected, "chg,NS_Online"},
    {S::TamselWifiAvailable, "NS_WifiOff", false, S::WifiOff, "chg,NS_WifiOff"},
    // re-posted by the state and again by the entered state: one connect, not two
    {S::TamselWifiAvailable, "AppEvent_TamselConnectNow", false, S::Connecting, "AppEvent_TamselConnectNow,chg"},
    {S::TamselWifiAvailable, "AppEvent_Other", false, S::TamselWifiAvailable, "AppEvent_Other"},
    {S::FreeWifiAvailable, "AppEvent_FreeConnectNow", false, S::Connecting, "AppEvent_FreeConnectNow,chg"},
    {S::FreeWifiAvailable, "AppEvent_FreeTermsOfService", false, S::FreeTermsOfService,
     "AppEvent_FreeTermsOfService,chg"},
    {S::FreeWifiAvailable, "NS_WifiOff", false, S::WifiOff, "chg,NS_WifiOff"},
    {S::FreeWifiAvailable, "NS_Online", false, S::Connected, "chg,NS_Online"},
    {S::FreeWifiAvailable, "AppEvent_Other", false, S::FreeWifiAvailable, "AppEvent_Other"},
    {S::FreeTermsOfService, "AppEvent_FreeConnectNow", false, S::Connecting, "AppEvent_FreeConnectNow,chg"},
    {S::FreeTermsOfService, "AppEvent_FreeTermsOfService_Accept", false, S::Connecting,
     "AppEvent_FreeConnectNow,chg,AppEvent_FreeTermsOfService_Accept"},
    {S::FreeTermsOfService, "AppEvent_FreeTermsOfService_Decline", false, S::FreeWifiAvailable,
     "NS_FreeAvailable,chg"},
    {S::FreeTermsOfService, "AppEvent_HtmlViewer_FAQ", false, S::HtmlViewer, "AppEvent_HtmlViewer_FAQ,chg"},
    {S::FreeTermsOfService, "AppEvent_HtmlViewer_FreeHelp", false, S::HtmlViewer,
     "AppEvent_HtmlViewer_FreeHelp,chg"},
    {S::FreeTermsOfService, "AppEvent_HtmlViewer_AutoConnectHelp", false, S::HtmlViewer,
     "AppEvent_HtmlViewer_AutoConnectHelp,chg"},
    {S::FreeTermsOfService, "AppEvent_HtmlViewer_CustomerAgreement", false, S::HtmlViewer,
     "AppEvent_HtmlViewer_CustomerAgreement,chg"},
    {S::FreeTermsOfService, "AppEvent_Other", false, S::FreeTermsOfService, "AppEvent_Other"},
    {S::HtmlViewer, "AppEvent_HtmlViewer_BackButton", false, S::FreeTermsOfService,
     "chg,AppEvent_FreeTermsOfService"},
    {S::HtmlViewer, "AppEvent_Other", false, S::HtmlViewer, "AppEvent_Other"},
    // the slide-in menu's button is swallowed while connecting
    {S::Connecting, "AppEvent_AppMenuPressed", false, S::Connecting, ""},
    {S::Connecting, "AppEvent_AppMenuPressed", true, S::Connecting, "chg"},
    {S::Connecting, "TalEvent_CaptchaPrompt", false, S::Captcha, "chg,TalEvent_CaptchaPrompt"},
    {S::Connecting, "NS_Online", false, S::Connected, "chg,NS_Online"},
    {S::Connecting, "TalEvent_LoginTamselSuccess", false, S::Connected, "chg,TalEvent_LoginTamselSuccess"},
    {S::Connecting, "AppEvent_FreeConnectSuccess", false, S::Connected, "chg,AppEvent_FreeConnectSuccess"},
    {S::Connecting, "AppEvent_FreeConnectFailure", false, S::ConnectFailure, "chg,AppEvent_ConnectGeneralFailure"},
    {S::Connecting, "TalEvent_LoginTamselFailure", false, S::ConnectFailure, "chg,AppEvent_ConnectGeneralFailure"},
    {S::Connecting, "AppEvent_Other", false, S::Connecting, "AppEvent_Other"},
    {S::Connecting, "TalEvent_LoginTamselFailure", true, S::ConnectFailure, "chg,AppEvent_ConnectGeneralFailure+"},
    {S::Connecting, "AppEvent_BmsMessaging", true, S::BMS, "AppEvent_BmsMessaging+,chg"},
    {S::Connecting, "NS_Connecting", true, S::Connecting, "NS_Connecting+,chg"},
    {S::Connecting, "TalEvent_CaptchaPrompt", true, S::Captcha, "chg,TalEvent_CaptchaPrompt+"},
    {S::Connecting, "AppEvent_Other", true, S::Connecting, "chg"},
    {S::Captcha, "TalEvent_CaptchaCancel", false, S::TamselWifiAvailable, "chg,NS_TamselAvailable"},
    {S::Captcha, "TalEvent_CaptchaResponse", true, S::Connecting, "TalEvent_CaptchaResponse+,chg"},
    {S::Captcha, "AppEvent_Other", false, S::Captcha, ""},
    {S::Captcha, "AppEvent_Other", true, S::Captcha, "chg,AppEvent_Other+"},
    {S::BMS, "AppEvent_BmsPopup", true, S::BmsPopup, "AppEvent_BmsPopup+,chg"},
    {S::BMS, "AppEvent_BmsCancel", true, S::BmsPopup, "chg,AppEvent_BmsCancel+"},
    {S::BMS, "AppEvent_BmsUrl", true, S::BmsPopup, "chg,AppEvent_BmsUrl+"},
    {S::BMS, "AppEvent_TamselConnectNow", true, S::Connecting, "AppEvent_TamselConnectNow+,chg"},
    {S::BMS, "AppEvent_BmsActionLogin", true, S::Connecting, "AppEvent_BmsActionLogin+,chg"},
    {S::BMS, "AppEvent_Other", true, S::BMS, "AppEvent_Other+"},
    {S::BMS, "AppEvent_TamselConnectNow", false, S::Connecting, "AppEvent_TamselConnectNow,chg"},
    {S::BMS, "NS_TamselAvailable", false, S::BMS, ""},
    {S::BMS, "AppEvent_MenuPopup_Wifi", false, S::BMS, "AppView_Display_BMSView"},
    {S::BMS, "AppEvent_BmsCancel", false, S::BMS, "AppEvent_RefreshNetworkViewState,AppEvent_BmsCancel"},
    {S::BMS, "AppEvent_Other", false, S::BMS, "AppEvent_Other"},
    {S::BmsPopup, "AppEvent_BmsBack", false, S::BMS, "AppView_Display_BMSView,chg"},
    {S::BmsPopup, "AppEvent_BmsBack", true, S::BMS, "AppView_Display_BMSView+,chg"},
    {S::BmsPopup, "AppEvent_Other", false, S::BmsPopup, "AppEvent_Other"},
    {S::BmsPopup, "AppEvent_Other", true, S::BmsPopup, "AppEvent_Other+"},
    {S::BmsUrl, "AppEvent_BmsBack", false, S::TamselWifiAvailable, "chg,NS_TamselAvailable"},
    {S::BmsUrl, "AppEvent_BmsBack", true, S::BmsUrl, "AppEvent_BmsBack+"},
    {S::Eula, "AppEvent_EulaAgree", false, S::Initialized, "chg,AppEvent_EulaAgree"},
    {S::Eula, "AppEvent_EulaDisagree", false, S::Eula, "AppEvent_EulaDisagree"},
    {S::Eula, "AppEvent_AppExit", false, S::Eula, "AppEvent_AppExit"},
    {S::Eula, "AppEvent_Other", false, S::Eula, ""},
    {S::Eula, "AppEvent_Other", true, S::Eula, "AppEvent_Other+,chg"},
    {S::Connected, "NS_WifiOff", false, S::WifiOff, "chg,NS_WifiOff"},
    {S::Connected, "NS_WifiOff", true, S::WifiOff, "chg"},
    {S::Connected, "NS_TamselAvailable", false, S::TamselWifiAvailable, "chg,NS_TamselAvailable"},
    {S::Connected, "NS_FreeAvailable", true, S::FreeWifiAvailable, "chg"},
    {S::Connected, "AppEvent_Other", false, S::Connected, "AppEvent_Other"},
    {S::Connected, "AppEvent_Other", true, S::Connected, "AppEvent_Other+"},
    {S::ConnectFailure, "AppEvent_MenuPopup_Wifi", false, S::ConnectFailure, "AppEvent_RefreshNetworkViewState"},
    {S::ConnectFailure, "AppEvent_MenuPopup_Wifi", true, S::ConnectFailure,
     "AppEvent_RefreshNetworkViewState,chg,AppEvent_ConnectGeneralFailure+"},
    {S::ConnectFailure, "NS_FreeAvailable", false, S::ConnectFailure, ""},
    {S::ConnectFailure, "NS_TamselAvailable", true, S::ConnectFailure, "chg,AppEvent_ConnectGeneralFailure+"},
    // online after all (the portal let the user in past the script's limit): the online screen
    {S::ConnectFailure, "NS_Online", false, S::Connected, "chg,NS_Online"},
    {S::ConnectFailure, "NS_Online", true, S::ConnectFailure, "NS_Online+"},
    // a failed connect stays on screen: only a refresh request passes
    {S::ConnectFailure, "AppEvent_Other", false, S::ConnectFailure, ""},
    {S::ConnectFailure, "AppEvent_RefreshNetworkViewState", false, S::ConnectFailure,
     "AppEvent_RefreshNetworkViewState"},
    {S::ConnectFailure, "AppEvent_Other", true, S::ConnectFailure, "AppEvent_Other+"},
    {S::StartupFailed, "AppEvent_Other", false, S::StartupFailed, "AppEvent_Other"},
    {S::Offline, "AppEvent_Other", true, S::Offline, "AppEvent_Other+,chg"},
    {S::FreeLoginOnAsk, "TalEvent_InitSuccess", false, S::FreeLoginOnAsk, "TalEvent_InitSuccess"},
    // the machine's own rules: an unclaimed no-Wi-Fi status, and the home button's refresh
    {S::TamselWifiAvailable, "NS_NoWifiAvailable", false, S::NoWifiAvailable, "chg,NS_NoWifiAvailable"},
    {S::BMS, "NS_NoWifiAvailable", true, S::NoWifiAvailable, "chg"},
    {S::TamselWifiAvailable, "AppEvent_MenuPopup_Wifi", false, S::TamselWifiAvailable, "chg,NS_TamselAvailable"},
    {S::Captcha, "AppEvent_MenuPopup_Wifi", false, S::Captcha, ""},
    {S::HtmlViewer, "AppEvent_MenuPopup_Wifi", false, S::HtmlViewer, "chg"},
};

class AppStateMachine : public ::testing::Test {
protected:
    // Declared first because the machine and the recorder both take a reference to it: members are
    // destroyed in reverse order, so the center outlives both.
    NotificationCenter center;
    // The machine gets at this through the lambda below, so a test can still change it after the
    // machine is built. The table's rows run with false.
    std::atomic<bool> freeAuth{false};
    StateMachine machine{center, [this] { return freeAuth.load(); }};
    Recorder recorder{center};
};

TEST_F(AppStateMachine, EveryRowOfTheTable) {
    QVariantMap const info{{QStringLiteral("k"), QStringLiteral("v")}};
    for (Row const& row : kTable) {
        // setState() posts nothing, so this set-up step adds nothing to the row's recorded text.
        // It also makes the row independent of where the previous one ended.
        machine.setState(row.state);
        QString const event = EventName(QString::fromLatin1(row.event));
        if (row.withInfo) {
            machine.postEvent(event, info);
        } else {
            machine.postEvent(event);
        }
        // Names the row when one of the checks below fails, as the line number alone is the same
        // for the whole table.
        SCOPED_TRACE(SkyletApp::StateClassName(row.state).toStdString() + " + " + row.event +
                     (row.withInfo ? " (with user info)" : ""));
        EXPECT_EQ(SkyletApp::StateClassName(row.successor).toStdString(),
                  SkyletApp::StateClassName(machine.state()).toStdString());
        // Take() also empties the recorder, and EXPECT lets the loop go on, so a failing row
        // neither stops the table nor leaves its notifications to the next one. Nothing waits
        // here: delivery must be complete when postEvent() returns.
        EXPECT_EQ(Expand(QString::fromLatin1(row.posts)).toStdString(), recorder.Take().toStdString());
    }
}

TEST_F(AppStateMachine, TermsStateStartsAFreeConnectAtOnceWhenTermsAreAlwaysAccepted) {
    // With false, the table's row for the same event expects only AppEvent_FreeTermsOfService and
    // the change pair; with true, AppEvent_FreeConnectNow follows them.
    freeAuth = true;
    machine.setState(AppState::FreeWifiAvailable);
    machine.postEvent(QString::fromLatin1(Events::kFreeTermsOfService));
    // The connect goes out as a notification and is not fed back into the machine as an event;
    // otherwise the state would already be Connecting, as the table's row for
    // AppEvent_FreeConnectNow shows.
    EXPECT_EQ(AppState::FreeTermsOfService, machine.state());
    EXPECT_EQ(Expand("AppEvent_FreeTermsOfService,chg,AppEvent_FreeConnectNow").toStdString(),
              recorder.Take().toStdString());
    // the connect's result is not the terms state's business: re-posted unclaimed, the state stays
    machine.postEvent(QString::fromLatin1(Events::kFreeConnectSuccess));
    EXPECT_EQ(AppState::FreeTermsOfService, machine.state());
    EXPECT_EQ("AppEvent_FreeConnectSuccess", recorder.Take().toStdString());
}

// Both calls set the state without an event, but only changeState() with a real successor
// announces it. That gives one change pair here, for the move from Captcha to Initialized; the
// nullopt call and both setState() calls leave the recorder empty.
TEST_F(AppStateMachine, ChangeStateToNoneKeepsTheStateAndForcedStatesPostNothing) {
    machine.setState(AppState::Connected);
    machine.changeState(std::nullopt, QStringLiteral("x"));
    EXPECT_EQ(AppState::Connected, machine.state());
    EXPECT_EQ("", recorder.Take().toStdString());
    machine.setState(AppState::Captcha);
    EXPECT_EQ("", recorder.Take().toStdString());
    machine.changeState(AppState::Initialized, QStringLiteral("refreshNetworkAndViewState"));
    EXPECT_EQ(Expand("chg").toStdString(), recorder.Take().toStdString());
}

// A failed connect, the home button, and the delegate's refresh (observing the refresh request)
// that moves to the network's state: the refresh must win, not the failure state's "stay".
TEST_F(AppStateMachine, ObserversRefreshIsNotUndoneByTheTransitionThatPostedIt) {
    // This observer calls back into the machine while the postEvent() below is still delivering,
    // which works only because no notification goes out with the machine's lock held.
    center.addObserver(QString::fromLatin1(Events::kRefreshNetworkViewState), [&](Notification const&) {
        // The step through Initialized is needed: ConnectFailure stays put on network statuses
        // such as NS_FreeAvailable, while Initialized moves to TamselWifiAvailable on
        // NS_TamselAvailable.
        machine.changeState(AppState::Initialized, QStringLiteral("refreshNetworkAndViewState"));
        machine.postEvent(QString::fromLatin1(Events::kNsTamselAvailable));
    });
    machine.setState(AppState::ConnectFailure);
    // ConnectFailure answers this event with the refresh request and names itself as successor.
    // Meanwhile the observer has moved the machine to Initialized and on to TamselWifiAvailable,
    // so that successor is stale. Storing it anyway would end the test in ConnectFailure.
    machine.postEvent(QString::fromLatin1(Events::kMenuPopupWifi));
    EXPECT_EQ(AppState::TamselWifiAvailable, machine.state());
}

// Events from many threads at once: every notification reaches the observers exactly once, in
// each poster's order, and no observer ever runs inside another.
TEST_F(AppStateMachine, ConcurrentPostersAreDeliveredOnceEachOneAtATime) {
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::mutex mu;
    std::map<int, std::vector<int>> seen;
    center.addObserver(QStringLiteral("AppEvent_Other"), [&](Notification const& n) {
        // The counter goes up before the mutex is taken. The other way round, the mutex itself
        // would hold back a second observer and an overlap could never show.
        if (++running > 1) overlapped = true;
        std::lock_guard<std::mutex> lock(mu);
        seen[n.userInfo->value("thread").toInt()].push_back(n.userInfo->value("i").toInt());
        --running;
    });
    machine.setState(AppState::Initialized);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is copied because the loop changes it while the threads run. What is captured by
        // reference stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                machine.postEvent(QStringLiteral("AppEvent_Other"), {{"thread", t}, {"i", i}});
            }
        });
    }
    // No further wait follows, so all 800 notifications must have been delivered when the last
    // poster returns. After the joins `seen` can be read without the mutex.
    for (auto& th : threads) th.join();
    EXPECT_FALSE(overlapped);
    for (int t = 0; t < 4; ++t) {
        // ASSERT and not EXPECT, since with fewer entries the loop below would index past the end.
        // For a thread with no entries, operator[] makes an empty vector and this fails with 0.
        ASSERT_EQ(200u, seen[t].size());
        // Finding value i at index i in exactly 200 entries rules out lost, doubled and reordered
        // notifications of this poster. The order between posters is left open.
        for (int i = 0; i < 200; ++i) EXPECT_EQ(i, seen[t][size_t(i)]);
    }
}

TEST(AppNotificationCenter, ObserverMayRemoveItselfAndOwnerBoundObserversGoWithTheirOwner) {
    NotificationCenter center;
    int calls = 0;
    int other = 0;
    // Declared ahead of the lambda that captures it by reference: the token is known only when
    // addObserver() returns, and the observer first reads it during a post.
    NotificationCenter::Token self = 0;
    self = center.addObserver("n", [&](Notification const&) {
        ++calls;
        center.removeObserver(self);
    });
    NotificationCenter::Token second = center.addObserver("n", [&](Notification const&) { ++other; });
    // the first observer removes the second during the same delivery: it must not be called
    center.addObserver("n", [&](Notification const&) {}, nullptr);
    center.removeObserver(second);
    // Two posts make the self-removal visible: the first calls the observer, the second must not,
    // so `calls` ends at 1.
    center.post({"n", std::nullopt});
    center.post({"n", std::nullopt});
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0, other);

    int owned = 0;
    auto* owner = new QObject();
    // The third argument ties the observer to the owner's lifetime. No removeObserver() call
    // follows, so the delete alone must keep the second post from raising `owned` to 2.
    center.addObserver("m", [&](Notification const&) { ++owned; }, owner);
    center.post({"m", std::nullopt});
    delete owner;
    center.post({"m", std::nullopt});
    EXPECT_EQ(1, owned);
}

TEST(AppNotificationCenter, RemovalDuringADeliveryStopsTheRemovedObserver) {
    NotificationCenter center;
    int laterCalls = 0;
    NotificationCenter::Token later = 0;
    // Added first so that it is called ahead of the observer it removes; `later` has its token by
    // the time of the post. A delivery that called each entry of a copied list without checking
    // again would give laterCalls 1.
    center.addObserver("n", [&](Notification const&) { center.removeObserver(later); });
    later = center.addObserver("n", [&](Notification const&) { ++laterCalls; });
    center.post({"n", std::nullopt});
    EXPECT_EQ(0, laterCalls);
}

}  // namespace

// The network status screens and the connecting screen, offscreen: their texts and placed fields,
// refreshes with and without a network name, get online over the stored account and the
// credentials dialog, outside text shown literally, and the connecting screen's rotating texts.

#include <QLabel>
#include <QTimer>

#include <thread>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "screen_test_support.h"
#include "ui/screen_table.h"
#include "ui/state_available_view_controller.h"
#include "ui/state_connect_failed_view_controller.h"
#include "ui/state_connecting_view_controller.h"
#include "ui/state_free_wifi_terms_view_controller.h"
#include "ui/state_init_view_controller.h"
#include "ui/state_no_wifi_view_controller.h"
#include "ui/state_online_view_controller.h"
#include "ui/state_view_base.h"
#include "ui/state_wifi_off_view_controller.h"
#include "ui/ui_style.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

QString L(char const* key) { return Localized::string(QString::fromLatin1(key)); }

QLabel* Field(StateViewControllerBase& screen, char const* name) {
    return screen.view()->findChild<QLabel*>(QString::fromLatin1(name));
}

// The field's frame as the designs give it: from the bottom-left of the 392 x 492 view.
QRect Placed(QWidget* w) { return FlipFrame(QRectF(w->geometry()), StateViewBase::kHeight); }

// Heading 1's lower edge from the view's bottom: alone (centred in the message area) and above
// its description.
constexpr int kAloneY = 426;
constexpr int kAboveDescY = 452;

using StatusScreens = ScreenTest;
using ConnectingScreen = ScreenTest;

}  // namespace

// Each screen's texts at load, by outlet name, and which outlets are placed and shown.
TEST_F(StatusScreens, TextsAndPlacedFieldsPerScreen) {
    struct Case {
        int tab;
        std::vector<std::pair<char const*, char const*>> texts;  // outlet, key
        std::vector<char const*> hidden;
    };
    std::vector<Case> const cases = {
        {0, {{"fieldHeading1", "APPSTR_TAMSEL_APPNAME"}, {"fieldActionText", "INITIALIZING_MESSAGE"}}, {}},
        {1,
         {{"fieldHeading1", "TAMSEL_AVAILABLE_HEADING1"},
          {"fieldHeading2", "TAMSEL_AVAILABLE_HEADING2"},
          {"fieldActionText", "TAMSEL_AVAILABLE_ACTION_TEXT"}},
         {"fieldActionText"}},
        {2,
         {{"fieldHeading1", "FREE_AVAILABLE_HEADING1"},
          {"fieldHeading2", "FREE_AVAILABLE_HEADING2"},
          {"fieldActionText", "FREE_AVAILABLE_ACTION_TEXT"}},
         {"fieldActionText"}},
        {3, {{"fieldHeading1", "CONNECTED_HEADING1"}, {"fieldHeading2", "CONNECTED_HEADING2"}}, {}},
        {4, {{"fieldHeading1", "WIFI_OFF_HEADING1"}, {"fieldHeading2", "WIFI_OFF_HEADING2"}}, {}},
        {5,
         {{"fieldHeading1", "NO_WIFI_HEADING1"},
          {"fieldHeading2", "NO_WIFI_HEADING2"},
          {"fieldActionText", "NO_WIFI_ACTION_TEXT"}},
         {"fieldActionText", "fieldHeading1Desc"}},
        {16,
         {{"fieldHeading1", "CONNECT_FAILED_HEADING1"}, {"fieldActionText", "CONNECT_FAILED_ACTION_TEXT"}},
         {}},
    };
    std::vector<ScreenSpec> const table = ScreenTable(services);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.tab);
        std::unique_ptr<StateViewControllerBase> screen = table[size_t(c.tab)].make();
        EXPECT_FALSE(screen->isPending());
        EXPECT_EQ(screen->className(), QString::fromLatin1(table[size_t(c.tab)].className));
        for (auto const& [outlet, key] : c.texts) {
            QLabel* field = Field(*screen, outlet);
            ASSERT_NE(field, nullptr) << outlet;
            EXPECT_EQ(field->text(), L(key)) << outlet;
            EXPECT_EQ(field->textFormat(), Qt::PlainText) << outlet;
        }
        for (char const* outlet : c.hidden) EXPECT_TRUE(Field(*screen, outlet)->isHidden()) << outlet;
        // Every screen has its picture between the headings and the action text.
        QLabel* image = Field(*screen, "image");
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->pixmap().isNull());
    }
    // Heading 1 sits where the layout puts it: alone lower than with a description.
    State_WifiOff_ViewController off(services);
    State_Online_ViewController online(services);
    EXPECT_LT(Placed(off.fieldHeading1()).y(), Placed(online.fieldHeading1()).y());
    EXPECT_EQ(Placed(off.fieldHeading2()), QRect(14, 365, 364, 40));
    EXPECT_EQ(Placed(off.btnTurnWifiOn()), QRect(40, 20, 312, 50));
    EXPECT_EQ(off.btnTurnWifiOn()->text(), L("WIFI_OFF_BUTTON1_TEXT"));
}

// The name as the engine reports it: present, empty or absent. With no name to show the heading
// stands alone.
TEST_F(StatusScreens, RefreshWithANamePresentEmptyOrAbsent) {
    struct Case {
        QString ssid;
        QString available;  // the operator-hotspot screen's description, empty: the heading alone
        QString free;       // the free-network screen's
        QString online;     // the online screen's
    };
    auto const fmt = [](char const* key, char const* name) { return FormatText(key, QString::fromLatin1(name)); };
    std::vector<Case> const cases = {
        {QStringLiteral("CoffeeNet"), fmt("TAMSEL_AVAILABLE_HEADING1_DESC_FMT", "CoffeeNet"),
         fmt("FREE_AVAILABLE_HEADING1_DESC_FMT", "CoffeeNet"), fmt("CONNECTED_HEADING1_DESC_FMT", "CoffeeNet")},
        {QStringLiteral(""), QString(), QString(), QString()},
        {QString(), QString(), QString(), QString()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE((c.ssid.isNull() ? QStringLiteral("absent") : c.ssid).toStdString());
        SetSsid(c.ssid);
        State_TamselAvailable_ViewController available(services);
        State_FreeAvailable_ViewController free(services);
        State_Online_ViewController online(services);
        std::vector<std::pair<AvailableScreen*, QString>> const both = {{&available, c.available}, {&free, c.free}};
        for (auto const& [screen, expected] : both) {
            screen->view()->show();
            screen->refreshView();
            EXPECT_EQ(screen->fieldHeading1Desc()->text(), expected) << screen->className().toStdString();
            EXPECT_EQ(screen->fieldHeading1Desc()->isVisible(), !expected.isEmpty());
        }
        // Heading 1 alone sits lower (centred in its area, from the bottom) than above a description.
        EXPECT_EQ(Placed(available.fieldHeading1()).y(), c.available.isEmpty() ? kAloneY : kAboveDescY);
        EXPECT_EQ(Placed(free.fieldHeading1()).y(), c.free.isEmpty() ? kAloneY : kAboveDescY);
        online.view()->show();
        online.refreshView();
        EXPECT_EQ(online.fieldHeading1Desc()->text(), c.online);
        EXPECT_EQ(online.fieldHeading1Desc()->isVisible(), !c.online.isEmpty());
        EXPECT_EQ(Placed(online.fieldHeading1()), Placed(c.online.isEmpty() ? free.fieldHeading1() : available.fieldHeading1()));
    }
}

// The "in range" screens and the free network's terms name the network on offer: before the
// card is associated (the first screen after start) the engine's offered name, the associated
// network's only when the engine offers none, and the offered one when the card is associated
// elsewhere.
TEST_F(StatusScreens, InRangeScreensNameTheNetworkOnOffer) {
    struct Case {
        char const* what;
        QString associated;
        QString offered;
        QString shown;
    };
    std::vector<Case> const cases = {
        {"not associated", QString(), QStringLiteral("PortalNet"), QStringLiteral("PortalNet")},
        {"associated, nothing offered", QStringLiteral("Tamsel"), QString(), QStringLiteral("Tamsel")},
        {"associated elsewhere", QStringLiteral("Home"), QStringLiteral("PortalNet"), QStringLiteral("PortalNet")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        SetSsid(c.associated);
        bridge.Set([&c](RecordingBridge& b) { b.offered = c.offered; });
        State_TamselAvailable_ViewController available(services);
        State_FreeAvailable_ViewController free(services);
        State_FreeWifiTerms_ViewController terms(services);
        available.refreshView();
        free.refreshView();
        terms.refreshView();
        EXPECT_EQ(available.fieldHeading1Desc()->text().toStdString(),
                  FormatText("TAMSEL_AVAILABLE_HEADING1_DESC_FMT", c.shown).toStdString());
        EXPECT_EQ(free.fieldHeading1Desc()->text().toStdString(),
                  FormatText("FREE_AVAILABLE_HEADING1_DESC_FMT", c.shown).toStdString());
        EXPECT_EQ(terms.textFieldDesc()->text().toStdString(),
                  FormatText("FREE_TOS_HEADING1_DESC_FMT", c.shown).toStdString());
    }
}

// The online screen refreshes itself on the online notice, posted from another thread.
TEST_F(StatusScreens, OnlineScreenFollowsTheOnlineNoticeFromAnyThread) {
    State_Online_ViewController online(services);
    SetSsid(QStringLiteral("Lobby"));
    std::thread poster([this] { Post(Events::kNsOnline); });
    poster.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return online.fieldHeading1Desc()->text() == FormatText("CONNECTED_HEADING1_DESC_FMT", QStringLiteral("Lobby")); }, 5000)) << online.fieldHeading1Desc()->text().toStdString();
}

// Get online over the stored account and the dialog's outcome: one connect event or none.
TEST_F(StatusScreens, GetOnlineOverStoredCredentialsAndTheDialog) {
    struct Case {
        char const* name;
        std::optional<QString> user;
        QString password;
        DialogOutcome outcome;
        int dialogs;
        int connects;
    };
    QString const none;
    std::vector<Case> const cases = {
        {"complete", QStringLiteral("bob"), QStringLiteral("pw"), DialogOutcome::Cancel, 0, 1},
        {"empty password, OK", QStringLiteral("bob"), none, DialogOutcome::Ok, 1, 1},
        {"empty password, OK emptied", QStringLiteral("bob"), none, DialogOutcome::OkEmptied, 1, 1},
        {"empty password, Cancel", QStringLiteral("bob"), none, DialogOutcome::Cancel, 1, 0},
        {"empty password, close box", QStringLiteral("bob"), none, DialogOutcome::CloseBox, 1, 1},
        {"no name, OK", std::nullopt, QStringLiteral("pw"), DialogOutcome::Ok, 1, 1},
        {"no name, Cancel", std::nullopt, QStringLiteral("pw"), DialogOutcome::Cancel, 1, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setUsername(c.user.value_or(QString()));
        settings.setPassword(c.password);
        dialogOutcome = c.outcome;
        dialogRuns = 0;
        NotificationLog log(machine, {Events::kTamselConnectNow});
        State_TamselAvailable_ViewController screen(services);
        screen.btnGetOnline()->click();
        Pump();
        EXPECT_EQ(dialogRuns, c.dialogs);
        EXPECT_EQ(log.count(QString::fromLatin1(Events::kTamselConnectNow)), c.connects);
    }
}

TEST_F(StatusScreens, ButtonsPostTheirEvents) {
    NotificationLog log(machine, {Events::kFreeTermsOfService, Events::kTurnWifiOn, Events::kRefreshNetworkViewState});
    State_FreeAvailable_ViewController free(services);
    State_WifiOff_ViewController off(services);
    State_ConnectFailed_ViewController failed(services);
    free.btnGetOnline()->click();
    off.btnTurnWifiOn()->click();
    failed.btnCancel()->click();
    Pump();
    EXPECT_EQ(log.names(), QStringList({QString::fromLatin1(Events::kFreeTermsOfService),
                                        QString::fromLatin1(Events::kTurnWifiOn),
                                        QString::fromLatin1(Events::kRefreshNetworkViewState)}));
}

// Network names are outside text: markup, a format marker and "&" show as they are.
TEST_F(StatusScreens, NetworkNamesShowLiterally) {
    for (QString const& ssid : {QStringLiteral("%1"), QStringLiteral("<b>x</b>"), QStringLiteral("a&b"),
                               QStringLiteral("<h1>x"), QStringLiteral("%1 %2")}) {
        SCOPED_TRACE(ssid.toStdString());
        SetSsid(ssid);
        State_TamselAvailable_ViewController available(services);
        available.refreshView();
        QString const desc = available.fieldHeading1Desc()->text();
        EXPECT_TRUE(desc.contains(ssid)) << desc.toStdString();
        EXPECT_EQ(desc, L("TAMSEL_AVAILABLE_HEADING1_DESC_FMT").replace(QStringLiteral("%1"), ssid));
        EXPECT_EQ(available.fieldHeading1Desc()->textFormat(), Qt::PlainText);

        State_ConnectFailed_ViewController failed(services);
        failed.refreshViewWithInfo({{QStringLiteral("ssid"), QStringLiteral("other")}});
        EXPECT_EQ(failed.fieldHeading1Desc()->text(), L("CONNECT_FAILED_HEADING1_DESC_FMT").replace(QStringLiteral("%1"), ssid));
    }
}

// A connect-failed refresh shows the same four texts whatever its user info says.
TEST_F(StatusScreens, ConnectFailedIgnoresTheUserInfo) {
    SetSsid(QStringLiteral("Gate 12"));
    State_ConnectFailed_ViewController failed(services);
    failed.fieldHeading1()->setText(QStringLiteral("stale"));
    failed.refreshViewWithInfo({{QStringLiteral("ssid"), QStringLiteral("X")}, {QStringLiteral("code"), 7}});
    EXPECT_EQ(failed.fieldHeading1()->text(), L("CONNECT_FAILED_HEADING1"));
    EXPECT_EQ(failed.fieldActionText()->text(), L("CONNECT_FAILED_ACTION_TEXT"));
    EXPECT_EQ(failed.btnCancel()->text(), L("CONNECT_FAILED_BUTTON1_TEXT"));
    EXPECT_EQ(failed.fieldHeading1Desc()->text(), FormatText("CONNECT_FAILED_HEADING1_DESC_FMT", QStringLiteral("Gate 12")));
}

// ---- The connecting screen ----

namespace {

class ConnectingFixture : public ScreenTest {
protected:
    ConnectingFixture() {
        Timings().connectingMessageMs = 40;
        screen = std::make_unique<State_Connecting_ViewController>(services);
    }
    void Connecting(QVariantMap const& info) {
        Post(Events::kNsConnecting, info);
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen->messageTimer() != nullptr && screen->btnCancel()->isEnabled(); }, 5000));
    }
    // The action texts shown on the next `count` timer ticks (read after the screen's own slot).
    QStringList Ticks(int count) {
        QStringList seen;
        QMetaObject::Connection c = QObject::connect(screen->messageTimer(), &QTimer::timeout, [&] {
            seen.append(screen->fieldActionText()->text());
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= count; }, 5000));
        QObject::disconnect(c);
        return seen.mid(0, count);
    }
    std::unique_ptr<State_Connecting_ViewController> screen;
};

QStringList Texts(std::vector<int> order) {
    QStringList out;
    for (int i : order) out.append(L(QStringLiteral("CONNECTING_ACTION_TEXT_%1").arg(i).toLatin1().constData()));
    return out;
}

}  // namespace

using ConnectingScreenRotation = ConnectingFixture;

TEST_F(ConnectingScreenRotation, WaitsOnePeriodThenCyclesOneTwoThreeFourOne) {
    EXPECT_EQ(UiTimings{}.connectingMessageMs, 10000);
    EXPECT_EQ(screen->fieldActionText()->text(), QStringLiteral(" "));
    EXPECT_EQ(screen->messageTimer(), nullptr);
    Timings().connectingMessageMs = 600000;  // ticks stepped by hand below, out of the timer's reach
    Connecting({{QStringLiteral("ssid"), QStringLiteral("Cafe")}});
    EXPECT_EQ(screen->messageTimer()->interval(), 600000);
    EXPECT_EQ(screen->fieldActionText()->text(), QStringLiteral(" "));  // nothing before the first period
    EXPECT_EQ(screen->fieldHeadingDesc()->text(), FormatText("CONNECTING_PROGRESS_FMT", QStringLiteral("Cafe")));
    EXPECT_EQ(screen->currMsgIdx(), 0u);
    screen->updateMessage();
    screen->updateMessage();
    screen->updateMessage();
    screen->updateMessage();
    screen->updateMessage();
    EXPECT_EQ(screen->fieldActionText()->text(), Texts({1})[0]);
    EXPECT_EQ(screen->currMsgIdx(), 1u);
}

TEST_F(ConnectingScreenRotation, TimerShowsTheTextsInOrder) {
    Connecting({{QStringLiteral("ssid"), QStringLiteral("Cafe")}});
    EXPECT_EQ(Ticks(5), Texts({1, 2, 3, 4, 1}));
}

// A second attempt resumes at the index where the first stopped; several notices leave one timer.
TEST_F(ConnectingScreenRotation, ResumesAndKeepsOneTimerOverSeveralNotices) {
    // The ticks are stepped by hand: a period no busy machine reaches keeps the timer out of it.
    Timings().connectingMessageMs = 600000;
    Connecting({});
    screen->updateMessage();
    screen->updateMessage();  // texts 1 and 2 shown: the next is 3
    screen->leaveView();
    EXPECT_EQ(screen->messageTimer(), nullptr);
    EXPECT_EQ(screen->fieldHeading2()->text(), L("CONNECTING_HEADING2"));
    EXPECT_EQ(screen->fieldActionText()->text(), QStringLiteral(" "));
    EXPECT_FALSE(screen->btnCancel()->isEnabled());
    for (int i = 0; i < 3; ++i) Post(Events::kNsConnecting);
    Pump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->messageTimer() != nullptr; }, 5000));
    int running = 0;
    for (QTimer* t : screen->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) running += t->isActive() ? 1 : 0;
    EXPECT_EQ(running, 1);
    EXPECT_EQ(screen->currMsgIdx(), 2u);
    screen->messageTimer()->setInterval(40);  // now the timer ticks on its own
    EXPECT_EQ(Ticks(2), Texts({3, 4}));
}

// A notice without a name, or with an empty one, lays the heading out alone; a name fills the
// description, shown as it stands.
TEST_F(ConnectingScreenRotation, NoticeWithoutANameLaysTheHeadingOutAlone) {
    for (QVariantMap const& info : {QVariantMap{{QStringLiteral("other"), QStringLiteral("x")}},
                                    QVariantMap{{QStringLiteral("ssid"), QString()}}}) {
        Connecting(info);
        EXPECT_TRUE(screen->fieldHeadingDesc()->isHidden());
        EXPECT_EQ(screen->fieldHeadingDesc()->text(), QString());
        EXPECT_EQ(Placed(screen->fieldHeading1()).y(), kAloneY);
        Connecting({{QStringLiteral("ssid"), QStringLiteral("%1<b>")}});
        EXPECT_FALSE(screen->fieldHeadingDesc()->isHidden());
        EXPECT_EQ(screen->fieldHeadingDesc()->text(),
                  L("CONNECTING_PROGRESS_FMT").replace(QStringLiteral("%1"), QStringLiteral("%1<b>")));
        EXPECT_EQ(Placed(screen->fieldHeading1()).y(), kAboveDescY);
    }
}

// The notice comes before the association: the name the engine learns afterwards (or a new one,
// when the card moves on from the network it was on) is shown while the screen stays; once it is
// left, nothing changes any more.
TEST_F(ConnectingScreenRotation, TheNetworkNameFollowsTheAssociation) {
    Timings().connectingNameMs = 20;
    Connecting({{QStringLiteral("ssid"), QString()}});
    EXPECT_TRUE(screen->fieldHeadingDesc()->isHidden());
    auto shows = [&](char const* name) {
        return QTest::qWaitFor([&] {
            return !screen->fieldHeadingDesc()->isHidden() &&
                   screen->fieldHeadingDesc()->text() == FormatText("CONNECTING_PROGRESS_FMT", QString::fromLatin1(name));
        }, 5000);
    };
    bridge.Set([](RecordingBridge& b) { b.support.ssid = QStringLiteral("Tamsel"); });
    EXPECT_TRUE(shows("Tamsel"));
    EXPECT_EQ(Placed(screen->fieldHeading1()).y(), kAboveDescY);
    bridge.Set([](RecordingBridge& b) { b.support.ssid = QStringLiteral("Cafe"); });
    EXPECT_TRUE(shows("Cafe"));

    screen->leaveView();
    EXPECT_FALSE(screen->isWatchingName());
    bridge.Set([](RecordingBridge& b) { b.support.ssid = QStringLiteral("Elsewhere"); });
    QTest::qWait(100);
    EXPECT_EQ(screen->fieldHeadingDesc()->text(), FormatText("CONNECTING_PROGRESS_FMT", QStringLiteral("Cafe")));
}

// Cancel: the cancelling text, no action text, one cancel event, disabled until the next notice.
TEST_F(ConnectingScreenRotation, CancelDisablesUntilTheNextNotice) {
    // The rotation goes on while cancelling (until the screen is left); a period no busy machine
    // reaches keeps its ticks out of what Cancel itself shows.
    Timings().connectingMessageMs = 600000;
    NotificationLog log(machine, {Events::kNsCancelConnect});
    Connecting({});
    screen->btnCancel()->click();
    Pump();
    EXPECT_EQ(screen->fieldHeading2()->text(), L("CONNECTING_CANCELLING"));
    EXPECT_EQ(screen->fieldActionText()->text(), QString());
    EXPECT_FALSE(screen->btnCancel()->isEnabled());
    EXPECT_EQ(log.count(QString::fromLatin1(Events::kNsCancelConnect)), 1);
    screen->btnCancel()->click();  // disabled: nothing more
    Pump();
    EXPECT_EQ(log.count(QString::fromLatin1(Events::kNsCancelConnect)), 1);
    Connecting({});
    EXPECT_TRUE(screen->btnCancel()->isEnabled());
}

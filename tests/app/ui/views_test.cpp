// The main window's parts: the screen container and its slide-in menu, the controls, the status
// strip, the application menu and the about box, offscreen.

#include <QLabel>
#include <QStackedWidget>
#include <QTimer>

#include <thread>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/about_box.h"
#include "ui/app_bar_view_controller.h"
#include "ui/app_status_bar_view_controller.h"
#include "ui/button_text.h"
#include "ui/main_container_view_controller.h"
#include "ui/menu_view_controller.h"
#include "ui/mouse_down_text_field.h"
#include "ui/screen_table.h"
#include "ui/state_view_base.h"
#include "ui/tamsel_button.h"
#include "ui/text_geometrics.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

// Expected labels are looked up by key instead of being written out, so rewording a translation
// does not break the tests.
QString L(char const* key) { return Localized::string(QString::fromLatin1(key)); }

// A screen that writes every hook it receives into a shared journal ("3:refreshView").
class RecordingScreen : public StateViewControllerBase {
public:
    // The journal is borrowed, not owned: it must outlive the screen, and several screens may
    // append to the same one, which is what makes the order of hooks across screens visible.
    RecordingScreen(int index, QStringList* journal)
        : StateViewControllerBase(QStringLiteral("Recording%1").arg(index), new StateViewBase()),
          index_(index),
          journal_(journal) {}
    void refreshView() override { add(QStringLiteral("refreshView")); }
    void leaveView() override { add(QStringLiteral("leaveView")); }
    void refreshViewWithCode(int code) override { add(QStringLiteral("refreshView:%1").arg(code)); }
    // Only the value under "k" is recorded, enough to prove that the map arrived: with k = v,
    // screen 16 writes "16:refreshViewInfo:v". A map without "k" leaves the part after the last
    // colon empty.
    void refreshViewWithInfo(QVariantMap const& info) override {
        add(QStringLiteral("refreshViewInfo:%1").arg(info.value(QStringLiteral("k")).toString()));
    }
    void updateLayout(Notification const& n) override { add(QStringLiteral("updateLayout:%1").arg(n.name)); }
    void loadHtml(QString const& url) override { add(QStringLiteral("loadHtml:%1").arg(url)); }

private:
    // The screen's index goes in front of each entry, so index 14 with "refreshView:0" gives
    // "14:refreshView:0".
    void add(QString const& what) { journal_->append(QStringLiteral("%1:%2").arg(index_).arg(what)); }
    int index_;
    QStringList* journal_;
};

// Builds a container whose tabs are all recording screens, so a test can post an event and read
// from the journal which screens were told what, and in which order.
class AppMainContainer : public UiTest {
protected:
    AppMainContainer() {
        for (int i = 0; i < MainContainerViewController::kTabCount; ++i) {
            // The index is captured by value because the loop variable is gone once the
            // constructor ends; the journal is reached through the fixture, so every screen made
            // here writes to the one list.
            screens.push_back({i, "Recording", [this, i] { return std::make_unique<RecordingScreen>(i, &journal); }});
        }
        container = std::make_unique<MainContainerViewController>(machine, bridge, screens);
    }
    std::vector<ScreenSpec> screens;
    QStringList journal;
    // Declared last so that it is destroyed first, while the journal its screens point to and the
    // machine and bridge of the base class still exist.
    std::unique_ptr<MainContainerViewController> container;
};

}  // namespace

// Uses the constructor without a table, unlike the fixture's container, so the real screen list is
// checked: its length, its order and that no screen has left the pending state after construction.
TEST_F(AppMainContainer, BuildsSeventeenPendingScreensFromTheTable) {
    MainContainerViewController real(machine, bridge);
    ASSERT_EQ(real.stateViews()->count(), 17);
    EXPECT_EQ(real.currentIndex(), 0);
    for (int i = 0; i < 17; ++i) {
        StateViewControllerBase* c = real.getControllerFromIdx(i);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->isPending());
        EXPECT_EQ(c->className(), QString::fromLatin1(ScreenTable()[size_t(i)].className));
        // The stack's widget order must match the controller index, because a tab number is used
        // for both.
        EXPECT_EQ(real.stateViews()->widget(i), c->view());
    }
    EXPECT_EQ(real.getControllerFromIdx(16)->className(), QStringLiteral("State_ConnectFailed_ViewController"));
}

// Each row posts one event from tab 0 and compares the whole journal, so an extra hook fails as
// surely as a missing one. For kHtmlViewerFaq the journal must read "14:refreshView:0", then
// "0:leaveView": the new screen is prepared before the old one is told to leave.
TEST_F(AppMainContainer, EachEventShowsItsTabAfterItsHook) {
    struct Case {
        char const* event;
        QVariantMap info;
        int tab;
        char const* hook;  // the journal line before the switch; empty: none
    };
    using namespace Events;
    // A recognisable value to follow through the container: it comes back in the journal for tab
    // 16 and in the stored user info for tab 8.
    QVariantMap const k{{QStringLiteral("k"), QStringLiteral("v")}};
    std::vector<Case> const cases = {
        {kNsOnline, {}, 3, ""},
        {kNsTamselAvailable, {}, 1, "1:refreshView"},
        {kNsFreeAvailable, {}, 2, "2:refreshView"},
        {kNsWifiOff, {}, 4, ""},
        {kNsNoWifiAvailable, {}, 5, ""},
        {kMenuPopupFaq, {}, 10, ""},
        {kNsConnecting, {}, 11, ""},
        {kBmsMessaging, k, 6, "6:updateLayout:AppEvent_BmsMessaging"},
        {kAccount, {}, 9, "9:refreshView"},
        {kEula, {}, 13, ""},
        {kFreeTermsOfService, {}, 12, "12:refreshView"},
        {kHtmlViewerFaq, {}, 14, "14:refreshView:0"},
        {kHtmlViewerCustomerAgreement, {}, 14, "14:refreshView:1"},
        {kHtmlViewerFreeHelp, {}, 14, "14:refreshView:2"},
        {kHtmlViewerAutoConnectHelp, {}, 14, "14:refreshView:3"},
        {kContactUs, {}, 14, "14:refreshView:5"},
        {kDisplayBmsView, {}, 6, ""},
        {kBmsBack, {}, 1, "1:refreshView"},
        {kCaptchaPrompt, k, 8, "8:refreshView"},
        {kConnectGeneralFailure, k, 16, "16:refreshViewInfo:v"},
        {kBmsUrl, {{QStringLiteral("url"), QStringLiteral("https://a.example/x")}}, 7, "7:loadHtml:https://a.example/x"},
        {kBmsPopup, {{QStringLiteral("url"), QStringLiteral("https://a.example/y")}}, 7, "7:loadHtml:https://a.example/y"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.event);
        // The return to tab 0 comes before the clearing, because leaving the previous row's tab
        // writes a leaveView entry of its own that must not count for this row.
        container->displayStateView(0);
        journal.clear();
        if (c.info.isEmpty()) {
            Post(c.event);
        } else {
            Post(c.event, c.info);
        }
        EXPECT_EQ(container->currentIndex(), c.tab);
        QStringList expected;
        // An empty hook means that the target screen is shown without being told anything, which
        // leaves the old screen's leaveView as the only entry.
        if (*c.hook) expected << QString::fromLatin1(c.hook);
        expected << QStringLiteral("0:leaveView");
        EXPECT_EQ(journal, expected);
    }
    // The captcha screen was handed the prompt's user info.
    EXPECT_EQ(container->getControllerFromIdx(8)->userInfo().value(QStringLiteral("k")).toString(), QStringLiteral("v"));
}

// Going 0, 4, 1 makes 4 the previous index. Posting the event for tab 1 again must refresh that
// tab without a leaveView and without storing 1, or the screen would become its own predecessor.
TEST_F(AppMainContainer, TheScreenAlreadyShownKeepsItsPreviousIndexButStillGetsItsHook) {
    Post(Events::kNsWifiOff);
    Post(Events::kNsTamselAvailable);
    ASSERT_EQ(container->currentIndex(), 1);
    ASSERT_EQ(container->prevStateView(), 4);
    journal.clear();
    Post(Events::kNsTamselAvailable);
    EXPECT_EQ(journal, QStringList{QStringLiteral("1:refreshView")});
    EXPECT_EQ(container->prevStateView(), 4);
}

// With no history, Back stays on tab 0. After Online (tab 3) and the FAQ page (tab 14), Back must
// lead to 3.
TEST_F(AppMainContainer, BackButtonReturnsToThePreviousScreenAndAtStartToTheFirst) {
    Post(Events::kHtmlViewerBack);
    EXPECT_EQ(container->currentIndex(), 0);
    Post(Events::kNsOnline);
    Post(Events::kHtmlViewerFaq);
    Post(Events::kHtmlViewerBack);
    EXPECT_EQ(container->currentIndex(), 3);
}

// Four posts that must be ignored: no info at all, info without "url", and two addresses whose
// schemes are neither http nor https. The empty journal matters as much as the tab, since it shows
// that the page screen was not even asked to load anything.
TEST_F(AppMainContainer, OperatorLinkWithoutAddressLeavesTheScreen) {
    Post(Events::kNsOnline);
    journal.clear();
    Post(Events::kBmsUrl);
    Post(Events::kBmsUrl, {{QStringLiteral("title"), QStringLiteral("no url")}});
    // Nor does a page that is not on the web.
    Post(Events::kBmsPopup, {{QStringLiteral("url"), QStringLiteral("file:///etc/passwd")}});
    Post(Events::kBmsUrl, {{QStringLiteral("url"), QStringLiteral("javascript:alert(1)")}});
    EXPECT_EQ(container->currentIndex(), 3);
    EXPECT_TRUE(journal.isEmpty());
}

// The menu sits to the left of the content in one wide view: x is minus the menu's width when
// closed and 0 when open. The fixture sets the slide time to 0, so the position can be read
// straight after each post.
TEST_F(AppMainContainer, MenuOpensClosesAndClosesItselfOrOnAScreenChange) {
    int const menuWidth = MenuViewController::kWidth;
    EXPECT_EQ(container->mainContainerView()->x(), -menuWidth);
    // Two presses: open, then closed with the timer cancelled.
    Post(Events::kAppMenuPressed);
    EXPECT_TRUE(container->isMenuVisible());
    EXPECT_EQ(container->mainContainerView()->x(), 0);
    EXPECT_TRUE(container->isMenuTimerActive());
    Post(Events::kAppMenuPressed);
    EXPECT_FALSE(container->isMenuVisible());
    // A timer left running here could close a menu that is opened again shortly afterwards.
    EXPECT_FALSE(container->isMenuTimerActive());
    EXPECT_EQ(container->mainContainerView()->x(), -menuWidth);
    // Left open, the timer closes it.
    Post(Events::kAppMenuPressed);
    // The wait runs the event loop, without which the timer could not fire. The fixture sets the
    // automatic close to 200 ms; 5000 ms is only the limit for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !container->isMenuVisible(); }, 5000));
    EXPECT_EQ(container->mainContainerView()->x(), -menuWidth);
    // A screen change closes it.
    Post(Events::kAppMenuPressed);
    Post(Events::kNsWifiOff);
    EXPECT_FALSE(container->isMenuVisible());
    EXPECT_FALSE(container->isMenuTimerActive());
    // Closing a closed menu changes nothing.
    container->closeMenu();
    // A second close must not shift the view by another menu width.
    EXPECT_EQ(container->mainContainerView()->x(), -menuWidth);
}

// Clicks every menu button in the order of buttonArray(), which is therefore also the order
// expected in the log.
TEST_F(AppMainContainer, MenuButtonsPostTheirEventsAndCloseTheMenu) {
    NotificationLog log(machine, {Events::kMenuPopupWifi, Events::kAccount, Events::kMenuPopupFaq, Events::kSearch,
                                  Events::kMenuPopupSecureMe, Events::kLogOut});
    machine.setState(AppState::Initialized);  // a state that passes these events on
    MenuViewController* menu = container->menuViewController();
    // These two buttons start hidden. They are shown directly, as the network events that reveal
    // them would also switch the screen.
    menu->btnSecureMe()->show();
    menu->btnLogOut()->show();
    for (TamselButton* b : menu->buttonArray()) {
        // The menu event is a toggle and each click closes the menu, so it has to be posted again
        // for each button; if a click left the menu open, the next post would close it.
        Post(Events::kAppMenuPressed);
        b->click();
        EXPECT_FALSE(container->isMenuVisible());
    }
    EXPECT_EQ(log.names(), (QStringList{QStringLiteral("AppEvent_MenuPopup_Wifi"), QStringLiteral("AppEvent_Account"),
                                        QStringLiteral("AppEvent_MenuPopup_FAQ"), QStringLiteral("AppEvent_Search"),
                                        QStringLiteral("AppEvent_MenuPopup_SecureMe"), QStringLiteral("AppEvent_LogOut")}));
}

// Three posts lead to two openings: without a setting the built-in page opens, an https setting
// replaces it, and a file address opens nothing, not even the built-in page.
TEST_F(AppMainContainer, SecurityOfferOpensOnlyHttpAddressesAndFallsBackToTheBuiltInPage) {
    // Must exist before the first post, because its constructor is what diverts the openings.
    UrlRecorder browser;
    Post(Events::kMenuPopupSecureMe);  // no server setting
    bridge.Set([](RecordingBridge& b) {
        b.serverSettings[QStringLiteral("/client/hs2-security-offer/url/")] = QStringLiteral("https://offer.example/s");
    });
    Post(Events::kMenuPopupSecureMe);
    bridge.Set([](RecordingBridge& b) {
        b.serverSettings[QStringLiteral("/client/hs2-security-offer/url/")] = QStringLiteral("file:///etc/passwd");
    });
    Post(Events::kMenuPopupSecureMe);
    // Lets anything queued for this thread run first, so that a late opening would still show up
    // in the list.
    Pump();
    EXPECT_EQ(browser.opened(), (QStringList{QStringLiteral("https://www.tamsel.example/hotspot-security/"),
                                             QStringLiteral("https://offer.example/s")}));
}

// The requested size is ignored and only the origin is kept: QRect(7, 9, 10, 10) gives a view of
// 392 by 492 at (7, 9), and the default QRect gives one at (0, 0).
TEST_F(AppMainContainer, RootViewIsAlways392By492AndKeepsItsOrigin) {
    for (QRect frame : {QRect(), QRect(7, 9, 10, 10), QRect(0, 0, 1000, 800)}) {
        StateViewBase view(frame);
        EXPECT_EQ(view.size(), QSize(392, 492));
        EXPECT_EQ(view.pos(), frame.topLeft());
    }
}

// The two areas do not overlap, and every standard text lies inside its area with room to the
// border: the title and its description one above the other in the message area, the title alone
// centred there, heading 2 and the action text in the large area.
TEST_F(AppMainContainer, StandardFieldsSitInsideTheirAreasWithoutOverlap) {
    StateViewBase view;
    // The view states its areas with the origin at the bottom left, while widget geometry counts
    // from the top, so both are flipped within the height of 492 before they are compared.
    QRect const message = FlipFrame(view.getMessageRect(), 492);
    QRect const large = FlipFrame(view.getLargeAreaRect(), 492);
    EXPECT_FALSE(message.intersects(large)) << message.bottom() << " " << large.top();
    EXPECT_EQ(message, QRect(4, 5, 387, 65));  // the message area as designed
    // The margin applies to the left and right sides only; vertically the field just has to stay
    // strictly inside. QRect's right() and bottom() name the last pixel covered, so the message
    // area, 65 high from y = 5, ends at 69.
    auto inside = [](QRect const& field, QRect const& area, int margin) {
        return field.left() >= area.left() + margin && field.right() <= area.right() - margin &&
               field.top() > area.top() && field.bottom() < area.bottom();
    };
    int const m = StateViewBase::kCardMargin;
    QLabel title(&view), description(&view), header2(&view), action(&view);
    TamselButton one(&view), two(&view);
    view.initLayoutHeader1WithDesc(&title, &description);
    EXPECT_TRUE(inside(title.geometry(), message, m)) << title.geometry().top() << " " << title.geometry().bottom();
    EXPECT_TRUE(inside(description.geometry(), message, m)) << description.geometry().bottom();
    EXPECT_LE(title.geometry().bottom(), description.geometry().top());
    // Both lines hold their text whole.
    EXPECT_GE(title.height(), QFontMetrics(title.font()).height());
    EXPECT_GE(description.height(), QFontMetrics(description.font()).height());
    // Passing no description selects the layout with the title alone. The message area's centre is
    // at y = 37, and one pixel of difference is allowed because centres are rounded to whole
    // numbers.
    view.initLayoutHeader1WithDesc(&title, nullptr);
    EXPECT_TRUE(inside(title.geometry(), message, m));
    EXPECT_LE(std::abs(title.geometry().center().y() - message.center().y()), 1);
    view.initLayoutHeader2(&header2);
    view.initLayoutActionText(&action);
    EXPECT_TRUE(inside(header2.geometry(), large, m)) << header2.geometry().left();
    EXPECT_TRUE(inside(action.geometry(), large, m)) << action.geometry().left();
    // A bottom edge 365 above the window's bottom and a height of 40 put the top at 492 - 365 - 40
    // = 87.
    EXPECT_EQ(header2.geometry().top(), 492 - 365 - 40);
    EXPECT_EQ(header2.height(), 40);
    view.initLayoutButtons(&one, &two);
    // Each button is (392 - 70) / 2 = 161 wide. The first covers x 25 to 185 and the second starts
    // at 161 + 45 = 206, which leaves 25 at both borders and 20 between them; both tops are at
    // 422.
    int const w = int((392 - 70) * 0.5);
    EXPECT_EQ(one.geometry(), QRect(25, 492 - 20 - 50, w, 50));
    EXPECT_EQ(two.geometry(), QRect(w + 45, 492 - 20 - 50, w, 50));
    EXPECT_EQ(ButtonTextColor(&two), QColor(Qt::white));
}

// ---- Controls ----

class AppControls : public UiTest {};

// The colour is optional: a title alone leaves it unset, which differs from any actual colour,
// black included.
TEST_F(AppControls, TitleIsPlainUntilAColourIsSetThenColoured) {
    TamselButton button;
    button.setTitle(QStringLiteral("Go"));
    EXPECT_FALSE(button.textColor().has_value());
    EXPECT_FALSE(button.drawnTitleColor().has_value());
    button.setTextColor(Qt::white);
    EXPECT_EQ(button.text(), QStringLiteral("Go"));
    EXPECT_EQ(button.drawnTitleColor(), QColor(Qt::white));
    EXPECT_EQ(ButtonTextColor(&button), QColor(Qt::white));
    // The alternate colour is the checked title's.
    button.setCheckable(true);
    button.setAlternateTextColor(Qt::red);
    // Works only because the button was made checkable first; Qt ignores setChecked on a button
    // that is not.
    button.setChecked(true);
    EXPECT_EQ(button.drawnTitleColor(), QColor(Qt::red));
}

// Before the call the answer is the palette's colour; setting a font without a colour makes it
// empty. The size of 15 is in pixels, as pixelSize() would return -1 for a font sized in points.
TEST_F(AppControls, ButtonWithAFontButNoColourHasNoTextColour) {
    QPushButton plain(QStringLiteral("x"));
    EXPECT_EQ(ButtonTextColor(&plain), plain.palette().color(QPalette::ButtonText));
    SetButtonTextFont(&plain, QStringLiteral("Lucida Grande"), 15);
    EXPECT_FALSE(ButtonTextColor(&plain).has_value());
    EXPECT_EQ(plain.font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(plain.font().pixelSize(), 15);
}

// Enter and leave events are sent straight to the button, so no real pointer is needed and each
// takes effect before the next check. The steps cover a leave without an enter, an enter without a
// hover image, and a full pair.
TEST_F(AppControls, PointerSwapsTheHoverImageOnlyWhenThereIsOne) {
    TamselButton button;
    button.setImageWithName(QStringLiteral("redbutton"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);  // without an enter: nothing to restore
    EXPECT_FALSE(button.showsHoverImage());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_FALSE(button.showsHoverImage());  // no hover image: ignored
    button.setHoverImageWithName(QStringLiteral("AppMenuButton"));
    // The earlier enter was ignored and is not made up for when the image is set, so a new one is
    // sent.
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.showsHoverImage());
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.showsHoverImage());
    // Hovering changes what is shown, not the stored name, which is how the leave can go back to
    // the normal picture.
    EXPECT_EQ(button.imageName(), QStringLiteral("redbutton"));
}

TEST_F(AppControls, RedButtonHasItsPictureAndWhiteText) {
    RedButton button;
    EXPECT_EQ(button.imageName(), QStringLiteral("redbutton"));
    EXPECT_EQ(button.textColor(), QColor(Qt::white));
    // A QPixmap made from a path that does not exist is null, so this checks that the picture is
    // really among the resources and not just named.
    EXPECT_FALSE(QPixmap(QStringLiteral(":/images/redbutton.png")).isNull());
}

// Sizes depend on the font, so apart from the two zero results only relations are checked: six
// words in a width of 60 must be more than twice as high as one word on a single line, and two
// words wider than one.
TEST_F(AppControls, MeasuringTextNeedsAFontAndTheEmptyTextNeedsNoRoom) {
    QFont const font = StyleFont(QStringLiteral("Lucida Grande"), 13);
    EXPECT_EQ(TextSizeForWidthHeight(QString(), &font, 100, 100), QSizeF(0, 0));
    EXPECT_EQ(TextHeightForWidth(QStringLiteral("Some words"), nullptr, 100), 0);
    double const one = TextHeightForWidth(QStringLiteral("word"), &font, 300);
    double const wrapped = TextHeightForWidth(QStringLiteral("word word word word word word"), &font, 60);
    EXPECT_GT(one, 0);
    EXPECT_GT(wrapped, 2 * one);  // wraps onto several lines
    EXPECT_GT(TextWidthForHeight(QStringLiteral("word word"), &font, 100), TextWidthForHeight(QStringLiteral("word"), &font, 100));
}

// One full click plus one press without a release must give 2, which shows that the press is what
// reports and that the release adds nothing.
TEST_F(AppControls, LinkFieldReportsEachPressOnceToItsDelegate) {
    struct Delegate : MouseDownTextFieldDelegate {
        int clicks = 0;
        MouseDownTextField* last = nullptr;
        void mouseDownTextFieldClicked(MouseDownTextField* f) override {
            ++clicks;
            last = f;
        }
    } delegate;
    MouseDownTextField field;
    field.initLinkFieldWithText(QStringLiteral("Terms"));
    EXPECT_TRUE(field.font().underline());
    EXPECT_EQ(field.cursor().shape(), Qt::PointingHandCursor);
    // Checks that a field with no delegate survives a click; the count of 2 at the end also shows
    // that this click is not delivered later.
    QTest::mouseClick(&field, Qt::LeftButton);  // without a delegate: nothing
    field.setDelegate(&delegate);
    QTest::mouseClick(&field, Qt::LeftButton);
    QTest::mousePress(&field, Qt::LeftButton);
    EXPECT_EQ(delegate.clicks, 2);
    EXPECT_EQ(delegate.last, &field);
}

// ---- Status strip ----

class AppStatusStrip : public UiTest {
protected:
    // Built after the base class has made the machine and destroyed before it, so the strip never
    // outlives the machine it was given.
    AppStatusBarViewController strip{machine};
    using Img = AppStatusBarViewController::Image;
};

// All rows run on one strip without a reset, so their order matters. The second Online is there so
// that the failure after it has a different text to replace, and the last two rows keep the text
// which that failure set.
TEST_F(AppStatusStrip, FollowsTheNetworkEvents) {
    struct Case {
        char const* event;
        char const* text;
        QColor color;
        Img image;
    };
    using namespace Events;
    QColor const grey = TextGrey();
    std::vector<Case> const cases = {
        {kNsOnline, "APP_STATUS_BAR_ONLINE", LightBlue(), Img::Active},
        {kNsTamselAvailable, "APP_STATUS_BAR_NOT_ONLINE", grey, Img::Inactive},
        {kNsConnecting, "APP_STATUS_BAR_CONNECTING", grey, Img::Spinner},
        {kNsFreeAvailable, "APP_STATUS_BAR_NOT_ONLINE", grey, Img::Inactive},
        {kNsWifiOff, "APP_STATUS_BAR_WIFI_OFF", grey, Img::Inactive},
        {kCaptchaResponse, "APP_STATUS_BAR_CONNECTING", grey, Img::Spinner},
        {kFreeConnectFailure, "APP_STATUS_BAR_NOT_ONLINE", grey, Img::Inactive},
        {kNsOnline, "APP_STATUS_BAR_ONLINE", LightBlue(), Img::Active},
        {kConnectGeneralFailure, "APP_STATUS_BAR_NOT_ONLINE", grey, Img::Inactive},
        // These two leave the last text in place.
        {kNsNoWifiAvailable, "APP_STATUS_BAR_NOT_ONLINE", grey, Img::Inactive},
        {kNsUnknown, "APP_STATUS_BAR_NOT_ONLINE", grey, Img::Inactive},
    };
    EXPECT_EQ(strip.connectStatusLabel()->text(), L("APP_STATUS_BAR_NOT_ONLINE"));
    EXPECT_EQ(strip.imageKind(), Img::Inactive);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.event);
        Post(c.event);
        // Read without running the event loop: an event posted on this thread has already reached
        // the strip when Post returns.
        EXPECT_EQ(strip.connectStatusLabel()->text(), L(c.text));
        EXPECT_EQ(strip.labelColor(), c.color);
        EXPECT_EQ(strip.imageKind(), c.image);
    }
}

// Starts from Connecting so that its text can be seen to survive while the icon goes from Active
// to Spinner to Inactive.
TEST_F(AppStatusStrip, CaptchaAndOperatorMessageChangeOnlyTheIcon) {
    Post(Events::kNsConnecting);
    Post(Events::kCaptchaPrompt);
    EXPECT_EQ(strip.connectStatusLabel()->text(), L("APP_STATUS_BAR_CONNECTING"));
    EXPECT_EQ(strip.imageKind(), Img::Active);
    Post(Events::kCaptchaResponse);
    EXPECT_EQ(strip.imageKind(), Img::Spinner);
    Post(Events::kBmsMessaging);
    EXPECT_EQ(strip.connectStatusLabel()->text(), L("APP_STATUS_BAR_CONNECTING"));
    EXPECT_EQ(strip.imageKind(), Img::Inactive);
}

// ---- Application menu ----

class AppMenu : public UiTest {
protected:
    MenuViewController menu{machine, bridge};
    // The buttons' tops, visible ones only, in menu order.
    std::vector<std::pair<QString, int>> Stack() {
        std::vector<std::pair<QString, int>> out;
        for (TamselButton* b : menu.buttonArray()) {
            // Asks isHidden and not isVisible, because the menu itself is never shown here and
            // isVisible would be false for every button.
            if (!b->isHidden()) out.emplace_back(b->objectName(), b->y());
        }
        return out;
    }
};

// The first button's bottom edge is at 42 and each further one is 32 lower, so the fourth, Search,
// sits 96 below the first.
TEST_F(AppMenu, AtStartFourButtonsStackFromTheTop) {
    menu.refreshLayout();
    auto const stack = Stack();
    ASSERT_EQ(stack.size(), 4u);
    int const first = 42 - MenuViewController::kButtonHeight;
    EXPECT_EQ(stack[0], std::make_pair(QStringLiteral("btnWifi"), first));
    EXPECT_EQ(stack[3], std::make_pair(QStringLiteral("btnSearch"), first + 3 * 32));
    EXPECT_EQ(menu.btnSettings()->text(), L("APP_MENU_SETTINGS"));
}

// The same event is posted here as in the operator session test; only the status set in the bridge
// differs, so it must be in place before the post.
TEST_F(AppMenu, OnlineOnAFreeNetworkShowsSecureMeDirectlyBelowSearch) {
    bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::Online; });
    Post(Events::kNsOnline);
    EXPECT_FALSE(menu.btnSecureMe()->isHidden());
    EXPECT_TRUE(menu.btnLogOut()->isHidden());
    menu.refreshLayout();
    auto const stack = Stack();
    ASSERT_EQ(stack.size(), 5u);
    EXPECT_EQ(stack[4].first, QStringLiteral("btnSecureMe"));
    EXPECT_EQ(stack[4].second, stack[3].second + 32);
}

// The bridge keeps reporting TamselOnline throughout, so the buttons disappear because of the
// events themselves and not because of a changed status.
TEST_F(AppMenu, LastTwoButtonsFollowTheOperatorSession) {
    bridge.Set([](RecordingBridge& b) { b.status = NetworkStatus::TamselOnline; });
    Post(Events::kNsOnline);
    EXPECT_FALSE(menu.btnLogOut()->isHidden());
    Post(Events::kNsConnecting);  // unchanged
    EXPECT_FALSE(menu.btnLogOut()->isHidden());
    Post(Events::kDisconnectComplete);
    EXPECT_TRUE(menu.btnLogOut()->isHidden());
    EXPECT_TRUE(menu.btnSecureMe()->isHidden());
    Post(Events::kLoginTamselSuccess);
    EXPECT_FALSE(menu.btnLogOut()->isHidden());
    EXPECT_FALSE(menu.btnSecureMe()->isHidden());
    for (char const* e : {Events::kNsTamselAvailable, Events::kNsFreeAvailable, Events::kNsWifiOff, Events::kNsUnknown}) {
        // Logs in again before each event; otherwise the button would still be hidden from the
        // previous round and the check would prove nothing.
        Post(Events::kLoginTamselSuccess);
        Post(e);
        EXPECT_TRUE(menu.btnLogOut()->isHidden()) << e;
    }
}

// ---- About box ----

class AppAboutBox : public UiTest {};

// The version line carries the engine's code, and no empty brackets while it has none.
TEST_F(AppAboutBox, VersionLineCarriesTheEngineCodeWhenItHasOne) {
    AboutBoxWindowController empty(bridge);
    EXPECT_EQ(empty.versionInfo()->text(), QStringLiteral("5.8.0257"));
    bridge.Set([](RecordingBridge& b) { b.support.sccCode = QStringLiteral("AB12"); });
    // A second box is built because the code has to be in the bridge before the window puts its
    // version line together.
    AboutBoxWindowController filled(bridge);
    EXPECT_EQ(filled.versionInfo()->text(), QStringLiteral("5.8.0257 (SCC: AB12)"));
    EXPECT_EQ(filled.windowTitle(), L("ABOUT_TAMSEL_SKYLET"));
    EXPECT_EQ(filled.copyRight()->text(), L("ABOUT_COPYRIGHT"));
}

TEST_F(AppAboutBox, ClosingTheWindowEndsTheModalRun) {
    AboutBoxWindowController about(bridge);
    // Queued before exec() because that call blocks. The timer can fire only once the modal run
    // processes events, so the close happens inside it; without it the test would never return.
    QTimer::singleShot(0, &about, [&] { about.close(); });
    about.exec();  // returns only when the close ended the run
    EXPECT_FALSE(about.isVisible());
}

// The top bar's status button follows the network events, whichever thread posts them.
using AppTopBar = UiTest;

TEST_F(AppTopBar, StatusButtonFollowsTheNetworkEvents) {
    using namespace Events;
    AppBarViewController bar(machine);
    EXPECT_EQ(bar.btnWifiStatus()->text(), L("APP_STATUS_BAR_NOT_CONNECTED"));
    // Each row's text key differs from the one before, so the wait below cannot be satisfied by
    // the previous row's text. That is why Online appears twice, with other states in between.
    std::vector<std::pair<char const*, char const*>> const cases = {
        {kNsConnecting, "APP_STATUS_BAR_CONNECTING"},     {kNsOnline, "APP_STATUS_BAR_ONLINE"},
        {kNsTamselAvailable, "APP_STATUS_BAR_NOT_CONNECTED"}, {kNsWifiOff, "APP_STATUS_BAR_WIFI_OFF"},
        {kNsOnline, "APP_STATUS_BAR_ONLINE"},              {kConnectGeneralFailure, "APP_STATUS_BAR_NOT_CONNECTED"},
    };
    for (auto const& c : cases) {
        char const* event = c.first;
        char const* key = c.second;
        // Posts from another thread and joins it, so the post is complete before the wait begins.
        // The label may change only once this thread's event loop runs, which qWaitFor takes care
        // of.
        std::thread([this, event] { Post(event); }).join();
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar.btnWifiStatus()->text() == L(key); }, 5000)) << bar.btnWifiStatus()->text().toStdString();
        EXPECT_EQ(bar.btnWifiStatus()->textColor(), QColor(Qt::white));
    }
}

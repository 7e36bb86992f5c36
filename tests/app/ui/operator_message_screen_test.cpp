// The operator-message screen: where its buttons and links go, what each button posts, and how it
// treats texts and addresses from the operator.

#include <QAbstractButton>
#include <QLabel>

#include "controller/app_events.h"
#include "ui/bms_url_view_controller.h"
#include "ui/bms_view_controller.h"
#include "ui/operator_browser.h"
#include "ui/operator_url.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

// One event the screen posted. An event sent without info is recorded with an empty map, so an
// expected M() matches both that and an empty map.
struct Posted {
    QString name;
    QVariantMap info;
    bool hasInfo;
};

// Drives the screen directly and collects its events through the callback, without a queue, so
// tests can read posted right after a click. posted is declared before screen because the callback
// writes to it: it is built first and destroyed last.
class OperatorMessageScreen : public UiTest {
protected:

    // Builds one entry of "buttonOptions". A null url or an invalid postData leaves its key out
    // altogether, which is how the tests make a message with absent values; an empty but non-null
    // url would still be stored. action is a QVariant so that a row can pass something that is not
    // a number.
    static QVariantMap Button(QString const& label, QVariant action, QString const& url = QString(),
                              QVariant postData = QVariant()) {
        QVariantMap b{{"label", label}, {"bmsAction", action}};
        if (!url.isNull()) b["url"] = url;
        if (postData.isValid()) b["urlPostData"] = postData;
        return b;
    }
    void Show(QVariantMap const& d) { screen.updateLayout(Notification{QString::fromLatin1(Events::kBmsMessaging), d}); }

    std::vector<Posted> posted;
    State_BMS_ViewController screen{machine, [this](QString const& event, std::optional<QVariantMap> const& info) {
                                        posted.push_back({event, info.value_or(QVariantMap()), info.has_value()});
                                    }};
};

}  // namespace

TEST_F(OperatorMessageScreen, ButtonRowSharesTheWidthLikeTheDesign) {
    // Two buttons in a view 400 wide: 168 each, at 22 and 210.
    std::vector<QRectF> const two = BmsButtonFrames(400, 2);
    // The sides take 22 each and the gap 20, so each button gets (400 - 44 - 20) / 2 = 168 and the
    // second starts at 22 + 168 + 20 = 210.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], QRectF(22, 20, 168, 50));
    EXPECT_EQ(two[1], QRectF(210, 20, 168, 50));
    // With three buttons the share is 316 / 3, cut to the whole number 105, so the third starts at
    // 22 + 2 * 125 = 272.
    EXPECT_EQ(BmsButtonFrames(400, 3)[2].x(), 22 + 2 * (int((400 - 44 - 40) / 3) + 20));
    EXPECT_TRUE(BmsButtonFrames(400, 0).empty());
    EXPECT_TRUE(BmsButtonFrames(400, -2).empty());
    // One link is centred; each further one adds its width plus 5.
    EXPECT_EQ(BmsLinkFrames(400, {100})[0], QRectF(150, 90, 100, 40));
    // The links and their gap take 165 together and are centred as a group: the first starts at
    // 200 - 82.5 = 117.5 and the second 105 further on, at 222.5.
    std::vector<QRectF> const links = BmsLinkFrames(400, {100, 60});
    EXPECT_EQ(links[0].x(), 200 - (160 + 5) / 2.0);
    EXPECT_EQ(links[1].x(), links[0].x() + 105);
}

TEST_F(OperatorMessageScreen, EachMessageRebuildsItsControlsWithinItsLists) {
    Show({{"title", "T"},
          {"msg", "M"},
          {"lenButtonOptions", 3},
          {"buttonOptions", QVariantList{Button("a", 1), Button("b", 1), Button("c", 1)}},
          {"lenLinkOptions", 2},
          {"linkOptions", QVariantList{QVariantMap{{"label", "l1"}, {"url", "https://a.example/"}},
                                       QVariantMap{{"label", "l2"}, {"url", "https://b.example/"}}}}});
    EXPECT_EQ(screen.buttons().size(), 3u);
    EXPECT_EQ(screen.links().size(), 2u);
    EXPECT_EQ(screen.fieldHeading2()->text(), QStringLiteral("T"));
    EXPECT_EQ(screen.bmsMessage()->text(), QStringLiteral("M"));
    QAbstractButton* first = screen.buttons()[0];
    // The computed frame has to go through FlipFrame() with the screen's height before it matches
    // the widget's geometry. The button pointer is read here, before the next message replaces the
    // controls.
    EXPECT_EQ(first->geometry(), FlipFrame(BmsButtonFrames(StateViewBase::kWidth, 3)[0], StateViewBase::kHeight));

    // Fewer buttons remove the surplus; counts past their lists are cut to the lists; a negative
    // link count shows none.
    Show({{"lenButtonOptions", 5}, {"buttonOptions", QVariantList{Button("only", 1)}}, {"lenLinkOptions", -1},
          {"linkOptions", QVariantList{QVariantMap{{"label", "x"}}}}});
    // The message claims five buttons but lists one, so one is built. The ASSERT protects the
    // index on the next line.
    ASSERT_EQ(screen.buttons().size(), 1u);
    EXPECT_EQ(screen.buttons()[0]->text(), QStringLiteral("only"));
    EXPECT_TRUE(screen.links().empty());
    // Absent texts leave the fields empty.
    EXPECT_EQ(screen.fieldHeading2()->text(), QString());
    // Only index 0 exists at this point, so 1 is the first index out of range.
    screen.clickBtn(1);  // past the list: nothing
    EXPECT_TRUE(posted.empty());
}

TEST_F(OperatorMessageScreen, EachActionPostsItsEvents) {
    struct Case {
        char const* what;
        QVariantMap button;
        QString cookie;  // empty: the message has none
        std::vector<std::pair<QString, QVariantMap>> expected;
    };
    using M = QVariantMap;
    // Action 0 posts two events, and their order counts. Action 2 always sends three keys, filling
    // absent ones with empty text, whereas action 3 leaves "urlPostData" out when there is none.
    // The same post data travels as "postData" in the first case and "urlPostData" in the second.
    // The text "x" would convert to 0, the login action, so the last row makes sure a failed
    // conversion posts nothing.
    std::vector<Case> const cases = {
        {"login", Button("b", 0), "c1", {{Events::kNsConnecting, M()}, {Events::kBmsActionLogin, M{{"bmsCookie", "c1"}}}}},
        {"cancel", Button("b", 1), "c1", {{Events::kBmsCancel, M()}}},
        {"continue, everything",
         Button("b", 2, "https://c.example/", "a=1"),
         "c1",
         {{Events::kBmsContinue, M{{"bmsCookie", "c1"}, {"url", "https://c.example/"}, {"postData", "a=1"}}}}},
        // Absent values are sent empty, never dropped.
        {"continue, no url",
         Button("b", 2, QString(), "a=1"),
         "c1",
         {{Events::kBmsContinue, M{{"bmsCookie", "c1"}, {"url", ""}, {"postData", "a=1"}}}}},
        {"continue, no cookie",
         Button("b", 2, "https://c.example/"),
         "",
         {{Events::kBmsContinue, M{{"bmsCookie", ""}, {"url", "https://c.example/"}, {"postData", ""}}}}},
        {"pop-up without post data", Button("b", 3, "https://p.example/"), "c1", {{Events::kBmsPopup, M{{"url", "https://p.example/"}}}}},
        {"pop-up with post data",
         Button("b", 3, "https://p.example/", "q=2"),
         "c1",
         {{Events::kBmsPopup, M{{"url", "https://p.example/"}, {"urlPostData", "q=2"}}}}},
        {"unknown action", Button("b", 7), "c1", {}},
        {"action not a number", Button("b", "x"), "c1", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap d{{"lenButtonOptions", 1}, {"buttonOptions", QVariantList{c.button}}};
        // The key is left out, not set to empty. As the same screen has already shown messages
        // with "c1", the row without a cookie also checks that the old one is not carried over.
        if (!c.cookie.isEmpty()) d["bmsCookie"] = c.cookie;
        Show(d);
        // Cleared after the message is shown, so only events from the click are compared.
        posted.clear();
        screen.buttons()[0]->click();
        // The loop below indexes both lists by the same number, so their sizes must agree first.
        // For the rows that expect nothing this is the whole check.
        ASSERT_EQ(posted.size(), c.expected.size());
        for (size_t i = 0; i < posted.size(); ++i) {
            EXPECT_EQ(posted[i].name, c.expected[i].first);
            EXPECT_EQ(posted[i].info, c.expected[i].second);
        }
    }
}

TEST_F(OperatorMessageScreen, OperatorTextsShowAsTheyAre) {
    // An unclosed tag, a complete one, a place marker and an ampersand: texts that rich text,
    // string formatting or shortcut marks would each alter.
    for (QString const& text : {QStringLiteral("<h1>x"), QStringLiteral("<b>x</b>"), QStringLiteral("%1"), QStringLiteral("a&b")}) {
        SCOPED_TRACE(text.toStdString());
        Show({{"title", text},
              {"msg", text},
              {"lenButtonOptions", 1},
              {"buttonOptions", QVariantList{Button(text, 1)}},
              {"lenLinkOptions", 1},
              {"linkOptions", QVariantList{QVariantMap{{"label", text}, {"url", "https://a.example/"}}}}});
        // text() returns the raw string even when a label draws it as rich text, so the format has
        // to be checked too. With QLabel's default, automatic detection, "<b>x</b>" would be drawn
        // as a bold x.
        EXPECT_EQ(screen.fieldHeading2()->textFormat(), Qt::PlainText);
        EXPECT_EQ(screen.fieldHeading2()->text(), text);
        EXPECT_EQ(screen.bmsMessage()->textFormat(), Qt::PlainText);
        EXPECT_EQ(screen.links()[0]->textFormat(), Qt::PlainText);
        EXPECT_EQ(screen.links()[0]->text(), text);
        // The red button's "&" is doubled, which it draws as one "&" (no shortcut mark).
        EXPECT_EQ(screen.buttons()[0]->text(), QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
}

TEST_F(OperatorMessageScreen, LinksOpenOnlyWebAddressesAndCachedPages) {
    UrlRecorder browser;
    QString const cache = QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + "/bms-cache";
    QDir().mkpath(cache);
    // An empty file is enough, because the policy looks at the address and whether the page
    // exists, not at its content.
    QFile page(cache + "/pricing.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    // This file exists, so the "/../outside.html" row is refused for where it lies and not for
    // being missing. That address begins with the cache path as text, so a plain prefix comparison
    // would let it through.
    QFile outside(QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + "/outside.html");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    struct Case {
        QString url;
        bool allowed;
    };
    std::vector<Case> const cases = {
        {"https://a.example/x", true},
        {"http://a.example/x", true},
        {QUrl::fromLocalFile(cache + "/pricing.html").toString(), true},
        {QUrl::fromLocalFile(cache + "/../outside.html").toString(), false},
        {QUrl::fromLocalFile(cache + "/missing.html").toString(), false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://a.example/", false},
        {"tamsel://faq", false},
        {"https:///nohost", false},
        {"relative/page.html", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(IsAllowedOperatorUrl(QUrl(c.url), cache), c.allowed);
    }
    // A link press opens its own address in the browser; a refused one opens nothing.
    Show({{"lenLinkOptions", 2},
          {"linkOptions", QVariantList{QVariantMap{{"label", "ok"}, {"url", "https://a.example/x"}},
                                       QVariantMap{{"label", "bad"}, {"url", "javascript:alert(1)"}}}}});
    // The refused link is pressed first, and both presses share one Pump(). Comparing the full
    // list then shows that only the second press reached the browser, with its own address.
    QTest::mouseClick(screen.links()[1], Qt::LeftButton);
    QTest::mouseClick(screen.links()[0], Qt::LeftButton);
    Pump();
    EXPECT_EQ(browser.opened(), QStringList{"https://a.example/x"});
}

// A program without the browser engine (no factory installed, as in every program but the
// application) shows a plain message on the operator's web screen and keeps the address.
TEST_F(OperatorMessageScreen, WebScreenWithoutABrowserShowsAMessage) {
    // An empty factory is set explicitly, so the result does not depend on what was installed
    // earlier in the same program.
    SetOperatorBrowserFactory({});
    State_BMS_URL_ViewController web(machine, QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")));
    web.loadHtml(QStringLiteral("https://a.example/pricing"));
    web.view()->show();
    Pump();
    EXPECT_EQ(web.webView(), nullptr);
    // The message label is found by its object name, so renaming it breaks this lookup. The ASSERT
    // is needed because the pointer is used on the next line.
    auto* message = web.view()->findChild<QLabel*>(QStringLiteral("noBrowser"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(web.url(), QUrl(QStringLiteral("https://a.example/pricing")));
}

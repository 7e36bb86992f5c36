// The document screens, offscreen: the link policy of the local pages, the viewer's pages by
// index, the terms screen's switches and what they tell the engine, the licence and help pages.

#include <QImage>
#include <QTcpServer>
#include <QTextDocument>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "screen_test_support.h"
#include "ui/local_html_view.h"
#include "ui/state_eula_view_controller.h"
#include "ui/state_free_wifi_terms_view_controller.h"
#include "ui/state_help_view_controller.h"
#include "ui/state_html_viewer_view_controller.h"
#include "ui/state_view_base.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

// Resolves a help file name to its path in the localized "help" folder. The result is a plain
// path, so callers wrap it with QUrl::fromLocalFile() before using it as an address.
QString HelpPage(char const* name) { return Localized::path(QStringLiteral("help"), QString::fromLatin1(name)); }

using DocumentScreens = ScreenTest;

}  // namespace

// What a click does, by the link's address, on a help page.
TEST_F(DocumentScreens, LinkPolicyTable) {
    // The page the links are followed from. A relative link such as "contact_us.html" has no
    // scheme of its own and is resolved against this address, so the table depends on which files
    // really exist beside it: contact_us.html opens, missing.html is refused.
    QUrl const page = QUrl::fromLocalFile(HelpPage("faqs_free_true.html"));
    struct Case {
        char const* link;
        LinkAction action;
    };
    std::vector<Case> const cases = {
        {"tamsel://faq", LinkAction::Faq},
        {"tamsel://customer_agreement", LinkAction::CustomerAgreement},
        {"tamsel://faq?x=1", LinkAction::Refuse},  // whole-text comparison: a query is another address
        {"tamsel://faq/", LinkAction::Refuse},
        {"TAMSEL://FAQ", LinkAction::Faq},  // the scheme and host are not case-sensitive in an address
        {"tamsel://settings", LinkAction::Refuse},
        {"http://127.0.0.1/page", LinkAction::OpenInBrowser},
        {"https://www.tamsel.example/", LinkAction::OpenInBrowser},
        {"contact_us.html", LinkAction::OpenInPlace},  // relative: another help page
        {"contact_us.html#top", LinkAction::OpenInPlace},
        {"missing.html", LinkAction::Refuse},
        {"../../translations/skylet_en.qm", LinkAction::Refuse},  // outside the help folder
        {"file:///etc/passwd", LinkAction::Refuse},
        {"javascript:alert(1)", LinkAction::Refuse},
        {"ftp://127.0.0.1/x", LinkAction::Refuse},
        {"mailto:care@tamsel.example", LinkAction::Refuse},
    };
    for (Case const& c : cases) {
        // Both actions are compared as int so that a failure prints readable numbers, and the link
        // text is appended to show which row failed.
        EXPECT_EQ(int(DecideLink(QUrl(QString::fromLatin1(c.link)), page, HelpRoot())), int(c.action)) << c.link;
    }
}

// Clicks: intercepted addresses post from the GUI queue, help pages open in place, the web goes
// to the browser, anything else opens nothing.
TEST_F(DocumentScreens, ViewerFollowsThePolicy) {
    UrlRecorder browser;
    NotificationLog log(machine, {Events::kHtmlViewerFaq, Events::kHtmlViewerCustomerAgreement});
    State_HtmlViewer_ViewController viewer(services);
    viewer.refreshViewWithCode(0);
    LocalHtmlView* web = viewer.webViewer();
    // Kept as the reference for the rest of the test: a link that is refused, or that goes to the
    // browser, must leave the viewer on exactly this address.
    QUrl const faq = web->source();
    EXPECT_TRUE(faq.toLocalFile().endsWith(QStringLiteral("/faqs_free_true.html")));

    // Following the link only queues the notification. The log is therefore still empty right
    // after the call, and the event appears once Pump() has run the queue.
    web->followLink(QUrl(QStringLiteral("tamsel://customer_agreement")));
    EXPECT_EQ(log.names().size(), 0);  // not from inside the click
    Pump();
    EXPECT_EQ(log.names(), QStringList{QString::fromLatin1(Events::kHtmlViewerCustomerAgreement)});

    // Three refused links share one Pump(), so an event queued by one of them would be delivered
    // before the count is read. The count stays at the 1 left by the customer agreement link.
    web->followLink(QUrl(QStringLiteral("tamsel://faq?x=1")));
    web->followLink(QUrl(QStringLiteral("file:///etc/passwd")));
    web->followLink(QUrl(QStringLiteral("javascript:alert(1)")));
    Pump();
    EXPECT_EQ(log.names().size(), 1);
    EXPECT_EQ(web->source(), faq);

    web->followLink(QUrl(QStringLiteral("https://www.tamsel.example/care")));
    Pump();
    EXPECT_EQ(browser.opened(), QStringList{QStringLiteral("https://www.tamsel.example/care")});
    EXPECT_EQ(web->source(), faq);

    // An in-place link changes the source within the call, so no Pump() is needed here. Checking
    // the text as well shows that the new page's content was loaded and not just its address
    // recorded.
    web->followLink(QUrl(QStringLiteral("contact_us.html")));
    EXPECT_TRUE(web->source().toLocalFile().endsWith(QStringLiteral("/contact_us.html")));
    EXPECT_TRUE(web->toPlainText().contains(QStringLiteral("Customer care")));
}

// The viewer's page by index; 4 keeps the page shown.
TEST_F(DocumentScreens, ViewerPageByIndex) {
    // One viewer serves the whole table, so the order of the rows matters. Index 4 has no page of
    // its own: after 5 it still shows contact_us.html, and after 3 it still shows
    // faqs_free_true.html. Moving a row that comes just before a 4 changes what that 4 must
    // expect.
    State_HtmlViewer_ViewController viewer(services);
    struct Case {
        int index;
        QString page;
    };
    std::vector<Case> const cases = {{0, "faqs_free_true.html"}, {1, "eula.html"},         {2, "faqs_free_true.html"},
                                     {5, "contact_us.html"},     {4, "contact_us.html"},   {3, "faqs_free_true.html"},
                                     {4, "faqs_free_true.html"}, {-1, "faqs_free_true.html"}, {99, "faqs_free_true.html"}};
    for (Case const& c : cases) {
        viewer.refreshViewWithCode(c.index);
        EXPECT_EQ(viewer.webViewer()->source().fileName(), c.page) << c.index;
        // The file name alone would match even if the page had failed to load, so the text must
        // also be there.
        EXPECT_FALSE(viewer.webViewer()->toPlainText().isEmpty()) << c.index;
    }
    NotificationLog log(machine, {Events::kHtmlViewerBack});
    QTest::mouseClick(viewer.linkBack(), Qt::LeftButton);
    Pump();
    EXPECT_EQ(log.count(QString::fromLatin1(Events::kHtmlViewerBack)), 1);
}

// A picture on a loopback server is never fetched, nor a local file outside the help folder.
TEST_F(DocumentScreens, RemoteImageIsNotFetched) {
    QTcpServer server;
    // Port 0 lets the system pick a free port, which serverPort() then supplies for the image
    // address. Without a listening server the later check would prove nothing, hence the ASSERT.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QString const outside = QString::fromLocal8Bit(qgetenv("SKYLET_TEST_ROOT")) + QStringLiteral("/outside.png");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The picture must really exist and be readable. Otherwise the size check at the end would
    // pass because the file was missing, not because it was refused.
    ASSERT_TRUE(picture.save(outside));
    QUrl const local = QUrl::fromLocalFile(outside);
    LocalHtmlView view;
    // The first arg() fills %1 with the port and the second fills %2 with the local picture's
    // address. The base address is a real help page, so the text is treated as belonging to the
    // help folder while both pictures lie outside it.
    view.loadHtmlText(QStringLiteral("<p>x<img src='http://127.0.0.1:%1/a.png'><img src='%2'></p>")
                          .arg(server.serverPort())
                          .arg(local.toString()),
                      QUrl::fromLocalFile(HelpPage("help.html")));
    view.show();
    // Rendering the view makes the document lay itself out and ask for its images. The wait that
    // follows runs the event loop, giving a connection time to reach the server before it is
    // checked.
    view.grab();
    QTest::qWait(100);
    EXPECT_FALSE(server.hasPendingConnections());
    // Asks the document directly for the local picture. The test compares sizes and not null-ness,
    // so either an empty image or some substitute is accepted, as long as it is not the 40 by 30
    // picture saved above.
    QImage const loaded = view.document()->resource(QTextDocument::ImageResource, local).value<QImage>();
    EXPECT_NE(loaded.size(), picture.size());
    QFile::remove(outside);
}

// The terms switches show what is stored, store each click, and the engine's automatic
// connection follows both switches after every change.
TEST_F(DocumentScreens, TermsSwitchesShowStoredSettingsAndTellTheEngine) {
    struct Case {
        bool freeAuth, autoOpen;  // stored before
        char const* click;        // "accept" or "auto"
        bool on;
        bool freeAuthAfter, autoOpenAfter;
    };
    // In the first row both settings are on, and switching "accept" off clears both, so the engine
    // is told 0. In the fourth, "auto" is stored as on while "accept" is off; the engine needs
    // both, so it is again told 0. Only the third row ends with both on and sends 1.
    std::vector<Case> const cases = {
        {true, true, "accept", false, false, false},  // off also switches automatic connection off
        {false, false, "accept", true, true, false},  // back on: only always-accept
        {true, false, "auto", true, true, true},
        {false, false, "auto", true, false, true},   // stored, but the engine stays off
        {true, true, "auto", false, true, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.click) + (c.on ? " on" : " off"));
        // Stored before the screen is built and refreshed, because the boxes must take their first
        // state from the settings.
        settings.setFreeAuthEnabled(c.freeAuth);
        settings.setAutoOpenEnabled(c.autoOpen);
        State_FreeWifiTerms_ViewController terms(services);
        terms.view()->show();
        terms.refreshView();
        EXPECT_EQ(terms.freeAcceptBox()->isChecked(), c.freeAuth);
        EXPECT_EQ(terms.autoConnectBox()->isChecked(), c.autoOpen);
        // Drops whatever the engine was told while the screen was built and refreshed, so the list
        // checked below holds only the effect of the click.
        bridge.ClearCalls();
        QCheckBox* box = QString::fromLatin1(c.click) == QLatin1String("accept") ? terms.freeAcceptBox() : terms.autoConnectBox();
        // click() toggles, so the box has to start in the opposite state to the one the row wants.
        // A row that breaks this rule stops the test here instead of reporting misleading results
        // further down.
        ASSERT_NE(box->isChecked(), c.on);
        box->click();
        EXPECT_EQ(settings.isFreeAuthEnabled(), c.freeAuthAfter);
        EXPECT_EQ(settings.isAutoOpenEnabled(), c.autoOpenAfter);
        // The whole list is compared, so exactly one call is allowed, even when switching "accept"
        // off changes two settings at once.
        EXPECT_EQ(bridge.Calls(), QStringList{QStringLiteral("setAutoConnect %1").arg(c.freeAuthAfter && c.autoOpenAfter ? 1 : 0)});
        // No refreshView() comes between the click and these checks: the screen itself must bring
        // both boxes into line with what was stored.
        EXPECT_EQ(terms.freeAcceptBox()->isChecked(), c.freeAuthAfter);
        EXPECT_EQ(terms.autoConnectBox()->isChecked(), c.autoOpenAfter);
    }
}

TEST_F(DocumentScreens, TermsButtonsRefreshAndDisable) {
    NotificationLog log(machine, {Events::kFreeTermsAccept, Events::kFreeTermsDecline, Events::kHtmlViewerAutoConnectHelp,
                                  Events::kHtmlViewerFreeHelp, Events::kHtmlViewerFaq});
    // A network name holding markup, an ampersand and a place marker. The expected text is built
    // with replace(), which does not scan inserted text again, so the "%1" within the name
    // survives as typed.
    SetSsid(QStringLiteral("<i>Free</i> & %1"));
    State_FreeWifiTerms_ViewController terms(services);
    // isVisible() is false for a child of a hidden window, so the view must be shown before the
    // visibility checks below mean anything.
    terms.view()->show();
    terms.refreshView();
    EXPECT_EQ(terms.textFieldDesc()->text(),
              Localized::string(QStringLiteral("FREE_TOS_HEADING1_DESC_FMT")).replace(QStringLiteral("%1"), QStringLiteral("<i>Free</i> & %1")));
    EXPECT_TRUE(terms.autoConnectBox()->isVisible());
    EXPECT_FALSE(terms.webMessage()->toPlainText().isEmpty());
    // Decline is clicked before accept, and one Pump() delivers all five events. The expected list
    // follows the click order, so it checks the sequence as well as the names, which are spelled
    // out to pin their exact text.
    terms.btnDecline()->click();
    terms.btnAccept()->click();
    terms.autoConnectHelpBtn()->click();
    terms.freeAcceptHelpBtn()->click();
    terms.webMessage()->followLink(QUrl(QStringLiteral("tamsel://faq")));
    Pump();
    EXPECT_EQ(log.names(), QStringList({"AppEvent_FreeTermsOfService_Decline", "AppEvent_FreeTermsOfService_Accept",
                                        "AppEvent_HtmlViewer_AutoConnectHelp", "AppEvent_HtmlViewer_FreeHelp",
                                        "AppEvent_HtmlViewer_FAQ"}));

    // The server's "Disable" hides the auto-connect switch and its help at every refresh.
    bridge.Set([](RecordingBridge& b) { b.serverSettings[QStringLiteral("/client/free-login/auto/")] = QStringLiteral("Disable"); });
    // Disabled by hand so that the last check can show refreshView() enabling the button again.
    terms.btnAccept()->setEnabled(false);
    terms.refreshView();
    EXPECT_FALSE(terms.autoConnectBox()->isVisible());
    EXPECT_FALSE(terms.autoConnectHelpBtn()->isVisible());
    EXPECT_TRUE(terms.freeAcceptBox()->isVisible());
    EXPECT_TRUE(terms.btnAccept()->isEnabled());
}

TEST_F(DocumentScreens, EulaStoresTheAgreementThenPosts) {
    NotificationLog log(machine, {Events::kEulaAgree, Events::kEulaDisagree});
    State_Eula_ViewController eula(services);
    EXPECT_TRUE(eula.textViewEula()->toPlainText().contains(QStringLiteral("licence")));
    EXPECT_EQ(eula.fieldTextHeading()->text(), Localized::string(QStringLiteral("EULA_HEADING")));
    eula.btnDisagree()->click();
    Pump();
    // Disagreeing must leave the agreement unstored. It is checked before the agree click, since
    // afterwards the setting is true either way.
    EXPECT_FALSE(settings.isEulaAccepted());
    eula.btnAgree()->click();
    Pump();
    EXPECT_TRUE(settings.isEulaAccepted());
    EXPECT_EQ(log.names(), QStringList({"AppEvent_EulaDisagree", "AppEvent_EulaAgree"}));
}

// The help page is chosen once, at start: later server settings change nothing.
TEST_F(DocumentScreens, HelpPageFixedAtLoad) {
    struct Case {
        char const* serverFree;
        bool engineFreeDisabled;
        char const* page;
    };
    // The "true" page needs both sides to permit it: the server must not say "Disable" and the
    // engine must not have free access disabled. A null serverFree means the server sent no such
    // setting, which counts as permitted. In the third row the server says "Enable", but the
    // engine's flag still selects the "false" page.
    std::vector<Case> const cases = {{nullptr, false, "faqs_free_true.html"},
                                     {"Disable", false, "faqs_free_false.html"},
                                     {"Enable", true, "faqs_free_false.html"},
                                     {"Enable", false, "faqs_free_true.html"}};
    for (Case const& c : cases) {
        bridge.Set([&c](RecordingBridge& b) {
            // The bridge is shared by all rows, so the previous row's entry has to go; otherwise a
            // row without a server value would inherit the last one.
            b.serverSettings.clear();
            if (c.serverFree) b.serverSettings[QStringLiteral("/client/free-login/")] = QString::fromLatin1(c.serverFree);
            b.freeDisabled = c.engineFreeDisabled;
        });
        State_Help_ViewController help(services);
        EXPECT_EQ(help.webView()->source().fileName(), QString::fromLatin1(c.page));
        // Flips the engine's flag after the page was chosen. In the first row a new screen would
        // now pick faqs_free_false.html, yet this one must keep faqs_free_true.html even through
        // refreshView().
        bridge.Set([](RecordingBridge& b) {
            b.freeDisabled = !b.freeDisabled;
        });
        help.refreshView();
        EXPECT_EQ(help.webView()->source().fileName(), QString::fromLatin1(c.page));
    }
}

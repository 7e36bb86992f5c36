// The credentials dialog (what OK, Cancel and the close box store) and the on-ask prompt (which
// answer wins, what the asking engine thread gets, which screen shows afterwards).

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "controller/app_events.h"
#include "controller/gui_dispatch.h"
#include "controller/localized.h"
#include "ui/state_view_base.h"
#include "ui/credentials_dialog.h"
#include "ui/main_container_view_controller.h"
#include "ui/on_ask_prompt.h"
#include "child_test_run.h"
#include "ui_fixture.h"

using namespace SkyletApp;
using namespace SkyletApp::Ui;
using namespace SkyletAppTest;

namespace {

// Runs `act` on the dialog once it is the active modal window.
void WhenModal(std::function<void(EditUsernamePasswordWindowController*)> act) {
    // On the heap because it must outlive this function, which returns before the dialog is
    // opened. The timer deletes itself once it has found the dialog.
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        auto* d = qobject_cast<EditUsernamePasswordWindowController*>(QApplication::activeModalWidget());
        // No dialog of this kind is active yet, so the next tick looks again.
        if (d == nullptr) return;
        // Stopped before `act`, so that the action runs once even if it leaves the dialog open or
        // turns the event loop. deleteLater is needed because the timer is still emitting its
        // signal.
        poll->stop();
        poll->deleteLater();
        act(d);
    });
    poll->start(10);
}

class CredentialsDialog : public UiTest {
protected:
    // A failed assertion here leaves only this helper; the calling test goes on with the failure
    // recorded.
    void Store(QString const& name, QString const& pwd) {
        ASSERT_TRUE(settings.setUsername(name));
        ASSERT_TRUE(settings.setPassword(pwd));
    }
};

}  // namespace

TEST_F(CredentialsDialog, OkFollowsTheEditingRuleFromTheStart) {
    // The rule the cases spell out: both fields filled or both empty, and each at most 255 bytes
    // of UTF-8. So 255 letters pass and 256 do not, and 128 two-byte characters are refused
    // because they make 256 bytes.
    struct Case {
        QString name, pwd;
        bool ok;  // OK enabled
    };
    QString const long256(256, QLatin1Char('a'));
    QString const long255(255, QLatin1Char('a'));
    QString const twoByte128(128, QChar(0x00e9));  // 256 UTF-8 bytes
    std::vector<Case> const cases = {
        {"user", "pw", true},
        {"", "", true},
        {"user", "", false},  // a stored name without password: OK cannot wipe the name
        {"", "pw", false},
        {long255, "pw", true},
        {long256, "pw", false},
        {"user", twoByte128, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE((c.name.left(10) + "/" + c.pwd.left(10)).toStdString());
        Store(c.name, c.pwd);
        // Built but never run, so the first checks see the state of OK before any edit.
        EditUsernamePasswordWindowController d(settings);
        EXPECT_EQ(d.username()->text(), c.name);
        EXPECT_EQ(d.password()->text(), c.pwd);
        EXPECT_EQ(d.btnOK()->isEnabled(), c.ok);
        // Editing obeys the same rule.
        d.username()->setText(QStringLiteral("x"));
        // A name without a password disables OK whatever the case started with; adding the
        // password enables it, even where the stored values were refused.
        d.password()->setText(QString());
        EXPECT_FALSE(d.btnOK()->isEnabled());
        d.password()->setText(QStringLiteral("y"));
        EXPECT_TRUE(d.btnOK()->isEnabled());
    }
}

TEST_F(CredentialsDialog, OutcomesAndWhatEachStores) {
    struct Case {
        char const* what;
        std::function<void(EditUsernamePasswordWindowController*)> act;
        CredentialsOutcome outcome;
        QString name, pwd;  // stored afterwards
        bool activated;
    };
    std::vector<Case> const cases = {
        {"OK with new values",
         [](EditUsernamePasswordWindowController* d) {
             d->username()->setText("new");
             d->password()->setText("secret");
             d->btnOK()->click();
         },
         CredentialsOutcome::Stored, "new", "secret", true},
        {"OK emptied",
         [](EditUsernamePasswordWindowController* d) {
             d->username()->clear();
             d->password()->clear();
             d->btnOK()->click();
         },
         CredentialsOutcome::Stored, "", "", false},
        {"OK with one field empty does nothing, Cancel ends",
         [](EditUsernamePasswordWindowController* d) {
             d->password()->clear();
             // Called directly because OK is disabled with one field empty, and a click on a
             // disabled button does nothing. The dialog has to stay open, and Cancel then ends it.
             d->pressOk();
             EXPECT_TRUE(d->isVisible());
             d->btnCancel()->click();
         },
         CredentialsOutcome::Cancelled, "old", "pw", true},
        {"Cancel", [](EditUsernamePasswordWindowController* d) { d->btnCancel()->click(); }, CredentialsOutcome::Cancelled,
         "old", "pw", true},
        {"close box",
         [](EditUsernamePasswordWindowController* d) {
             // Typed but not confirmed, so the old name must still be stored afterwards.
             d->username()->setText("typed");
             d->close();
         },
         CredentialsOutcome::Closed, "old", "pw", true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Store("old", "pw");
        // Set again for each case, since storing empty credentials switches it off.
        settings.setActivated(true);
        // Has to be arranged before run(), which does not return until the dialog has ended.
        WhenModal(c.act);
        CredentialsOutcome const outcome = EditUsernamePasswordWindowController::run(nullptr, settings);
        EXPECT_EQ(outcome, c.outcome);
        // The fallback text tells a missing value from a stored empty one; the emptied case
        // expects the empty one.
        EXPECT_EQ(settings.copyUsername().value_or("<none>"), c.name);
        EXPECT_EQ(settings.copyPassword().value_or("<none>"), c.pwd);
        EXPECT_EQ(settings.isActivated(), c.activated);
    }
}

TEST_F(CredentialsDialog, FieldsAndTitlesArePlainText) {
    // The tags and the ampersand must come back as ordinary characters, neither interpreted nor
    // dropped.
    Store("<b>x</b>&y", "pw");
    EditUsernamePasswordWindowController d(settings);
    EXPECT_EQ(d.username()->text(), QStringLiteral("<b>x</b>&y"));
    EXPECT_EQ(d.password()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(d.windowTitle(), Localized::string("CREDENTIALS_CAPTION"));
}

namespace {

// The test body is the GUI thread, and `engine_` plays the engine thread that blocks in the
// container until its prompt ends. Ask() starts that thread and Answer() collects its result, so
// they are called in pairs.
class OnAskPrompt : public UiTest {
protected:
    OnAskPrompt() {
        // One prompt second lasts 20 ms here, so a time-out of 30 seconds is over after 600 ms.
        Timings().onAskSecondMs = 20;
        resetGuiDispatch();
    }
    MainContainerViewController container{machine, bridge};

    // The first open prompt, or null when there is none.
    State_FreeLogin_OnAsk_ViewController* Showing() {
        auto const prompts = container.onAskPrompts();
        return prompts.empty() ? nullptr : prompts.front();
    }

    // Asks from an engine thread; returns when the prompt shows.
    void Ask(double timeout) {
        answered_ = false;
        engine_ = std::thread([this, timeout] {
            // A starting value that no prompt gives, so an empty answer can be told from one that
            // was never written.
            QString response = QStringLiteral("unset");
            container.freeLoginOnAskWithPrompt(QStringLiteral("code?"), 0, timeout, &response);
            std::lock_guard<std::mutex> lock(mu_);
            response_ = response;
            // Set last, so whoever sees the flag finds the response already stored.
            answered_ = true;
        });
        // The wait turns the event loop, which the GUI thread needs to put up the prompt the other
        // thread asked for.
        ASSERT_TRUE(QTest::qWaitFor([this] { return Showing() != nullptr; }, 5000));
    }
    // Waits for the engine thread's answer.
    QString Answer() {
        // Waiting with the event loop running comes before the join: a plain join would block the
        // GUI thread, on which the prompt has to finish.
        EXPECT_TRUE(QTest::qWaitFor([this] { return answered_.load(); }, 10000));
        // After the join the thread object can be assigned again by the next Ask(); assigning over
        // a joinable thread ends the program.
        engine_.join();
        std::lock_guard<std::mutex> lock(mu_);
        return response_;
    }
    ~OnAskPrompt() override {
        // Still joinable when a test stopped before Answer(). The prompts are abandoned first to
        // release the blocked call, and the join is needed because destroying a joinable thread
        // ends the program.
        if (engine_.joinable()) {
            container.abandonOnAskPrompts();
            engine_.join();
        }
    }

    std::thread engine_;
    std::atomic<bool> answered_{false};
    std::mutex mu_;
    QString response_;  // guarded by mu_
};

}  // namespace

TEST_F(OnAskPrompt, EachWayOfEndingGivesTheEngineItsAnswer) {
    struct Case {
        char const* what;
        std::function<void(State_FreeLogin_OnAsk_ViewController*)> act;  // null: let it time out
        QString answer;
    };
    std::vector<Case> const cases = {
        {"Connect with a code",
         [](State_FreeLogin_OnAsk_ViewController* p) {
             p->fieldCode()->setText("1234");
             p->btnConnect()->click();
         },
         "1234"},
        {"Connect with an empty field", [](State_FreeLogin_OnAsk_ViewController* p) { p->btnConnect()->click(); }, ""},
        {"Cancel after typing",
         [](State_FreeLogin_OnAsk_ViewController* p) {
             p->fieldCode()->setText("1234");
             p->btnCancel()->click();
         },
         ""},
        {"time-out", nullptr, ""},
        {"window closes", [this](State_FreeLogin_OnAsk_ViewController*) { container.close(); }, ""},
    };
    container.show();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Shown again for each case, so a case that closes the window does not depend on being the
        // last.
        container.show();
        Ask(2.0);
        if (c.act) c.act(Showing());
        EXPECT_EQ(Answer(), c.answer);
        // The prompt must be gone as well, or the next case would find this one instead of its
        // own.
        EXPECT_EQ(Showing(), nullptr);
    }
}

TEST_F(OnAskPrompt, TimeoutIsCutToWholeSecondsAndConnectJustBeforeItWins) {
    container.show();
    Ask(10.9);
    State_FreeLogin_OnAsk_ViewController* p = Showing();
    // 10.9 is cut to 10 seconds, and 10 × 20 ms gives 200 ms; rounding up would give 220.
    EXPECT_EQ(p->timer()->interval(), 10 * 20);
    p->fieldCode()->setText("42");
    // The three calls follow each other without a turn of the event loop, so this shows that the
    // first answer is settled at once and neither of the later ones replaces it.
    p->onConnect();
    p->onAskTimeoutEvent();  // a time-out arriving after Connect changes nothing
    p->onCancel();
    EXPECT_EQ(Answer(), QStringLiteral("42"));
}

TEST_F(OnAskPrompt, CoversTheScreensAndUncoversTheOneCurrentWhenItEnds) {
    container.show();
    Post(Events::kNsWifiOff);
    Ask(30.0);
    State_FreeLogin_OnAsk_ViewController* p = Showing();
    EXPECT_TRUE(p->view()->isVisible());
    EXPECT_EQ(p->view()->parentWidget(), &container);
    // The prompt is a child of the container and not of the screen stack, so the stack's geometry
    // has to be shifted by the position of the view that holds it before the two can be compared.
    EXPECT_EQ(p->view()->geometry(), container.stateViews()->geometry().translated(container.mainContainerView()->pos()));
    // The screen changes under the prompt; ending it shows the new one.
    Post(Events::kNsNoWifiAvailable);
    p->btnCancel()->click();
    EXPECT_EQ(Answer(), QString());
    // The index of the screen for the event posted under the prompt, not of the one that was
    // current when the prompt opened.
    EXPECT_EQ(container.currentIndex(), 5);
    EXPECT_TRUE(container.stateViews()->currentWidget()->isVisible());
}

TEST_F(OnAskPrompt, OnTheGuiThreadItShowsAndReturnsAtOnceEmpty) {
    QString response = QStringLiteral("unset");
    // Waiting here would block the very thread that must serve the prompt, so the call returns 0
    // with an empty response and leaves the prompt open.
    EXPECT_EQ(container.freeLoginOnAskWithPrompt(QStringLiteral("Message"), 0, 10.0, &response), 0);
    EXPECT_EQ(response, QString());
    ASSERT_NE(Showing(), nullptr);
    Showing()->onCancel();
    // Lets pending events run, so that the prompt's removal is complete before the list is
    // checked.
    Pump();
    EXPECT_TRUE(container.onAskPrompts().empty());
}

// Quitting ends this program's application for good: a dialog run afterwards in the same process
// closes at once. So the quit runs in a child of this program (its own application and folders),
// and every other test holds whatever ran before it, --gtest_repeat included.
TEST(OnAskPromptQuit, QuittingTheApplicationReleasesTheAskingThread) {
    // The filter has to match the name of the test below exactly: with no match the child runs no
    // test, and the check for one passed test fails.
    AppTest::RunTestInAChild(QStringLiteral("OnAskPrompt.DISABLED_QuittingTheApplicationReleasesTheAskingThread"), 60000);
}

// The child's part of the test above.
TEST_F(OnAskPrompt, DISABLED_QuittingTheApplicationReleasesTheAskingThread) {
    container.show();
    Ask(30.0);
    // Delayed so that it fires inside exec(); a quit before the event loop runs has no effect.
    QTimer::singleShot(50, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(Answer(), QString());
    // Asks after quitting are answered at once.
    QString response = QStringLiteral("unset");
    std::thread late([&] { container.freeLoginOnAskWithPrompt(QStringLiteral("late"), 0, 30.0, &response); });
    // Joined without turning the event loop, so this ends only if the call returns without any
    // help from the GUI thread.
    late.join();
    EXPECT_EQ(response, QString());
}

TEST_F(OnAskPrompt, DestroyingTheContainerReleasesTheAskingThread) {
    // A container of its own, because the fixture's cannot be destroyed in the middle of a test.
    auto own = std::make_unique<MainContainerViewController>(machine, bridge);
    MainContainerViewController* raw = own.get();
    std::atomic<bool> done{false};
    QString response = QStringLiteral("unset");
    std::thread engine([&] {
        // Goes through the plain pointer, since `own` is being reset on the other thread while
        // this call is still waiting.
        raw->freeLoginOnAskWithPrompt(QStringLiteral("code?"), 0, 30.0, &response);
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !own->onAskPrompts().empty(); }, 5000));
    // The prompt is still open and the thread still waiting, so the destruction itself has to let
    // the call go with an empty answer; otherwise the join below would hang.
    own.reset();
    engine.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(response, QString());
}

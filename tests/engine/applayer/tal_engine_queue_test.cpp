// test-label: threads
// The action queue and the engine thread: arrival order, the busy rules, the message cookies,
// cancellation, actions made while the radio was off, and actions left queued at shutdown.

#include <gtest/gtest.h>

#include "tal_test_rig.h"

namespace {

using TalTest::EngineRig;
using TalTest::Gate;
using TalTest::HeldCallback;
using TalTest::Recorder;
using TalTest::Tagged;
using TalTest::WaitUntil;
using Strings = std::vector<std::string>;

TEST(TalEngineQueueTest, ActionsRunOneAtATimeInCallOrderAndCompleteOnTheCallbacksThread) {
    // The engine thread is held on an enumeration (which accepts connects and disconnects behind
    // it), so all four actions are queued before the first one runs.
    Gate gate;  // outlives the engine's threads
    EngineRig rig;
    ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
    rig.engine.holdSteps = &gate;
    ASSERT_EQ(rig.engine.DiscoverNetworks(), TalErrorSuccess);
    ASSERT_TRUE(gate.WaitForWaiter());
    Tagged a{&rig.recorder, "a"}, b{&rig.recorder, "b"}, c{&rig.recorder, "c"}, d{&rig.recorder, "d"};
    EXPECT_EQ(rig.engine.Connect(TalNetworkTamsel, &Tagged::OnCompleted, &a), TalErrorSuccess);
    EXPECT_EQ(rig.engine.Connect(TalNetworkFree, &Tagged::OnCompleted, &b), TalErrorSuccess);
    EXPECT_EQ(rig.engine.Disconnect(&Tagged::OnCompleted, &c), TalErrorSuccess);
    EXPECT_EQ(rig.engine.Connect(static_cast<TalNetworkType>(3), &Tagged::OnCompleted, &d), TalErrorSuccess);
    gate.Open();
    ASSERT_TRUE(rig.recorder.WaitForCount(4));
    EXPECT_EQ(rig.recorder.Entries(), (Strings{"a 0", "b 0", "c 0", "d 0"}));
    // The discovery's scan hands its list over before the enumeration, which queues the
    // enumeration of that report ahead of everything called after the discovery.
    EXPECT_EQ(rig.engine.Steps(),
              (Strings{"enumerate", "offer", "enumerate", "connect 1", "connect 4", "disconnect", "connect 3"}));
    auto const threads = rig.recorder.Threads();
    for (auto const& t : threads) {
        EXPECT_EQ(t, threads.front());  // one callbacks thread
        EXPECT_NE(t, std::this_thread::get_id());
    }
}

TEST(TalEngineQueueTest, BusyRulesFollowTheRunningAction) {
    // Each case holds one action at the gate and asks again; queued actions behind a running one
    // are accepted only where the rule allows it.
    struct Case {
        char const* name;
        bool holdDisconnect;  // else hold a connect
        TalErrors connect, disconnect, discover;
    };
    Case const cases[] = {
        {"while connecting", false, TalErrorBusy, TalErrorBusy, TalErrorBusy},
        {"while disconnecting", true, TalErrorBusy, TalErrorBusy, TalErrorBusy},
    };
    for (Case const& c : cases) {
        Gate gate;  // outlives the engine's threads
        EngineRig rig;
        ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
        rig.engine.holdSteps = &gate;
        if (c.holdDisconnect) {
            ASSERT_EQ(rig.engine.Disconnect(&Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        } else {
            ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        }
        ASSERT_TRUE(gate.WaitForWaiter()) << c.name;
        EXPECT_EQ(rig.engine.Connect(TalNetworkTamsel, nullptr, nullptr), c.connect) << c.name;
        EXPECT_EQ(rig.engine.Disconnect(nullptr, nullptr), c.disconnect) << c.name;
        EXPECT_EQ(rig.engine.DiscoverNetworks(), c.discover) << c.name;
        gate.Open();
        ASSERT_TRUE(rig.recorder.WaitForCount(1)) << c.name;
        ASSERT_TRUE(WaitUntil([&] { return rig.engine.GetEngineState() == TamselAppLayer::TalEngine::EngineIdle; }));
        EXPECT_EQ(rig.engine.Connect(TalNetworkTamsel, nullptr, nullptr), TalErrorSuccess) << c.name;
    }
}

TEST(TalEngineQueueTest, ConnectIsAcceptedWhileAnEnumerationRuns) {
    Gate gate;  // outlives the engine's threads
    EngineRig rig;
    ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
    rig.engine.holdSteps = &gate;
    ASSERT_EQ(rig.engine.DiscoverNetworks(), TalErrorSuccess);
    ASSERT_TRUE(gate.WaitForWaiter());
    EXPECT_EQ(rig.engine.DiscoverNetworks(), TalErrorBusy);
    EXPECT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
    gate.Open();
    ASSERT_TRUE(rig.recorder.WaitForCount(1));
    EXPECT_EQ(rig.engine.Steps(), (Strings{"enumerate", "offer", "enumerate", "connect 1"}));
}

TEST(TalEngineQueueTest, ContinuationsCheckTheirArgumentsAndTheCurrentCookie) {
    EngineRig rig;
    ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
    rig.engine.SetCurrentMessageCookie(7);
    struct Case {
        char const* name;
        std::function<TalErrors()> call;
        TalErrors result;
    };
    auto& e = rig.engine;
    Case const cases[] = {
        {"login stale cookie", [&] { return e.LoginNoPreBms(6, nullptr, nullptr); }, TalErrorBmsCookie},
        {"bms stale cookie", [&] { return e.BmsContinue(8, "u", "p", nullptr, nullptr); }, TalErrorBmsCookie},
        {"captcha null answer", [&] { return e.CaptchaContinue(7, TalCaptchaText, nullptr, nullptr, nullptr); },
         TalErrorBadArgument},
        {"captcha negative cookie", [&] { return e.CaptchaContinue(-1, TalCaptchaText, "a", nullptr, nullptr); },
         TalErrorBadArgument},
        {"captcha type none", [&] { return e.CaptchaContinue(7, TalCaptchaNone, "a", nullptr, nullptr); },
         TalErrorBadArgument},
        {"captcha stale cookie", [&] { return e.CaptchaContinue(3, TalCaptchaAudio, "a", nullptr, nullptr); },
         TalErrorCaptchaCookie},
    };
    for (Case const& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
    EXPECT_EQ(rig.engine.QueuedActionCount(), 0u);
    EXPECT_EQ(rig.engine.AcceptedMessageCookie(), -1);

    Tagged login{&rig.recorder, "login"}, bms{&rig.recorder, "bms"}, captcha{&rig.recorder, "captcha"};
    EXPECT_EQ(e.LoginNoPreBms(7, &Tagged::OnCompleted, &login), TalErrorSuccess);
    EXPECT_EQ(e.BmsContinue(7, nullptr, "post", &Tagged::OnCompleted, &bms), TalErrorSuccess);
    EXPECT_EQ(e.CaptchaContinue(7, TalCaptchaGraphic, "xyz", &Tagged::OnCompleted, &captcha), TalErrorSuccess);
    ASSERT_TRUE(rig.recorder.WaitForCount(3));
    EXPECT_EQ(rig.recorder.Entries(), (Strings{"login 0", "bms 0", "captcha 0"}));
    EXPECT_EQ(rig.engine.Steps(), (Strings{"login", "bms  post", "captcha 1 xyz"}));
    EXPECT_EQ(rig.engine.AcceptedMessageCookie(), 7);
}

// A Cancel reaches the core only while a connect runs, and holds its operations (a script the
// connect begins after it is refused) until that connect ends, also when the connect step itself
// left the cancel behind: neither the cancel nor the hold reaches the checks or the next connect.
TEST(TalEngineQueueTest, CancelConnectReachesTheCoreOnlyWhileConnecting) {
    for (bool const leaveCancel : {false, true}) {
        SCOPED_TRACE(leaveCancel ? "the step leaves the cancel" : "the step clears the cancel");
        Gate gate;  // outlives the engine's threads
        EngineRig rig;
        ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
        rig.engine.holdSteps = &gate;
        rig.engine.leaveCancel = leaveCancel;
        EXPECT_EQ(rig.engine.CancelConnect(), TalErrorGeneral);
        EXPECT_EQ(rig.env.core.cancelCount, 0);
        EXPECT_EQ(rig.env.core.Holds(), 0);
        ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        ASSERT_TRUE(gate.WaitForWaiter());
        EXPECT_EQ(rig.engine.CancelConnect(), TalErrorSuccess);
        EXPECT_EQ(rig.env.core.cancelCount, 1);
        EXPECT_EQ(rig.env.core.Holds(), 1);
        EXPECT_EQ(rig.engine.CancelConnect(), TalErrorSuccess);  // a second Cancel holds nothing more
        EXPECT_EQ(rig.env.core.Holds(), 1);
        gate.Open();
        ASSERT_TRUE(rig.recorder.WaitForCount(1));
        EXPECT_EQ(rig.recorder.Entries(), (Strings{"done 6"}));
        EXPECT_TRUE(WaitUntil([&] { return !rig.engine.IsCancelRequested() && rig.env.core.Holds() == 0; }))
            << "cancel " << rig.engine.IsCancelRequested() << ", holds " << rig.env.core.Holds();
    }
}

// A Cancel never outlives its connect. It lands while the engine's own step runs (a connect,
// a login or a message continuation), and the engine thread is then held where the action's
// work is done but the action not yet over. A step that ends its connect itself (connect,
// login) has ended the Cancel and its hold on the core by the time the application has the
// result; one that does not (the message continuation) has them end with the action. Either
// way, a Cancel made after the result is refused, and the check and the connect that come at
// once after it are not touched by it: the check gives a verdict, the connect is not cancelled.
TEST(TalEngineQueueTest, ACancelAsTheActionEndsReachesNeitherTheChecksNorTheNextConnect) {
    struct Case {
        char const* what;
        std::function<TalErrors(EngineRig&)> act;
        char const* completion;
        bool stepEndsTheCancel;
    } const cases[] = {
        {"connect",
         [](EngineRig& r) { return r.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &r.recorder); },
         "done 21", true},  // nothing in range
        {"login", [](EngineRig& r) { return r.engine.LoginNoPreBms(5, &Recorder::OnCompleted, &r.recorder); },
         "done 15", true},  // no association gave that cookie
        {"message continue",
         [](EngineRig& r) { return r.engine.BmsContinue(5, "u", "p", &Recorder::OnCompleted, &r.recorder); },
         "done 15", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Gate step, end;  // outlive the engine's threads
        EngineRig rig;
        ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
        rig.engine.SetCurrentMessageCookie(5);
        rig.engine.realSteps = true;
        rig.engine.holdSteps = &step;  // the connect waits in its enumeration, the others before their step
        rig.engine.holdActionEnd = &end;
        ASSERT_EQ(c.act(rig), TalErrorSuccess);
        ASSERT_TRUE(step.WaitForWaiter());
        EXPECT_EQ(rig.engine.CancelConnect(), TalErrorSuccess);
        EXPECT_EQ(rig.env.core.Holds(), 1);
        rig.engine.holdSteps = nullptr;
        step.Open();

        ASSERT_TRUE(end.WaitForWaiter());
        ASSERT_TRUE(rig.recorder.WaitForCount(1));
        EXPECT_EQ(rig.recorder.Entries(), (Strings{c.completion}));
        if (c.stepEndsTheCancel) {
            EXPECT_EQ(rig.env.core.Holds(), 0) << "the hold outlived the result";
            EXPECT_FALSE(rig.engine.IsCancelRequested());
        }
        EXPECT_EQ(rig.engine.CancelConnect(), TalErrorGeneral) << "a Cancel after the result was taken";
        EXPECT_EQ(rig.env.core.cancelCount, 1);
        end.Open();
        EXPECT_TRUE(WaitUntil([&] { return rig.env.core.Holds() == 0 && !rig.engine.IsCancelRequested(); }))
            << "holds " << rig.env.core.Holds() << ", cancel " << rig.engine.IsCancelRequested();

        // At once: a connect (the test's own step, which reports a cancel it finds) and a check.
        rig.engine.realSteps = false;
        rig.recorder.Clear();
        ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        ASSERT_TRUE(rig.recorder.WaitForCount(1));
        EXPECT_EQ(rig.recorder.Entries(), (Strings{"done 0"}));
        rig.env.core.internetResult = QvSuccess;
        ASSERT_TRUE(RunOneCheck(rig));
        EXPECT_TRUE(WaitUntil([&] { return rig.recorder.Has("net " + std::to_string(TalOnline)); }))
            << "the check gave no verdict; " << rig.recorder.Dump();
    }
}

// A Cancel that lands after the engine thread took a connecting action off the queue and before
// the action began is taken, and the action ends with 6 without any step of it (no enumeration,
// association, script, core cancel or hold), for each kind of connecting action. The Cancel
// leaves nothing behind: the next connect runs as ever.
TEST(TalEngineQueueTest, ACancelBetweenTakingAndBeginningAConnectingActionEndsItUnrun) {
    struct Case {
        char const* what;
        std::function<TalErrors(EngineRig&)> act;
    } const cases[] = {
        {"connect",
         [](EngineRig& r) { return r.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &r.recorder); }},
        {"login", [](EngineRig& r) { return r.engine.LoginNoPreBms(5, &Recorder::OnCompleted, &r.recorder); }},
        {"message continue",
         [](EngineRig& r) { return r.engine.BmsContinue(5, "u", "p", &Recorder::OnCompleted, &r.recorder); }},
        {"captcha answer",
         [](EngineRig& r) {
             return r.engine.CaptchaContinue(5, TalCaptchaText, "a", &Recorder::OnCompleted, &r.recorder);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Gate taken;  // outlives the engine's threads
        EngineRig rig;
        ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
        rig.engine.SetCurrentMessageCookie(5);
        rig.engine.holdActionTaken = &taken;
        ASSERT_EQ(c.act(rig), TalErrorSuccess);
        ASSERT_TRUE(taken.WaitForWaiter());
        EXPECT_EQ(rig.engine.CancelConnect(), TalErrorSuccess);
        taken.Open();
        ASSERT_TRUE(rig.recorder.WaitForCount(1));
        EXPECT_EQ(rig.recorder.Entries(), (Strings{"done 6"}));
        EXPECT_TRUE(rig.engine.Steps().empty()) << rig.engine.Steps().front();
        EXPECT_EQ(rig.env.core.cancelCount, 0);
        EXPECT_EQ(rig.env.core.Holds(), 0);
        EXPECT_FALSE(rig.engine.IsCancelRequested());

        rig.recorder.Clear();
        ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
        ASSERT_TRUE(rig.recorder.WaitForCount(1));
        EXPECT_EQ(rig.recorder.Entries(), (Strings{"done 0"}));
    }
}

// A Cancel takes every connecting action still queued out of the queue, of each kind, and ends
// it with 6 at once: with the engine thread held on a discovery, the queued action completes
// before the thread is let go, and once it is, no step of the action runs (and the core is
// neither cancelled nor held, since nothing of the action reached it). A disconnect queued beside
// it is no connecting action: the Cancel leaves it, and it runs.
TEST(TalEngineQueueTest, ACancelEndsEveryQueuedConnectingActionUnrun) {
    struct Case {
        char const* what;
        std::function<TalErrors(EngineRig&, Tagged*)> act;
    } const cases[] = {
        {"connect",
         [](EngineRig& r, Tagged* t) { return r.engine.Connect(TalNetworkTamsel, &Tagged::OnCompleted, t); }},
        {"login", [](EngineRig& r, Tagged* t) { return r.engine.LoginNoPreBms(5, &Tagged::OnCompleted, t); }},
        {"message continue",
         [](EngineRig& r, Tagged* t) { return r.engine.BmsContinue(5, "u", "p", &Tagged::OnCompleted, t); }},
        {"captcha answer",
         [](EngineRig& r, Tagged* t) {
             return r.engine.CaptchaContinue(5, TalCaptchaText, "a", &Tagged::OnCompleted, t);
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Gate gate;  // outlives the engine's threads
        EngineRig rig;
        ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
        rig.engine.SetCurrentMessageCookie(5);
        rig.engine.holdSteps = &gate;
        ASSERT_EQ(rig.engine.DiscoverNetworks(), TalErrorSuccess);
        ASSERT_TRUE(gate.WaitForWaiter());
        Tagged action{&rig.recorder, "action"}, disconnect{&rig.recorder, "disconnect"};
        ASSERT_EQ(c.act(rig, &action), TalErrorSuccess);
        ASSERT_EQ(rig.engine.Disconnect(&Tagged::OnCompleted, &disconnect), TalErrorSuccess);
        size_t const queued = rig.engine.QueuedActionCount();

        EXPECT_EQ(rig.engine.CancelConnect(), TalErrorSuccess);
        ASSERT_TRUE(rig.recorder.WaitForCount(1)) << "no completion while the engine thread is held";
        EXPECT_EQ(rig.recorder.Entries(), (Strings{"action 6"}));
        EXPECT_EQ(rig.engine.QueuedActionCount(), queued - 1);  // the action, and only it, left the queue

        gate.Open();
        ASSERT_TRUE(rig.recorder.WaitForCount(2));
        EXPECT_EQ(rig.recorder.Entries(), (Strings{"action 6", "disconnect 0"}));
        ASSERT_TRUE(WaitUntil([&] { return rig.engine.GetEngineState() == TamselAppLayer::TalEngine::EngineIdle; }));
        Strings const steps = rig.engine.Steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), "disconnect");
        for (std::string const& step : steps) {
            EXPECT_TRUE(step == "enumerate" || step == "offer" || step == "disconnect") << "ran: " << step;
        }
        EXPECT_EQ(rig.env.core.cancelCount, 0);
        EXPECT_EQ(rig.env.core.Holds(), 0);
        EXPECT_FALSE(rig.engine.IsCancelRequested());
    }
}

TEST(TalEngineQueueTest, ScanActionsMadeWhileTheRadioWasOffAreDropped) {
    Gate gate;  // outlives the engine's threads
    EngineRig rig;
    ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
    rig.engine.holdSteps = &gate;
    // Hold the engine thread so the actions below wait in the queue while the radio comes back.
    ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, nullptr, nullptr), TalErrorSuccess);
    ASSERT_TRUE(gate.WaitForWaiter());
    rig.engine.OnPowerChange(false);
    QV::QvArray<QV::WiFiNetwork> none;
    rig.engine.OnAvailableNetworks(none);
    rig.engine.QueueNextAction(new TamselAppLayer::TalEngine::sActionOfferNetworks(rig.engine.IsRadioOff()));
    rig.engine.OnPowerChange(true);
    rig.engine.OnAvailableNetworks(none);
    rig.engine.holdSteps = nullptr;
    gate.Open();
    ASSERT_TRUE(WaitUntil([&] { return rig.engine.QueuedActionCount() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return rig.engine.GetEngineState() == TamselAppLayer::TalEngine::EngineIdle; }));
    // Only the enumeration made with the radio on ran.
    Strings steps = rig.engine.Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps, (Strings{"connect 1", "enumerate"}));
}

TEST(TalEngineQueueTest, ActionsStillQueuedAtShutdownAreFreedUnrun) {
    // The stop is held where it waits for the callbacks thread (the application is still in a
    // callback) while the engine thread, released from its connect, finds three logins queued.
    Gate gate, inCallback;  // outlive the engine's threads
    EngineRig rig;
    ASSERT_EQ(rig.StartSettled(), TalErrorSuccess);
    HeldCallback held{&inCallback};
    ASSERT_TRUE(rig.HoldTheApplicationInACallback(held));
    rig.engine.holdSteps = &gate;
    ASSERT_EQ(rig.engine.Connect(TalNetworkTamsel, &Recorder::OnCompleted, &rig.recorder), TalErrorSuccess);
    ASSERT_TRUE(gate.WaitForWaiter());
    Tagged late{&rig.recorder, "late"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(rig.engine.LoginNoPreBms(1, &Tagged::OnCompleted, &late), TalErrorSuccess);
    }
    std::thread stopper;
    bool const stopping = rig.BeginStop(stopper);
    gate.Open();
    // The engine thread has taken the action behind its connect; whatever it does with it is
    // done before the stop goes on (a login taken ran, and is in the steps after the join).
    bool const taken = WaitUntil([&] { return rig.engine.QueuedActionCount() < 3; });
    bool const idle = WaitUntil([&] { return rig.engine.GetEngineState() == TamselAppLayer::TalEngine::EngineIdle; });
    inCallback.Open();
    stopper.join();
    ASSERT_TRUE(stopping);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(idle);
    EXPECT_EQ(rig.engine.QueuedActionCount(), 0u);
    EXPECT_EQ(rig.engine.Steps(), (Strings{"disconnect", "connect 1"}));
    EXPECT_TRUE(rig.recorder.Entries().empty());  // nothing reached the application after shutdown began
}

}  // namespace

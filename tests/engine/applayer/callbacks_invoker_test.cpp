// test-label: threads
// The callbacks thread: posting order, the thread callbacks arrive on, the repeat filter of
// network changes and its reset, null texts of post-auth items, and items left at shutdown.

#include "applayer/callbacks_invoker.h"

#include <gtest/gtest.h>

#include "tal_test_rig.h"

namespace {

using TalTest::Gate;
using TalTest::Recorder;
using TamselAppLayer::CallbacksInvoker;
using Strings = std::vector<std::string>;

// The network type is written as its number, so the expected entries below read like "progress 4
// 1/3".
void OnProgress(TalNetworkType t, int i, int n, void* ctx) {
    static_cast<Recorder*>(ctx)->Add("progress " + std::to_string(t) + " " + std::to_string(i) + "/" + std::to_string(n));
}
void OnStart(void* ctx) { static_cast<Recorder*>(ctx)->Add("start"); }
// Keeps a null pointer apart from an empty text, which shows as ''. Building a std::string from
// null would be undefined behaviour.
std::string Shown(char const* s) { return s ? "'" + std::string(s) + "'" : "null"; }
void OnPostAuth(char const* a, char const* b, char const* c, int t, char const* d, char const* e, char const* f,
                void* ctx) {
    static_cast<Recorder*>(ctx)->Add("postauth " + Shown(a) + " " + Shown(b) + " " + Shown(c) + " " +
                                     std::to_string(t) + " " + Shown(d) + " " + Shown(e) + " " + Shown(f));
}
void OnPostAuthUrl(char const* url, void* ctx) { static_cast<Recorder*>(ctx)->Add("url " + Shown(url)); }

TEST(CallbacksInvokerTest, DeliversEveryKindInPostingOrderOnItsOwnThread) {
    Recorder rec;
    // Declared after the recorder, so it is destroyed first and the recorder is still there for
    // any callback that runs until then.
    CallbacksInvoker invoker;
    ASSERT_EQ(invoker.Initialize(), 0u);
    std::string text = "kept";  // the item keeps its own copy
    invoker.FireConnectProgressCallback(&OnProgress, TalNetworkFree, 1, 3, &rec);
    invoker.FireStartCallback(&OnStart, &rec);
    // Post-auth items turn empty texts into null: "" and nullptr both arrive as null. The URL
    // callback below keeps its empty text as ''.
    invoker.FirePostAuthCallback(&OnPostAuth, "app", "", nullptr, 5, text.c_str(), "", "http://x/", &rec);
    text = "changed";
    invoker.FirePostAuthUrlCallback(&OnPostAuthUrl, "", &rec);
    invoker.FireCompletedCallback(&Recorder::OnCompleted, TalErrorTimedOut, &rec);
    invoker.FireCompletedCallback(nullptr, TalErrorSuccess, &rec);  // nothing queued for a null callback
    // Six calls are made but five entries awaited, since the one with a null callback queues
    // nothing. The entries are written on another thread, so they must not be compared before this
    // wait.
    ASSERT_TRUE(rec.WaitForCount(5));
    EXPECT_EQ(rec.Entries(), (Strings{"progress 4 1/3", "start", "postauth 'app' null null 5 'kept' null 'http://x/'",
                                      "url ''", "done 7"}));
    for (auto const& t : rec.Threads()) EXPECT_NE(t, std::this_thread::get_id());
    EXPECT_EQ(invoker.Uninitialize(), 0u);
    EXPECT_EQ(invoker.Uninitialize(), 0x80000000u);
}

TEST(CallbacksInvokerTest, RepeatedNetworkChangesAreFilteredUntilTheNextInitialize) {
    Recorder rec;
    CallbacksInvoker invoker;
    ASSERT_EQ(invoker.Initialize(), 0u);
    // The very first item is delivered even when it equals the filter's starting values.
    invoker.FireNetworkChangeCallback(&Recorder::OnNetworkChange, TalNetworkStatusUnknown, TalNetworkNone, false, &rec);
    invoker.FireNetworkChangeCallback(&Recorder::OnNetworkChange, TalOffline, TalNetworkFree, false, &rec);
    invoker.FireNetworkChangeCallback(&Recorder::OnNetworkChange, TalOffline, TalNetworkFree, false, &rec);
    invoker.FireNetworkChangeCallback(&Recorder::OnNetworkChange, TalOffline, TalNetworkFree, true, &rec);
    // Serves as an end marker. Items arrive in posting order, so once "done 0" is there, a repeat
    // that had slipped through the filter would already stand before it.
    invoker.FireCompletedCallback(&Recorder::OnCompleted, TalErrorSuccess, &rec);
    ASSERT_TRUE(rec.WaitForCount(4));
    EXPECT_EQ(rec.Entries(), (Strings{"net 0 16", "net 3 4", "net 3 4 pop", "done 0"}));
    ASSERT_EQ(invoker.Uninitialize(), 0u);

    ASSERT_EQ(invoker.Initialize(), 0u);
    // Equal to the last change delivered before the restart, so it would be dropped if Initialize
    // did not reset the filter. The recorder still holds the four earlier entries, hence the wait
    // for five.
    invoker.FireNetworkChangeCallback(&Recorder::OnNetworkChange, TalOffline, TalNetworkFree, true, &rec);
    ASSERT_TRUE(rec.WaitForCount(5));
    EXPECT_EQ(rec.Entries().back(), "net 3 4 pop");
}

TEST(CallbacksInvokerTest, ItemsLeftAtShutdownAreFreedAndNeverDelivered) {
    Recorder rec;
    Gate gate;
    CallbacksInvoker invoker;
    ASSERT_EQ(invoker.Initialize(), 0u);
    // The first callback blocks the thread so the others stay queued.
    invoker.FireStartCallback([](void* g) { static_cast<Gate*>(g)->Wait(); }, &gate);
    // The blocking item must have left the queue before the others are posted, or the count below
    // would not be exactly 3.
    ASSERT_TRUE(gate.WaitForWaiter());
    for (int i = 0; i < 3; ++i) invoker.FirePostAuthUrlCallback(&OnPostAuthUrl, "http://late/", &rec);
    EXPECT_EQ(invoker.QueuedCount(), 3u);
    // Shutdown runs on its own thread because the callbacks thread is still held at the gate,
    // which this thread has to open.
    std::thread stopper([&] { invoker.Uninitialize(); });
    bool const stopping = TalTest::WaitUntil([&] { return !invoker.IsAccepting(); });
    invoker.FireCompletedCallback(&Recorder::OnCompleted, TalErrorSuccess, &rec);  // refused while stopping
    EXPECT_EQ(invoker.QueuedCount(), 3u);
    gate.Open();
    ASSERT_TRUE(stopping);
    stopper.join();
    EXPECT_EQ(invoker.QueuedCount(), 0u);
    // A restart does not deliver anything left from before.
    ASSERT_EQ(invoker.Initialize(), 0u);
    invoker.FireCompletedCallback(&Recorder::OnCompleted, TalErrorBusy, &rec);
    ASSERT_TRUE(rec.WaitForCount(1));
    // "done 0" would mean that the item refused while stopping got through, and a "url" entry that
    // a leftover item survived the restart.
    EXPECT_EQ(rec.Entries(), (Strings{"done 5"}));
}

}  // namespace

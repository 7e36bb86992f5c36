// test-label: threads
#include "foundation/tracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/trace_listener.h"

namespace {

// Holds a copy of one OnTrace call's arguments. The strings are owned, so a test can read them
// after the call has returned, and type is a plain int, so it compares with a number as well as
// with the enum.
struct Event {
    int code;
    std::string module;
    int type;
    std::string file;
    int line;
    std::string message;
};

class RecordingListener final : public QV::TraceListener {
public:
    // The body runs before the members are destroyed, so the listener leaves the tracer while
    // events and onTrace still exist. One call takes out one registration: a listener added twice
    // needs ClearListeners or a second removal before it dies.
    ~RecordingListener() { QV::Tracer::GetInstance()->RemoveTraceListener(this); }
    void OnTrace(int code, QV::QvString module, QV::TraceEventTypes type, const char* file, int line,
                 const char* message) override {
        // Stored before the hook runs, so a hook that removes the listener or traces again finds
        // this event already recorded.
        events.push_back({code, static_cast<const char*>(module), type, file, line, message});
        // Calling an empty std::function throws, and several tests set no hook.
        if (onTrace) onTrace();
    }
    void SetFilter(const char*, const char*) override {}
    std::vector<Event> events;  // touched under the trace lock only
    std::function<void()> onTrace;
};

class TracerTest : public ::testing::Test {
protected:
    // Runs after the test body's locals are gone and empties the shared tracer, so no registration
    // reaches the next test.
    void TearDown() override { QV::Tracer::GetInstance()->ClearListeners(); }
};

// Each call form of a trace site becomes exactly the event the site describes.
TEST_F(TracerTest, CallFormsProduceTheirEvents) {
    RecordingListener rec;
    QV::ADDTRACELISTENER(&rec);
    QV::TracerHelper("src/engine/http_request.cpp", 42)(0xD0020002, "HTTP", QV::kTraceError, "Send %s %d", "x", 7);
    // With a code alone the module becomes "ALL", the type kTraceError and the message empty. The
    // folder is cut at a backslash here and at a slash in the call above.
    QV::TracerHelper("C:\\work\\caps.cpp", 9)(0x80000000);
    // Two strings are module and finished text: nothing is formatted, so %s stays, and the code is
    // 0.
    QV::TracerHelper("plain.mm", 3)("CAPS", "100% taken %s as is");
    QV::TracerHelper("a/b.cpp", 1)(0, "X", 1, nullptr);                   // null format: nothing
    QV::TracerHelper("a/b.cpp", 1)("X", static_cast<const char*>(nullptr));  // null text: nothing
    ASSERT_EQ(rec.events.size(), 3u);
    const Event& e0 = rec.events[0];
    // code is an int, so 0xD0020002 is held as a negative number; the cast back to uint32_t
    // restores it for the comparison.
    EXPECT_EQ(static_cast<uint32_t>(e0.code), 0xD0020002u);
    EXPECT_EQ(e0.module, "HTTP");
    // The literal pins the number behind kTraceError, which the call passed.
    EXPECT_EQ(e0.type, 4);
    EXPECT_EQ(e0.file, "http_request.cpp");
    EXPECT_EQ(e0.line, 42);
    EXPECT_EQ(e0.message, "Send x 7");
    const Event& e1 = rec.events[1];
    EXPECT_EQ(static_cast<uint32_t>(e1.code), 0x80000000u);
    EXPECT_EQ(e1.module, "ALL");
    EXPECT_EQ(e1.type, QV::kTraceError);
    EXPECT_EQ(e1.file, "caps.cpp");
    EXPECT_EQ(e1.message, "");
    const Event& e2 = rec.events[2];
    EXPECT_EQ(e2.code, 0);
    EXPECT_EQ(e2.type, QV::kTraceInformation);
    EXPECT_EQ(e2.file, "plain.mm");
    EXPECT_EQ(e2.message, "100% taken %s as is");
}

// The macros record this file and their own line.
TEST_F(TracerTest, MacrosRecordFileAndLine) {
    RecordingListener rec;
    QV::ADDTRACELISTENER(&rec);
    // This is the line of the first macro below, so the three calls must stay on consecutive lines
    // right after it.
    const int line = __LINE__ + 1;
    QV_TRACE_ERROR(0x80000000, "INT", "failed %d", 3);
    QV_TRACE_INFO("INT", "done");
    QV_TRACE_CODE(0x80000002);
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[0].file, "tracer_test.cpp");
    EXPECT_EQ(rec.events[0].line, line);
    EXPECT_EQ(rec.events[0].message, "failed 3");
    EXPECT_EQ(rec.events[1].line, line + 1);
    EXPECT_EQ(rec.events[1].type, QV::kTraceInformation);
    EXPECT_EQ(rec.events[2].module, "ALL");
}

// Messages are cut to 2046 characters.
TEST_F(TracerTest, LongMessagesAreCut) {
    RecordingListener rec;
    QV::ADDTRACELISTENER(&rec);
    const std::string longText(5000, 'x');
    QVTRACE(1, "INT", 1, "%s", longText.c_str());
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].message, std::string(2046, 'x'));
}

// Duplicates receive twice; removal takes the first entry; unknown removal changes nothing.
TEST_F(TracerTest, RegistrationOrderAndDuplicates) {
    RecordingListener a, b, never;
    std::vector<char> order;
    a.onTrace = [&] { order.push_back('a'); };
    b.onTrace = [&] { order.push_back('b'); };
    auto* tracer = QV::Tracer::GetInstance();
    tracer->AddTraceListener(&a);
    tracer->AddTraceListener(&b);
    tracer->AddTraceListener(&a);
    tracer->RemoveTraceListener(&never);
    QV_TRACE_INFO("T", "one");
    EXPECT_EQ(std::string(order.begin(), order.end()), "aba");
    // Takes the first entry out of a, b, a and leaves b, a.
    tracer->RemoveTraceListener(&a);
    order.clear();
    QV_TRACE_INFO("T", "two");
    EXPECT_EQ(std::string(order.begin(), order.end()), "ba");
    tracer->ClearListeners();
    QV_TRACE_INFO("T", "three");
    // Two events for "one", one for "two" and none for "three".
    EXPECT_EQ(a.events.size(), 3u);
    EXPECT_EQ(tracer->ListenerCount(), 0);
}

// A listener may remove itself and trace from inside OnTrace; nested tracing is bounded.
TEST_F(TracerTest, ListenerMayReenterTheTracer) {
    RecordingListener selfRemoving, echo, last;
    selfRemoving.onTrace = [&] { QV::REMOVETRACELISTENER(&selfRemoving); };
    echo.onTrace = [&] { QV_TRACE_INFO("ECHO", "again"); };  // traces about every event, itself included
    auto* tracer = QV::Tracer::GetInstance();
    tracer->AddTraceListener(&selfRemoving);
    tracer->AddTraceListener(&echo);
    tracer->AddTraceListener(&last);
    QV_TRACE_INFO("T", "first");
    EXPECT_EQ(selfRemoving.events.size(), 1u);
    EXPECT_EQ(tracer->ListenerCount(), 2);
    // From 2 to 9 events pass, so the test does not depend on the tracer's exact nesting limit.
    EXPECT_GE(echo.events.size(), 2u);  // the nested events reached it, then recursion stopped
    EXPECT_LT(echo.events.size(), 10u);
    ASSERT_FALSE(last.events.empty());
    QV_TRACE_INFO("T", "second");
    EXPECT_EQ(selfRemoving.events.size(), 1u);
}

// Once RemoveTraceListener returns, no thread is inside the listener or enters it again, so it
// may be destroyed while other threads keep tracing.
TEST_F(TracerTest, RemovedListenerIsNeverCalledAgain) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < 4; ++t) {
        tracers.emplace_back([&, t] {
            while (!stop.load()) QV_TRACE_INFO("THR", "thread %d", t);
        });
    }
    for (int round = 0; round < 200; ++round) {
        auto* rec = new RecordingListener();
        std::atomic<bool> removed{false};
        std::atomic<bool> calledAfterRemoval{false};
        rec->onTrace = [&] {
            if (removed.load()) calledAfterRemoval = true;
        };
        QV::ADDTRACELISTENER(rec);
        std::this_thread::yield();
        QV::REMOVETRACELISTENER(rec);
        // Set after the removal has returned, so a hook that reads true belongs to a call that
        // outlasted or followed the removal.
        removed = true;
        // The destructor removes the listener a second time, which changes nothing.
        delete rec;
        ASSERT_FALSE(calledAfterRemoval.load());
    }
    stop = true;
    for (auto& th : tracers) th.join();
}

TEST(QvGetThreadID, DiffersPerThreadAndIsStable) {
    const uint32_t mine = QV::QvGetThreadID();
    EXPECT_EQ(mine, QV::QvGetThreadID());
    uint32_t other = 0;
    // The join orders the thread's write to other before the reads below.
    std::thread([&] { other = QV::QvGetThreadID(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

}  // namespace

// test-label: threads
#include "foundation/file_trace_listener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/debug_trace_listener.h"
#include "foundation/syslog_sink.h"
#include "foundation/tracer.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace {

// One trace line, field by field.
const std::regex kLine(
    R"re(^(\d{2})/(\d{2})/(\d{4}) (\d{2}):(\d{2}):(\d{2})\.(\d{4,6}),([+-]\d{4}),([^,]{3,4}),([EWI]),)re"
    R"re(0x([0-9a-f]{8}),0x([0-9a-f]{8}),"((?:[^"]|"")*)",\(([^:]+)::(\d+)\)$)re");
enum Field { kMonth = 1, kDay, kYear, kHour, kMinute, kSecond, kMicro, kOffset, kModule, kSeverity, kCode, kThread,
             kMessage, kFile, kLineNo };

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string Hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

class RecordingSink final : public QV::SyslogSink {
public:
    void Write(int priority, const char* message) override {
        std::lock_guard<std::mutex> g(mu);
        priorities.push_back(priority);
        lines.push_back(message);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> g(mu);
        return std::move(lines);
    }
    std::mutex mu;
    std::vector<int> priorities;
    std::vector<std::string> lines;
};

class FileTraceListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        setenv("TZ", "UTC0", 1);
        tzset();
        path = dir.File("tamsellog.txt");
    }
    void TearDown() override { QV::Tracer::GetInstance()->ClearListeners(); }
    std::string Log() { return dir.Read("tamsellog.txt", ""); }

    QVTest::TempDir dir;
    std::string path;
};

// Every field of the line, for a table of events; one line is checked whole.
TEST_F(FileTraceListenerTest, LineFields) {
    QVTest::ManualClock clock(1700000000123);  // 2023-11-14 22:13:20.123 UTC
    QVTest::ScopedClock scoped(clock);
    QV::FileTraceListener log;
    ASSERT_TRUE(log.Init(path.c_str(), 1 << 20));
    QV::ADDTRACELISTENER(&log);
    struct Case {
        const char* module;
        int type;
        uint32_t code;
        const char* message;
        const char* moduleField;
        const char* severity;
        const char* messageField;
    } cases[] = {
        {"HTTP", 4, 0xD0020002, "Send failed", "HTTP", "E", "Send failed"},
        {"STRUTL", 2, 0x1, "cut to four", "STRU", "W", "cut to four"},         // tag cut to 4
        {"IN", 1, 0x0, "padded", "IN ", "I", "padded"},                         // tag padded to 3
        {"ALL", 0xFFFF, 0x80000000, "", "ALL", "E", ""},                        // all bits print E
        {"INT", 6, 0x20010000, "say \"hi\", ok", "INT", "E", "say \"\"hi\"\", ok"},  // quotes doubled
        {"WIFI", 3, 0x0, "warn beats info", "WIFI", "W", "warn beats info"},
    };
    int firstLine = 0;
    for (const Case& c : cases) {
        if (!firstLine) firstLine = __LINE__ + 1;
        QV::TracerHelper(__FILE__, __LINE__)(static_cast<int>(c.code), c.module, c.type, "%s", c.message);
    }
    log.Flush();
    const std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0] + "\r\n", "11/14/2023 22:13:20.123000,-0000,HTTP,E,0xd0020002,0x" + Hex8(QV::QvGetThreadID()) +
                                     ",\"Send failed\",(file_trace_listener_test.cpp::" + std::to_string(firstLine) +
                                     ")\r\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLine));
        EXPECT_EQ(m[kModule].str(), cases[i].moduleField);
        EXPECT_EQ(m[kSeverity].str(), cases[i].severity);
        EXPECT_EQ(m[kCode].str(), Hex8(cases[i].code));
        EXPECT_EQ(m[kThread].str(), Hex8(QV::QvGetThreadID()));
        EXPECT_EQ(m[kMessage].str(), cases[i].messageField);
        EXPECT_EQ(m[kFile].str(), "file_trace_listener_test.cpp");
    }
}

// The event-type mask selects events by shared bits; type 0 is never written.
TEST_F(FileTraceListenerTest, EventTypeMask) {
    struct Case {
        int mask;
        int type;
        bool written;
    } cases[] = {{0xFFFF, 4, true}, {0xFFFF, 0, false}, {2, 2, true}, {2, 4, false}, {2, 0xFFFF, true}, {0, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " type " << c.type);
        std::remove(path.c_str());
        QV::FileTraceListener log;
        ASSERT_TRUE(log.Init(path.c_str(), 1 << 20));
        log.SetTracingEventType(c.mask);
        QV::ADDTRACELISTENER(&log);
        QVTRACE(0, "T", c.type, "event");
        log.Flush();
        EXPECT_EQ(Lines(Log()).size(), c.written ? 1u : 0u);
    }
}

// The filtered thread writes only its events of the filter module; other threads write all.
TEST_F(FileTraceListenerTest, ThreadAndModuleFilter) {
    QV::FileTraceListener log;
    ASSERT_TRUE(log.Init(path.c_str(), 1 << 20));
    log.SetAutoFlush(true);
    QV::ADDTRACELISTENER(&log);
    const int me = static_cast<int>(QV::QvGetThreadID());
    auto traceAll = [] {
        QV_TRACE_INFO("HTTP", "http");
        QV_TRACE_INFO("http", "lower");
        QV_TRACE_INFO("INT", "int");
    };
    auto messages = [&] {
        std::vector<std::string> out;
        for (const std::string& l : Lines(Log())) {
            std::smatch m;
            if (std::regex_match(l, m, kLine)) out.push_back(m[kMessage].str() + (m[kThread].str() == Hex8(me) ? "@me" : "@other"));
        }
        std::remove(path.c_str());
        log.Init(path.c_str(), 1 << 20);
        return out;
    };
    log.SetThreadIdFilter(me);
    traceAll();
    std::thread(traceAll).join();
    EXPECT_EQ(messages(), (std::vector<std::string>{"http@other", "lower@other", "int@other"}));
    log.SetThreadIdAndModuleFilter(me, "HTTP");
    traceAll();
    EXPECT_EQ(messages(), (std::vector<std::string>{"http@me"}));
    log.SetThreadIdFilter(-1);  // the module filter stays, but no thread is filtered
    traceAll();
    EXPECT_EQ(messages().size(), 3u);
}

// A log past its limit becomes the single backup on the next event, which starts the new log.
TEST_F(FileTraceListenerTest, RollOverToOneBackup) {
    QV::FileTraceListener log;
    ASSERT_TRUE(log.Init(path.c_str(), 300));
    log.SetAutoFlush(true);
    QV::ADDTRACELISTENER(&log);
    EXPECT_EQ(std::string(log.BackupPath()), dir.File("tamsellog1.txt"));
    for (int i = 0; i < 3; ++i) QV_TRACE_INFO("ROLL", "line %d of the first log", i);  // about 330 bytes
    EXPECT_EQ(Lines(Log()).size(), 3u);
    QV_TRACE_INFO("ROLL", "first of the second log");
    EXPECT_EQ(Lines(dir.Read("tamsellog1.txt", "")).size(), 3u);
    std::vector<std::string> current = Lines(Log());
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NE(current[0].find("first of the second log"), std::string::npos);
    for (int i = 0; i < 2; ++i) QV_TRACE_INFO("ROLL", "second log, more %d", i);  // 3 lines, past 300
    QV_TRACE_INFO("ROLL", "first of the third log");
    const std::string backup = dir.Read("tamsellog1.txt", "");
    EXPECT_EQ(backup.find("line 0 of the first log"), std::string::npos);  // one generation only
    EXPECT_NE(backup.find("first of the second log"), std::string::npos);
    EXPECT_EQ(Lines(Log()).size(), 1u);
    EXPECT_EQ(dir.List(), "tamsellog.txt tamsellog1.txt");
}

// A line does not always measure the file: growth by another writer of the same log still
// rolls it over within 64 lines, and the log this listener writes alone rolls at the line it
// would have rolled at.
TEST_F(FileTraceListenerTest, GrowthByAnotherWriterRollsWithinSixtyFourLines) {
    QV::FileTraceListener log;
    ASSERT_TRUE(log.Init(path.c_str(), 4000));
    log.SetAutoFlush(true);
    QV::ADDTRACELISTENER(&log);
    QV_TRACE_INFO("ROLL", "ours");
    {
        std::ofstream other(path, std::ios::app | std::ios::binary);
        other << std::string(5000, 'x') << "\r\n";
    }
    for (int i = 0; i < 64; ++i) QV_TRACE_INFO("ROLL", "after %d", i);
    EXPECT_NE(dir.Read("tamsellog1.txt", "").find(std::string(100, 'x')), std::string::npos);
    EXPECT_EQ(Log().find(std::string(100, 'x')), std::string::npos);
}

// The backup name puts "1" before the extension of the file name, never into a folder name.
TEST(FileTraceListenerBackup, Names) {
    struct Case {
        const char* path;
        const char* backup;
    } cases[] = {
        {"tamsellog.txt", "tamsellog1.txt"},
        {"/home/u/.local/share/Tamsel/tamsellog.txt", "/home/u/.local/share/Tamsel/tamsellog1.txt"},
        {"a.log", "a.log1"},                  // dot at index 1
        {"ab.c", "ab1.c"},                    // dot at index 2
        {"/var/log.d/tamsel", "/var/log.d/tamsel1"},  // a dot in a folder name is no extension
        {"/tmp/dir/.log", "/tmp/dir/.log1"},  // nor is a leading dot of the name
        {"noext", "noext1"},
    };
    for (const Case& c : cases) EXPECT_EQ(QV::FileTraceListener::BackupPathFor(c.path), c.backup) << c.path;
}

// Init fails for a null path and for a file that cannot be opened; such a listener drops events.
TEST_F(FileTraceListenerTest, InitFailures) {
    QV::FileTraceListener log;
    EXPECT_FALSE(log.Init(nullptr, 100));
    EXPECT_FALSE(log.Init(dir.File("missing/tamsellog.txt").c_str(), 100));
    QV::ADDTRACELISTENER(&log);
    QV_TRACE_INFO("T", "dropped");
    EXPECT_FALSE(log.Close());
    EXPECT_TRUE(log.Init(path.c_str(), 100));
    EXPECT_TRUE(log.Init(path.c_str(), 1 << 20));  // a second Init reopens without leaking the first
    QV_TRACE_INFO("T", "kept");
    EXPECT_TRUE(log.Close());
    EXPECT_EQ(Lines(Log()).size(), 1u);
}

// Move takes the log file to a new path; the listener keeps its path.
TEST_F(FileTraceListenerTest, MoveLogFile) {
    QV::FileTraceListener log;
    ASSERT_TRUE(log.Init(path.c_str(), 1 << 20));
    QV::ADDTRACELISTENER(&log);
    QV_TRACE_INFO("T", "to be moved");
    log.Close();
    EXPECT_TRUE(log.Move(QV::QvString(dir.File("moved.txt").c_str())));
    EXPECT_NE(dir.Read("moved.txt").find("to be moved"), std::string::npos);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(std::string(log.Path()), path);
}

// The password never reaches the trace log nor the system log, whatever its spelling.
TEST_F(FileTraceListenerTest, PasswordMasksInEverySpelling) {
    struct Case {
        const char* password;
        const char* message;
        const char* masked;
    } cases[] = {
        {"s3cret", "pw=s3cret&x=s3cret", "pw=[PASSWORD]&x=[PASSWORD]"},
        {"p w:d", "raw p w:d url p%20w%3Ad form p+w%3Ad lower p%20w%3ad", "raw [PASSWORD] url [PASSWORD] form [PASSWORD] lower [PASSWORD]"},
        {"a%", "a% then a%25", "[PASSWORD] then [PASSWORD]"},            // a spelling never leaves a tail
        {"q\"t", "user sent q\"t", "user sent [PASSWORD]"},                  // masked before quotes are doubled
        {"PASSWORD", "PASSWORD!", "[PASSWORD]!"},                            // a replacement is not scanned again
    };
    RecordingSink sink;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        std::remove(path.c_str());
        QV::FileTraceListener log;
        QV::DebugTraceListener debug(&sink);
        ASSERT_TRUE(log.Init(path.c_str(), 1 << 20));
        QV::ADDTRACELISTENER(&debug);
        QV::ADDTRACELISTENER(&log);
        log.SetFilter(c.password, "[PASSWORD]");
        debug.SetFilter(c.password, "[PASSWORD]");
        QV_TRACE_INFO("INT", "%s", c.message);
        log.Flush();
        std::smatch m;
        const std::vector<std::string> lines = Lines(Log());
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_TRUE(std::regex_match(lines[0], m, kLine));
        std::string unquoted = std::regex_replace(m[kMessage].str(), std::regex("\"\""), "\"");
        EXPECT_EQ(unquoted, c.masked);
        const std::vector<std::string> sys = sink.Take();
        ASSERT_EQ(sys.size(), 1u);
        EXPECT_NE(sys[0].find(std::string("\"") + c.masked + "\""), std::string::npos) << sys[0];
    }
    // A null text removes the masks.
    QV::FileTraceListener log;
    ASSERT_TRUE(log.Init(path.c_str(), 1 << 20));
    log.SetFilter("s3cret", "[PASSWORD]");
    log.SetFilter(nullptr, "ignored");
    QV::ADDTRACELISTENER(&log);
    QV_TRACE_INFO("INT", "s3cret visible");
    log.Flush();
    EXPECT_NE(Log().find("\"s3cret visible\""), std::string::npos);
}

// The system-log line: message as it is, informational priority, no CR LF; the filtered thread
// is silent whatever its module.
TEST_F(FileTraceListenerTest, SystemLogListener) {
    RecordingSink sink;
    QV::DebugTraceListener debug(&sink);
    QV::ADDTRACELISTENER(&debug);
    QV_TRACE_ERROR(0xD0020002, "HTTP", "said \"no\"");
    std::vector<std::string> lines = sink.Take();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"re(^(.*),"(.*)",\((.*)\)$)re"))) << lines[0];
    EXPECT_EQ(m[2].str(), "said \"no\"");
    EXPECT_EQ(sink.priorities.at(0), LOG_INFO);
    const std::string prefix = "HTTP,E,0xd0020002,0x" + Hex8(QV::QvGetThreadID());
    EXPECT_NE(lines[0].find(prefix), std::string::npos) << lines[0];

    debug.SetThreadIdAndModuleFilter(static_cast<int>(QV::QvGetThreadID()), "HTTP");  // no effect here
    QV_TRACE_INFO("HTTP", "kept");
    debug.SetThreadIdFilter(static_cast<int>(QV::QvGetThreadID()));
    QV_TRACE_INFO("HTTP", "dropped");
    std::thread([] { QV_TRACE_INFO("HTTP", "other thread"); }).join();
    lines = sink.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"kept\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"other thread\""), std::string::npos);
}

// Threads trace while another swaps listeners in and out and changes every filter, as the
// engine does around each login: every line stays whole and no password spelling escapes.
TEST_F(FileTraceListenerTest, ConcurrentTracingWhileListenersChange) {
    const char* password = "pa ss/w";
    QV::FileTraceListener log;
    RecordingSink sink;
    QV::DebugTraceListener debug(&sink);
    ASSERT_TRUE(log.Init(path.c_str(), 4000));
    log.SetFilter(password, "[PASSWORD]");
    debug.SetFilter(password, "[PASSWORD]");
    QV::ADDTRACELISTENER(&log);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i)
                QV_TRACE_INFO("T" "HR", "thread %d event %d raw %s url pa%%20ss%%2Fw form pa+ss%%2fw", t, i, password);
        });
    }
    for (int round = 0; round < 300; ++round) {
        log.SetFilter(password, "[PASSWORD]");
        debug.SetFilter(password, "[PASSWORD]");
        QV::ADDTRACELISTENER(&debug);
        log.SetThreadIdFilter(round % 2 ? -1 : static_cast<int>(QV::QvGetThreadID()));
        log.SetTracingEventType(round % 3 ? 0xFFFF : 1);
        log.SetAutoFlush(round % 2 == 0);
        QV_TRACE_INFO("MAIN", "round %d", round);
        QV::REMOVETRACELISTENER(&debug);
        if (round % 50 == 0) {  // the trace toggle: the file listener leaves and comes back
            QV::REMOVETRACELISTENER(&log);
            QV::ADDTRACELISTENER(&log);
        }
    }
    stop = true;
    for (auto& th : threads) th.join();
    log.Close();
    const std::string all = dir.Read("tamsellog1.txt", "") + Log();
    const std::vector<std::string> lines = Lines(all);
    EXPECT_GT(lines.size(), 10u);
    for (const std::string& l : lines) {
        ASSERT_TRUE(std::regex_match(l, kLine)) << l;
        ASSERT_EQ(l.find("pa ss"), std::string::npos) << l;
        ASSERT_EQ(l.find("pa%20ss"), std::string::npos) << l;
        ASSERT_EQ(l.find("pa+ss"), std::string::npos) << l;
    }
    for (const std::string& l : sink.Take()) ASSERT_EQ(l.find("ss/w"), std::string::npos) << l;
}

}  // namespace

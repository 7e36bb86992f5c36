// The trace line of a command: the element with its written and resolved attributes, and the
// results the handler records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/interpreter/script_test_host.h"
#include "foundation/trace_listener.h"
#include "foundation/tracer.h"

namespace {

// Listens to the tracer for as long as it lives and keeps the lines of the INT module in order of
// arrival. It must be created before the script runs, because lines traced earlier are not handed
// over.
class TraceCollector : public QV::TraceListener {
public:
    TraceCollector() { QV::Tracer::GetInstance()->AddTraceListener(this); }
    // The tracer is shared by all tests in the process and was given a plain pointer to this
    // object, so the object has to sign off before it goes away.
    ~TraceCollector() { QV::Tracer::GetInstance()->RemoveTraceListener(this); }
    void OnTrace(int code, QV::QvString module, QV::TraceEventTypes type, const char*, int,
                 const char* message) override
    {
        // Lines from other modules are dropped here, so a match in Find can come only from a line
        // traced as INT.
        if (std::string(static_cast<const char*>(module)) == "INT") {
            lines.push_back({code, type, message});
        }
    }
    // The interface demands this method; collecting ignores the filter settings.
    void SetFilter(const char*, const char*) override {}
    struct Line {
        int code;
        int type;
        std::string message;
    };
    // Searches by substring and returns the earliest matching line, or null if there is none. The
    // pointer leads into the vector, so it is good only until another line is collected.
    const Line* Find(const std::string& text) const
    {
        for (const Line& line : lines) {
            if (line.message.find(text) != std::string::npos) {
                return &line;
            }
        }
        return nullptr;
    }
    std::vector<Line> lines;
};

// The lengths sit on both sides of two different limits: a resolved attribute value is shown
// inline up to 32 characters, but a result follows its element only up to 31.
const std::string k32(32, 'a');
const std::string k33(33, 'b');
const std::string k31(31, 'c');

TEST(TokenTracer, RendersCommandsAndResults)
{
    struct Case {
        const char* what;
        std::string body;
        std::string line;  // a trace line holding this text must exist
        // Compared with the type of the first line that holds the text, so the text should be
        // specific enough not to match an earlier line.
        int type;
    };
    // The 33-character value is checked twice, once for the "see below" mark in the element and
    // once for the separate line carrying the full value. STRTOK records two results, the token
    // and the shortened list, and both follow the element when they are short. A failing command
    // is expected as an error line, the others as information.
    const std::vector<Case> cases = {
        {"a reference to an unset variable", "<SET var=\"x\" val=\"$nope\"/>",
         "val = \"$nope\"(<empty>) ", QV::kTraceInformation},
        {"a resolved value of 32 characters is shown in the line",
         "<VAR var=\"a\" val=\"" + k32 + "\"/><STRLEN res=\"n\" var=\"$a\"/>", "var = \"$a\"(" + k32 + ") ",
         QV::kTraceInformation},
        {"a resolved value of 33 characters is written below",
         "<VAR var=\"a\" val=\"" + k33 + "\"/><STRLEN res=\"n\" var=\"$a\"/>", "var = \"$a\"(see below) ",
         QV::kTraceInformation},
        {"... on a line of its own", "<VAR var=\"a\" val=\"" + k33 + "\"/><STRLEN res=\"n\" var=\"$a\"/>",
         "var = " + k33, QV::kTraceInformation},
        {"a result of 31 characters is shown after the element",
         "<SET var=\"r\" val=\"" + k31 + "\"/>", "/> : r=" + k31, QV::kTraceInformation},
        {"a result of 32 characters goes to a Results line", "<SET var=\"r\" val=\"" + k32 + "\"/>",
         "Results: r=" + k32, QV::kTraceInformation},
        {"two short results", "<VAR var=\"t\" val=\"a,b\"/><VAR var=\"r\"/><STRTOK res=\"r\" sep=\",\" var=\"$t\"/>",
         " : r=a, t=b", QV::kTraceInformation},
        {"a command without attributes", "<FOR res=\"i\" from=\"1\" to=\"1\"><EXITFOR/></FOR>", "<EXITFOR />",
         QV::kTraceInformation},
        {"a failure is an error line with its message", "<VAR val=\"1\"/>", "Missing command parameter",
         QV::kTraceError},
        {"a block statement shows its verdict", "<IF v1=\"1\" op=\"EQ\" v2=\"1\"></IF>", "> : TRUE",
         QV::kTraceInformation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new collector for each case keeps Find from matching a line of the case before. Being
        // declared first, it also outlives the interpreter.
        TraceCollector trace;
        QV::VUdOdaInterpreter interpreter;
        QVTest::RunBody(interpreter, c.body);
        const TraceCollector::Line* line = trace.Find(c.line);
        // Has to be an ASSERT, because the next check reads through the pointer.
        ASSERT_NE(line, nullptr) << c.line;
        EXPECT_EQ(line->type, c.type);
    }
}

TEST(TokenTracer, RunTraceNamesTheOutcome)
{
    TraceCollector trace;
    QV::VUdOdaInterpreter interpreter;
    // Both codes have an entry in the message tables, so the closing lines can be checked for the
    // number together with its text: 121 from STATUS as the status code, and 150 from EXIT as the
    // error code, with msg traced as the error message.
    QVTest::RunBody(interpreter, "<STATUS code=\"121\"/><EXIT code=\"150\" msg=\"welcome\"/>");
    EXPECT_NE(trace.Find("QVResult: Function execution complete"), nullptr);
    EXPECT_NE(trace.Find("_ERRCODE: 150 ( Login Success.)"), nullptr);
    EXPECT_NE(trace.Find("_ERRMESSAGE: welcome"), nullptr);
    EXPECT_NE(trace.Find("_STATUSCODE: 121 ( UAM ( Web based login ) success.)"), nullptr);
    EXPECT_NE(trace.Find("Execution completed in 0 seconds."), nullptr);
    EXPECT_NE(trace.Find("ExecuteFunction( ): Net.Login"), nullptr);
    EXPECT_NE(trace.Find("Functions Loaded:\r\nNet.Login"), nullptr);
}

}  // namespace

// The run of a script: loading, function resolution with the "_Default" fallback, result
// mapping, the time limit, cancel and busy refusal from inside a callback, nesting limits,
// unreadable text, value resolution and the trace dumps.

#include "interpreter/vudoda_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/interpreter/script_test_host.h"
#include "foundation/trace_listener.h"
#include "foundation/tracer.h"
#include "support/test_clocks.h"

namespace {

using QV::QvString;
using QVTest::FakeScriptHost;
using QVTest::Hex;
using QVTest::RunBody;
using QVTest::RunScript;
using QVTest::ScriptRun;
using QVTest::ScriptWith;

// The fallback script. Each of its functions writes a value of its own into from, so a test can
// tell from that one variable which text was run.
const std::string kDefault =
    "<script name=\"_Default\">"
    "<FUNCTION name=\"Login\"><SET var=\"from\" val=\"default\"/></FUNCTION>"
    "<FUNCTION name=\"Shared\"><SET var=\"from\" val=\"default-shared\"/></FUNCTION>"
    "</script>";

// Collects every trace message while registered.
class TraceCollector : public QV::TraceListener {
public:
    // Lines traced before this point are not seen, so the collector must exist before the run it
    // observes.
    TraceCollector() { QV::Tracer::GetInstance()->AddTraceListener(this); }
    // Signing off is required because the tracer outlives the collector and would otherwise call a
    // destroyed object.
    ~TraceCollector() { QV::Tracer::GetInstance()->RemoveTraceListener(this); }
    void OnTrace(int code, QvString, QV::TraceEventTypes type, const char*, int, const char* message) override
    {
        // Lines of every module are kept, because the test for hidden secrets has to prove that a
        // text appears nowhere in the trace.
        lines.push_back(message);
    }
    void SetFilter(const char*, const char*) override {}
    // Substring search over all collected lines. A false result says something only if the trace
    // is known to hold lines at all, so absence checks need a positive check beside them.
    bool Contains(const std::string& text) const
    {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> lines;
};

TEST(Interpreter, RegistersTheWholeVocabulary)
{
    // An exact count, so adding or removing a command means changing this number too.
    EXPECT_EQ(QV::VUdOdaInterpreter::CommandCount(), 87);
    for (const char* keyword : {"VAR", "MULTIPLY", "GET_SECONDS", "HSETPOSTVARSFROMSTR", "IPDROP", "PRINT"}) {
        EXPECT_NE(QV::VUdOdaInterpreter::FindCommand(keyword), nullptr) << keyword;
    }
    // Lookup is case-sensitive. CASE and FUNCTION belong to the script language but are not
    // commands of their own, and the empty keyword finds nothing.
    for (const char* notCommand : {"CASE", "var", "FUNCTION", ""}) {
        EXPECT_EQ(QV::VUdOdaInterpreter::FindCommand(notCommand), nullptr) << notCommand;
    }
}

TEST(Interpreter, ResolvesFunctionsAndFallsBackToDefault)
{
    struct Case {
        const char* what;
        std::string function;
        std::string script;
        // Script texts by name that the fake host can hand over when a CALL names a script not yet
        // loaded.
        std::map<std::string, std::string> hostScripts;
        QVRESULT result;
        // The value from must have at the end, naming the function text that wrote it last.
        std::string from;
    };
    // Login writes "net" and then calls Shared, which this script lacks. The default script's
    // Shared overwrites the value, so "default-shared" proves that the call was made and where it
    // went.
    const std::string net = ScriptWith("<SET var=\"from\" val=\"net\"/><CALL to=\"Shared\"/>", "Login") ;
    // The order of search the rows describe is the named script first, then a text from the host,
    // then the default script. The fallback applies to the entry function as well as to a CALL,
    // and also when the host supplies the script but the function is not in it. Only a name that
    // the default script lacks too ends as unresolved.
    const std::vector<Case> cases = {
        {"the network script's own function", "Login", ScriptWith("<SET var=\"from\" val=\"net\"/>"), {},
         QV::QV_INT_FUNCTION_COMPLETE, "net"},
        {"a function only the default script has, from a loaded script", "Login",
         ScriptWith("<SET var=\"x\" val=\"1\"/>", "Other"), {}, QV::QV_INT_FUNCTION_COMPLETE, "default"},
        {"a CALL into the default script", "Login", net, {}, QV::QV_INT_FUNCTION_COMPLETE, "default-shared"},
        {"an empty script text runs the default script's function", "Login", "", {},
         QV::QV_INT_FUNCTION_COMPLETE, "default"},
        {"a script supplied by the host", "Login",
         ScriptWith("<CALL to=\"Lib.Fn\"/>"),
         {{"Lib", "<script name=\"Lib\"><FUNCTION name=\"Fn\"><SET var=\"from\" val=\"lib\"/></FUNCTION></script>"}},
         QV::QV_INT_FUNCTION_COMPLETE, "lib"},
        {"a supplied script that lacks the function falls back to the default", "Login",
         ScriptWith("<CALL to=\"Lib.Shared\"/>"),
         {{"Lib", "<script name=\"Lib\"><FUNCTION name=\"Fn\"/></script>"}}, QV::QV_INT_FUNCTION_COMPLETE,
         "default-shared"},
        {"a script the host does not know falls back to the default", "Login",
         ScriptWith("<CALL to=\"Nowhere.Shared\"/>"), {}, QV::QV_INT_FUNCTION_COMPLETE, "default-shared"},
        {"a function found nowhere", "Missing", ScriptWith(""), {}, QV::QV_INT_E_FUNCTION_UNRESOLVED, QVTest::kAbsent},
        {"the later of two functions with one key wins", "Login",
         "<script name=\"Net\"><FUNCTION name=\"Login\"><SET var=\"from\" val=\"first\"/></FUNCTION>"
         "<FUNCTION name=\"Login\"><SET var=\"from\" val=\"second\"/></FUNCTION></script>",
         {}, QV::QV_INT_FUNCTION_COMPLETE, "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV::VUdOdaInterpreter interpreter;
        FakeScriptHost host;
        // Set before the run, because the host is asked for a script while the run is under way.
        host.scripts = c.hostScripts;
        ScriptRun run = RunScript(interpreter, c.function, c.script, kDefault, &host, {"from"});
        EXPECT_EQ(Hex(run.result), Hex(c.result));
        // A run whose entry function is not found has no variables to compare, so only its result
        // code is checked.
        if (run.reported) {
            EXPECT_EQ(run.vars["from"], c.from);
        }
        // Each context pointer the host recorded must be the one handed in with the run, here the
        // address of the host itself.
        for (void* context : host.contexts) {
            EXPECT_EQ(context, &host);
        }
    }
}

// One interpreter keeps the tokens of the texts it ran: every run still runs the texts it was
// given, and a function redefined during a run (by a script the host supplies) runs its new text.
TEST(Interpreter, EveryRunRunsItsOwnTextsWhenTokensAreKept)
{
    QV::VUdOdaInterpreter interpreter;
    // Each text comes back after a different one has run in between, so tokens kept under the same
    // function name but taken from the other text would show up as a wrong value.
    const char* const values[] = {"a", "b", "a", "b"};
    for (const char* value : values) {
        const std::string body = std::string("<SET var=\"from\" val=\"") + value + "\"/>";
        ScriptRun run = RunScript(interpreter, "Login", ScriptWith(body), kDefault, nullptr, {"from"});
        EXPECT_EQ(run.vars["from"], value);
    }

    FakeScriptHost host;
    // The second function carries a dotted name, so it is filed under Net.Helper and not under
    // Lib. Loading Lib for the call to Lib.Fn therefore replaces the Helper that is already in
    // use.
    host.scripts["Lib"] =
        "<script name=\"Lib\"><FUNCTION name=\"Fn\"/>"
        "<FUNCTION name=\"Net.Helper\"><STRCAT res=\"from\" var=\"2\"/></FUNCTION></script>";
    // The first call to Helper appends "1". The call to Lib.Fn brings in the new Helper, and the
    // second call appends "2", which gives "12".
    const std::string script =
        "<script name=\"Net\"><FUNCTION name=\"Login\"><VAR var=\"from\" val=\"\"/><CALL to=\"Helper\"/>"
        "<CALL to=\"Lib.Fn\"/><CALL to=\"Helper\"/></FUNCTION>"
        "<FUNCTION name=\"Helper\"><STRCAT res=\"from\" var=\"1\"/></FUNCTION></script>";
    // The second pass must start again from the script's own Helper. If the replacement from the
    // first pass were still in force, the result would be "22".
    for (int pass = 0; pass < 2; ++pass) {
        ScriptRun run = RunScript(interpreter, "Login", script, kDefault, &host, {"from"});
        EXPECT_EQ(Hex(run.result), Hex(QV::QV_INT_FUNCTION_COMPLETE));
        EXPECT_EQ(run.vars["from"], "12");
    }
}

// New texts are read into the memory of the last run's lists: runs of long and short texts,
// each new, one after another each run what they were given.
TEST(Interpreter, NewTextsOfAnyLengthRunAsWrittenOneAfterAnother)
{
    QV::VUdOdaInterpreter interpreter;
    // Long, short and empty bodies alternate, so a shorter text follows a longer one whose
    // leftovers would show, and a long one follows a short one and needs the room back.
    const int lengths[] = {300, 2, 40, 300, 0, 120};
    int run = 0;
    for (const int length : lengths) {
        ++run;
        std::string body = "<VAR var=\"from\" val=\"\"/>";
        std::string expected;
        for (int i = 0; i < length; ++i) {
            // The digits start at a different place in each run: 7, 8, 9 in run 1 and 4, 5 in run
            // 2. Runs 1 and 4 are both 300 pieces long but start with 7 and 8, so no run can pass
            // on the tokens of an earlier one.
            const std::string piece = std::to_string((run * 7 + i) % 10);
            // The entity makes each value differ from its written form, so unescaped text is
            // compared too, not only text copied as it stands.
            body += "<STRCAT res=\"from\" var=\"&lt;" + piece + "\"/>";
            expected += "<" + piece;
        }
        // Comes after all the pieces, so it shows that the body was read to its end. It also gives
        // the run of length 0 something to check besides an empty from.
        body += "<SET var=\"run\" val=\"" + std::to_string(run) + "\"/>";
        ScriptRun result = RunScript(interpreter, "Login", ScriptWith(body), kDefault, nullptr, {"from", "run"});
        EXPECT_EQ(Hex(result.result), Hex(QV::QV_INT_FUNCTION_COMPLETE)) << run;
        EXPECT_EQ(result.vars["from"], expected) << run;
        EXPECT_EQ(result.vars["run"], std::to_string(run));
    }
}

TEST(Interpreter, FunctionsBeforeAnyScriptTagAreKeyedByTheirBareName)
{
    QV::VUdOdaInterpreter interpreter;
    QvString name;
    // Only loads the functions and runs nothing. No script tag precedes the function, so the
    // script part of its key is empty.
    ASSERT_EQ(interpreter.ProcessScript("<FUNCTION name=\"F\"><VAR var=\"a\"/></FUNCTION>", name), 0u);
    QvString key;
    QvString text;
    // Returns the key it settled on and the function's text. The key is the script name, a dot and
    // the function name, hence ".F" here.
    EXPECT_EQ(interpreter.GetFunction("", "F", key, text), 0u);
    EXPECT_STREQ(key, ".F");
    // The stored text includes the function's own start and end tags, not just its body.
    EXPECT_STREQ(text, "<FUNCTION name=\"F\"><VAR var=\"a\"/></FUNCTION>");
    // Asking under another script name does not find the bare function, and no default script is
    // loaded that could stand in.
    EXPECT_EQ(interpreter.GetFunction("X", "F", key, text), QV::QV_INT_E_FUNCTION_UNRESOLVED);
    // A name that already contains a dot is complete and ignores the script argument; otherwise
    // the script name is put in front.
    EXPECT_STREQ(QV::VUdOdaInterpreter::FormatFunctionName("a.b", "S"), "a.b");
    EXPECT_STREQ(QV::VUdOdaInterpreter::FormatFunctionName("b", "S"), "S.b");
}

TEST(Interpreter, MapsResultsAndExitCodes)
{
    struct Case {
        const char* what;
        std::string body;
        QVRESULT result;
        int exitCode;
        int securityError;
    };
    // The exit code is what _ERRCODE holds at the end, read as a number, so text such as "abc"
    // counts as 0. _SECURITYERR is passed on the same way through its own value. In the JUMP row
    // the code is 5 and not 1: control does not come back after a jump, so the SET behind it is
    // not run.
    const std::vector<Case> cases = {
        {"an empty body", "", QV::QV_INT_FUNCTION_COMPLETE, 0, 0},
        {"RETURN", "<RETURN code=\"150\"/><SET var=\"x\" val=\"1\"/>", QV::QV_INT_FUNCTION_COMPLETE, 150, 0},
        {"EXIT", "<EXIT code=\"-121\" msg=\"no\"/>", QV::QV_INT_FUNCTION_COMPLETE, -121, 0},
        {"a non-numeric _ERRCODE gives 0", "<SET var=\"_ERRCODE\" val=\"abc\"/>", QV::QV_INT_FUNCTION_COMPLETE, 0, 0},
        {"_SECURITYERR", "<SET var=\"_SECURITYERR\" val=\"7\"/>", QV::QV_INT_FUNCTION_COMPLETE, 0, 7},
        {"JUMP reports success", "<JUMP to=\"Other\"/><SET var=\"_ERRCODE\" val=\"1\"/>",
         QV::QV_INT_FUNCTION_COMPLETE, 5, 0},
        {"a lower-case keyword is no command", "<set var=\"a\" val=\"1\"/>", QV::QV_INT_E_NOT_IMPLEMENTED, 0, 0},
        {"CASE outside a SWITCH is no command", "<CASE/>", QV::QV_INT_E_NOT_IMPLEMENTED, 0, 0},
        {"a failure keeps the exit code set before it", "<RETURN code=\"-131\"/>", QV::QV_INT_FUNCTION_COMPLETE, -131, 0},
    };
    // The target of the JUMP row. It is part of each script, but the other rows do not reach it.
    const std::string other = "<FUNCTION name=\"Other\"><SET var=\"_ERRCODE\" val=\"5\"/></FUNCTION>";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV::VUdOdaInterpreter interpreter;
        const std::string script = "<script name=\"Net\"><FUNCTION name=\"Login\">" + c.body + "</FUNCTION>" + other +
                                   "</script>";
        // The default script is left empty so that no fallback function can hide a wrong result.
        ScriptRun run = RunScript(interpreter, "Login", script, "", nullptr);
        EXPECT_EQ(Hex(run.result), Hex(c.result));
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.securityError, c.securityError);
        // The outcome is reported even if a command fails, as long as the entry function was found
        // and started.
        EXPECT_TRUE(run.reported);
    }
}

TEST(Interpreter, VariablesLiveForOneRunAndTheEnvironmentPersists)
{
    QV::VUdOdaInterpreter interpreter;
    interpreter.SetVar("#Ssid", "$_ERRCODE");  // host values are stored as given
    QV::QvStringMap env;
    env.SetAt("_DEVICE", "laptop");
    // Given to the interpreter, not to one run, so the entries remain for the runs that follow.
    interpreter.SetEnvironment(env);
    // d is declared first because GETENV does not create its result variable. SETENV then copies
    // the value into the new entry k, which the end of the test looks for.
    ScriptRun first = RunBody(interpreter,
                                    "<VAR var=\"d\"/><GETENV var=\"_DEVICE\" res=\"d\"/><SETENV var=\"k\" val=\"$d\"/>",
                                    nullptr, {"#Ssid", "d"});
    EXPECT_EQ(first.vars["#Ssid"], "$_ERRCODE");
    EXPECT_EQ(first.vars["d"], "laptop");
    // An empty script on the same interpreter. Neither the variable the host set nor the one the
    // script made is left, so a host has to set its variables anew before each run.
    ScriptRun second = RunBody(interpreter, "", nullptr, {"#Ssid", "d"});
    EXPECT_EQ(second.vars["#Ssid"], QVTest::kAbsent);
    EXPECT_EQ(second.vars["d"], QVTest::kAbsent);
    QV::QvStringMap out;
    // Seeded so that the check below can tell replacing the map from merging into it.
    out.SetAt("stale", "1");
    interpreter.GetEnvironment(out);
    EXPECT_FALSE(out.KeyExists("stale"));
    QvString k;
    out.Lookup("k", k);
    // Written by the first run and still there after the second, which shows that a script's own
    // changes to the environment persist as well.
    EXPECT_STREQ(k, "laptop");
}

TEST(Interpreter, TimeLimitIsCheckedBeforeEveryCommand)
{
    struct Case {
        // In seconds, while advanceMs is in milliseconds.
        unsigned int limit;
        int64_t advanceMs;
        QVRESULT result;
    };
    // SetTimeout(0) means 120 s; the limit is exceeded only strictly past it.
    const std::vector<Case> cases = {
        {0, 120000, QV::QV_INT_FUNCTION_COMPLETE},
        {0, 120999, QV::QV_INT_FUNCTION_COMPLETE},
        {0, 121000, QV::QV_INT_E_TIMEOUT},
        {30, 31000, QV::QV_INT_E_TIMEOUT},
        {30, 30000, QV::QV_INT_FUNCTION_COMPLETE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << " s, " << c.advanceMs << " ms");
        QVTest::ManualClock clock;
        // Installs the manual clock for this scope. It is declared after the clock, so it is
        // undone while the clock still exists, and before the interpreter, so the interpreter
        // knows no other time.
        QVTest::ScopedClock scoped(clock);
        QV::VUdOdaInterpreter interpreter;
        interpreter.SetTimeout(c.limit);
        FakeScriptHost host;
        // Time moves only inside the STATUS callback, which falls between the first command and
        // the second. The check made before VAR is therefore the first to see it.
        host.onStatus = [&](int) { clock.Advance(c.advanceMs); };
        ScriptRun run =
            RunBody(interpreter, "<STATUS code=\"120\"/><VAR var=\"after\" val=\"1\"/>", &host, {"after"});
        EXPECT_EQ(Hex(run.result), Hex(c.result));
        // A timeout must stop the run before VAR executes, so after is missing in exactly the rows
        // that time out.
        EXPECT_EQ(run.vars["after"], c.result == QV::QV_INT_E_TIMEOUT ? QVTest::kAbsent : "1");
    }
}

TEST(Interpreter, CancelFromACallbackStopsAtTheNextCommandOnly)
{
    QV::VUdOdaInterpreter interpreter;
    FakeScriptHost host;
    // Called in the middle of the run, on the stack of the STATUS command. Cancel only asks for a
    // stop here; the run ends once control is back and the next command is due.
    host.onStatus = [&](int) {
        EXPECT_TRUE(interpreter.IsScriptRunning());
        interpreter.Cancel();
    };
    ScriptRun run = RunBody(interpreter, "<STATUS code=\"1\"/><VAR var=\"after\" val=\"1\"/>", &host,
                                  {"_STATUSCODE", "after"});
    EXPECT_EQ(Hex(run.result), Hex(QV::QV_INT_E_CANCELLED));
    EXPECT_EQ(run.vars["_STATUSCODE"], "1");  // the command that was running finished
    EXPECT_EQ(run.vars["after"], QVTest::kAbsent);
    // The running state must be cleared after a cancelled run too, or the interpreter would refuse
    // the next one.
    EXPECT_FALSE(interpreter.IsScriptRunning());

    // The next run starts afresh.
    host.onStatus = nullptr;
    EXPECT_EQ(RunBody(interpreter, "<STATUS code=\"1\"/>", &host).result, QV::QV_INT_FUNCTION_COMPLETE);
}

TEST(Interpreter, RefusesASecondRunAndInitializeWhileBusy)
{
    QV::VUdOdaInterpreter interpreter;
    FakeScriptHost host;
    QVRESULT nested = 0;
    // Starts at -1, as does securityError, so a 0 afterwards proves that the refused call still
    // wrote both outputs.
    int exitCode = -1;
    int securityError = -1;
    QVRESULT initialize = 0;
    host.onStatus = [&](int) {
        // Calls back into the interpreter while it is running. The nested script would set exit
        // code 9, so a 0 also shows that nothing of it was executed.
        nested = interpreter.Execute("Login", ScriptWith("<EXIT code=\"9\"/>").c_str(), "", exitCode, securityError,
                                     &host, &host, false);
        // Initialize is refused under the same rule, since the run in progress still uses the
        // state it would set up.
        initialize = interpreter.Initialize("/tmp/");
    };
    ScriptRun run = RunBody(interpreter, "<VAR var=\"a\" val=\"1\"/><STATUS code=\"1\"/>", &host, {"a"});
    EXPECT_EQ(Hex(nested), Hex(QV::QV_INT_E_BUSY));
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(securityError, 0);
    EXPECT_EQ(Hex(initialize), Hex(QV::QV_INT_E_BUSY));
    // The run in progress was not touched.
    EXPECT_EQ(run.result, QV::QV_INT_FUNCTION_COMPLETE);
    // The variable set before the nested calls is still there, so the refusals did not clear the
    // run's data.
    EXPECT_EQ(run.vars["a"], "1");
    // The same call succeeds once the run is over.
    EXPECT_EQ(interpreter.Initialize("/tmp/"), 0u);
}

TEST(Interpreter, CallAndJumpNestAtMost64Deep)
{
    struct Case {
        const char* what;
        std::string script;
        QVRESULT result;
        std::string depth;
    };
    // Recurse counts its depth in d and stops at the limit it is given.
    auto recurse = [](const char* command, int stopAt) {
        // Login sets d to 0 and enters Recurse, which adds 1 and goes on only while d is below
        // stopAt. The same text serves CALL and JUMP, so both are held to the same limit.
        return "<script name=\"Net\"><FUNCTION name=\"Login\"><VAR var=\"d\" val=\"0\"/><" + std::string(command) +
               " to=\"Recurse\"/></FUNCTION><FUNCTION name=\"Recurse\"><ADD res=\"d\" var=\"1\"/>"
               "<IF v1=\"$d\" op=\"LT\" v2=\"" + std::to_string(stopAt) + "\"><" + command +
               " to=\"Recurse\"/></IF></FUNCTION></script>";
    };
    // Login takes the first of the 64 places, which leaves 63 for Recurse. With stopAt 63 the last
    // Recurse sees 63, is not below the limit and ends normally. With stopAt 64 it tries once more
    // and is refused. A jump uses up a place just as a call does, although control does not return
    // from it.
    const std::vector<Case> cases = {
        {"63 nested calls below the top function", recurse("CALL", 63), QV::QV_INT_FUNCTION_COMPLETE, "63"},
        {"a call beyond 64 functions", recurse("CALL", 64), QV::QV_INT_E_BAD_CALL, "63"},
        {"a function that calls itself forever", recurse("CALL", 1000000), QV::QV_INT_E_BAD_CALL, "63"},
        {"a jump beyond 64 functions", recurse("JUMP", 1000000), QV::QV_INT_E_BAD_JUMP, "63"},
        {"63 nested jumps", recurse("JUMP", 63), QV::QV_INT_FUNCTION_COMPLETE, "63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV::VUdOdaInterpreter interpreter;
        ScriptRun run = RunScript(interpreter, "Login", c.script, "", nullptr, {"d"});
        EXPECT_EQ(Hex(run.result), Hex(c.result));
        // d stays at 63 in the failing rows as well, because the refused function does not get to
        // its ADD.
        EXPECT_EQ(run.vars["d"], c.depth);
    }
}

// Blocks inside one function have a bound of their own, apart from the limit on nested calls.
TEST(Interpreter, DeepBlockNestingFailsInsteadOfExhaustingTheStack)
{
    std::string deep;
    // 5000 open blocks without a single end tag. The run has to come back with a parse error and
    // not bring the process down.
    for (int i = 0; i < 5000; ++i) {
        deep += "<IF v1=\"1\">";
    }
    QV::VUdOdaInterpreter interpreter;
    EXPECT_EQ(Hex(RunBody(interpreter, deep).result), Hex(QV::QV_INT_E_PARSE));

    std::string fine;
    // The counterpart: 100 levels, each properly closed, must still work. An IF with only v1="1"
    // counts as true, so control reaches the VAR in the innermost block.
    for (int i = 0; i < 100; ++i) {
        fine += "<IF v1=\"1\">";
    }
    fine += "<VAR var=\"in\" val=\"1\"/>";
    for (int i = 0; i < 100; ++i) {
        fine += "</IF>";
    }
    ScriptRun run = RunBody(interpreter, fine, nullptr, {"in"});
    EXPECT_EQ(run.result, QV::QV_INT_FUNCTION_COMPLETE);
    EXPECT_EQ(run.vars["in"], "1");
}

TEST(Interpreter, UnreadableTextEndsLoadingAndFailsARunningFunction)
{
    struct Case {
        const char* what;
        std::string script;
        QVRESULT result;
        std::string a;
    };
    // Text outside a function only ends the loading, so what was read before it stays usable.
    // Inside a function the error comes up when the run gets there: a is already 1 because the
    // commands before the bad spot have taken effect. A skipped IF block and the body of a SWITCH
    // are still read, so junk in them fails the run too. A function without its end tag is not
    // stored, so the entry function is not found.
    const std::vector<Case> cases = {
        {"stray text after the last function keeps what was read",
         ScriptWith("<VAR var=\"a\" val=\"1\"/>") + "junk", QV::QV_INT_FUNCTION_COMPLETE, "1"},
        {"stray text inside a function fails it",
         ScriptWith("<VAR var=\"a\" val=\"1\"/>junk<VAR var=\"b\"/>"), QV::QV_INT_E_PARSE, "1"},
        {"stray text inside a block being skipped",
         ScriptWith("<VAR var=\"a\" val=\"1\"/><IF v1=\"0\"><VAR/>junk</IF>"), QV::QV_INT_E_PARSE, "1"},
        {"stray text inside a SWITCH",
         ScriptWith("<VAR var=\"a\" val=\"1\"/><SWITCH val=\"$a\"><CASE op=\"EQ\" val=\"2\"/>junk</SWITCH>"),
         QV::QV_INT_E_PARSE, "1"},
        {"a function without end tag is not loaded",
         "<script name=\"Net\"><FUNCTION name=\"Login\"><VAR var=\"a\" val=\"1\"/>", QV::QV_INT_E_FUNCTION_UNRESOLVED,
         QVTest::kAbsent},
        {"a malformed tag", ScriptWith("<VAR var=\"a\" val=\"1\"/><VAR var=a/>"), QV::QV_INT_E_PARSE, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV::VUdOdaInterpreter interpreter;
        ScriptRun run = RunScript(interpreter, "Login", c.script, "", nullptr, {"a"});
        EXPECT_EQ(Hex(run.result), Hex(c.result));
        // The row with the unclosed function starts no run, so it leaves no variables to look at.
        if (run.reported) {
            EXPECT_EQ(run.vars["a"], c.a);
        }
    }
}

TEST(Interpreter, ResolvesValuesAndNames)
{
    QV::VUdOdaInterpreter interpreter;
    interpreter.SetVar("x", "val");
    // One leading sign means a reference, two leave the text exactly as written, and text without
    // a sign is its own value. A missing variable reads as empty.
    EXPECT_STREQ(interpreter.ProcessValue("$x"), "val");
    EXPECT_STREQ(interpreter.ProcessValue("$$x"), "$$x");
    EXPECT_STREQ(interpreter.ProcessValue("x"), "x");
    EXPECT_STREQ(interpreter.ProcessValue("$absent"), "");
    EXPECT_FALSE(interpreter.VarExists("absent"));  // ProcessValue adds nothing
    // Returns the same empty text as ProcessValue but has a side effect, so the two cannot be
    // swapped where the existence of a variable matters.
    EXPECT_STREQ(interpreter.ProcessVar("$absent"), "");
    EXPECT_TRUE(interpreter.VarExists("absent"));  // ProcessVar adds it empty
    // VarExists accepts the name with its sign, whereas the ISVAR command looks for the literal
    // name.
    EXPECT_TRUE(interpreter.VarExists("$x"));
    EXPECT_FALSE(interpreter.VarExists(""));

    // The host form stores verbatim; the computed form resolves once more.
    interpreter.SetVar("h", "$x");
    // For results a command has worked out: the text "$x" is taken as a reference again, so c
    // receives "val" while h keeps "$x".
    interpreter.SetComputedVar("c", "$x");
    QvString h;
    QvString c;
    interpreter.GetVar("h", h);
    interpreter.GetVar("c", c);
    EXPECT_STREQ(h, "$x");
    EXPECT_STREQ(c, "val");

    int number = 5;
    // Blanks around the digits are accepted when the value is read as a number.
    interpreter.SetVar("n", " 42 ");
    EXPECT_EQ(interpreter.GetVar("n", number), 0u);
    EXPECT_EQ(number, 42);
    // "val" is no number. The call fails and also sets the output to 0, so the 42 from the call
    // before does not linger.
    EXPECT_EQ(interpreter.GetVar("x", number), QV::QV_E_FAIL);
    EXPECT_EQ(number, 0);

    // The limit is inclusive: 32 characters pass and 33 do not.
    EXPECT_TRUE(QV::VUdOdaInterpreter::IsValidVarName(QvString(std::string(32, 'v').c_str())));
    EXPECT_FALSE(QV::VUdOdaInterpreter::IsValidVarName(QvString(std::string(33, 'v').c_str())));
}

TEST(Interpreter, CountsSeparatedFields)
{
    struct Case {
        const char* separator;
        const char* text;
        unsigned int count;
    };
    // Empty fields count, so "a,,b,c" has four. Separators are counted where they overlap: "aa"
    // occurs in "aaa" at the first and at the second character, which makes 3. STRARGGET cuts
    // without overlap, so for that text its field 3 is empty although the count says 3.
    for (const Case& c : std::vector<Case>{{",", "", 1}, {",", "a,,b,c", 4}, {"", "", 0}, {"", "abc", 1},
                                           {"aa", "aaa", 3}, {",", "abc", 1}}) {
        EXPECT_EQ(QV::VUdOdaInterpreter::CountArgs(c.separator, c.text), c.count) << c.separator << " in " << c.text;
    }
}

TEST(Interpreter, MessageTables)
{
    QV::VUdOdaInterpreter interpreter;
    EXPECT_STREQ(interpreter.GetErrMsg(0xA0012AF7u), "Interpreter is currently busy executing another script");
    // Having no text to show gives an empty string and not a null pointer.
    EXPECT_STREQ(interpreter.GetErrMsg(0xA001277Cu), "");
    EXPECT_STREQ(interpreter.GetErrMsg(0xA001272Au), "Can't set a read-only environment variable");
    EXPECT_STREQ(interpreter.GetExitMsg(-171), "User input required.");
    EXPECT_STREQ(interpreter.GetStatusMsg(-171), "User input required.");
    // Exit and status codes are looked up in separate tables. 160 has a text only as a status,
    // while -171 reads the same in both.
    EXPECT_STREQ(interpreter.GetExitMsg(160), "");
    EXPECT_STREQ(interpreter.GetStatusMsg(160), "Click through network, connection succeeded.");
    // One code may also carry a different text in each table, so the two lookups are not
    // interchangeable.
    EXPECT_STRNE(interpreter.GetExitMsg(-102), interpreter.GetStatusMsg(-102));
}

// The lookup reaches every row: code 0 is each table's first row, and each table ends with a row
// of its own.
TEST(Interpreter, MessageTablesAnswerTheirFirstAndLastRows)
{
    // No script has been run, so the messages do not depend on one.
    QV::VUdOdaInterpreter interpreter;
    EXPECT_STREQ(interpreter.GetErrMsg(0), "OK");
    EXPECT_STREQ(interpreter.GetExitMsg(0), "Default Success Code.");
    EXPECT_STREQ(interpreter.GetStatusMsg(0), "No status.");
    EXPECT_STREQ(interpreter.GetErrMsg(0xA001272Au), "Can't set a read-only environment variable");
    EXPECT_STREQ(interpreter.GetExitMsg(-171), "User input required.");
    EXPECT_STREQ(interpreter.GetStatusMsg(-171), "User input required.");
}

TEST(Interpreter, TracesHideSecretsAndPostAuthenticationUrls)
{
    QV::VUdOdaInterpreter interpreter;
    QV::QvStringMap env;
    env.SetAt("_POSTAUTHURL", "http://127.0.0.1/secret-post");
    env.SetAt("_LOGOUTURL", "http://127.0.0.1/secret-logout");
    env.SetAt("_DEVICE", "dev1");
    interpreter.SetEnvironment(env);
    FakeScriptHost host;
    // GETTOKEN fetches this credential by its name, after which the script can read the password
    // as _PASSWORD.
    host.AddCredential("user", "alice", "pa55word");
    // Created after the setup and just before the run, so what it holds comes from the run itself.
    TraceCollector trace;
    // The password goes through copy into p. It has to stay hidden under these ordinary names as
    // well, which a rule that looked only at the name _PASSWORD would miss.
    RunBody(interpreter, "<GETTOKEN name=\"user\"/><VAR var=\"copy\" val=\"$_PASSWORD\"/><SET var=\"p\" val=\"$copy\"/>",
            &host);
    // An ordinary entry has to be visible. This shows that the environment was traced at all;
    // without it the absence checks below would also pass on an empty trace.
    EXPECT_TRUE(trace.Contains("dev1"));
    EXPECT_TRUE(trace.Contains("***********"));
    EXPECT_TRUE(trace.Contains("[PASSWORD]"));
    EXPECT_FALSE(trace.Contains("secret-post"));
    EXPECT_FALSE(trace.Contains("secret-logout"));
    EXPECT_FALSE(trace.Contains("pa55word"));
}

TEST(Interpreter, BasicAuthenticationComesFromTheCurrentCredential)
{
    QV::VUdOdaInterpreter interpreter;
    FakeScriptHost host;
    host.AddCredential("basic", "bob", "pw");
    host.AddCredential("other", "carol", "pw2");
    struct Case {
        const char* credential;
        const char* user;
        const char* expectUser;
        const char* expectPassword;
    };
    // With an empty user, the basic credential supplies both name and password. A user name that
    // is already given stays, and the password then stays "keep" as well, so the two are filled in
    // together or not at all. The credential fetched as "other" changes neither.
    for (const Case& c : std::vector<Case>{{"basic", "", "bob", "pw"},
                                           {"basic", "given", "given", "keep"},
                                           {"other", "", "", "keep"}}) {
        SCOPED_TRACE(c.credential);
        // Asked from inside the run: the credential belongs to the run that fetched it.
        QvString user(c.user);
        // A marker value, so that a password left alone can be told from one that was emptied.
        QvString password("keep");
        // Captures this pass's two strings by reference. They are gone when the pass ends, so the
        // callback is replaced in the next pass and cleared after the loop.
        host.onStatus = [&](int) { interpreter.GetAuthenticationTokens(user, password); };
        RunBody(interpreter, std::string("<GETTOKEN name=\"") + c.credential + "\"/><STATUS code=\"1\" msg=\"m\"/>",
                &host);
        EXPECT_STREQ(user, c.expectUser);
        EXPECT_STREQ(password, c.expectPassword);
    }
    // After the run no credential is left for a later run's requests.
    host.onStatus = nullptr;
    QvString user;
    QvString password("keep");
    // Asked outside a run, the call leaves both values as they were, even though the last run had
    // fetched a credential.
    interpreter.GetAuthenticationTokens(user, password);
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(password, "keep");
}

}  // namespace

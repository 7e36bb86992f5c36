// test-label: threads
// CALL, JUMP, RETURN, EXIT, SLEEP, GET_SECONDS, STATUS, ASK, TELL, ISTOKEN, GETTOKEN.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "engine/foundation/bounded_run.h"
#include "engine/interpreter/script_cases.h"
#include "support/test_clocks.h"

namespace {

using QVTest::FakeScriptHost;
using QVTest::kAbsent;
using QVTest::RunScriptCases;

// Tests the commands that leave the straight line of a script or reach outside it: calls and
// exits, pauses, status texts, questions to the host and credentials. The tests run a short body
// and compare the result code and the variables left behind, while a FakeScriptHost supplies
// answers and records what it was asked. Several tests rest on one rule: text that came from the
// host stays text, even when it looks like a reference. The pause tests replace the engine clock
// for their own scope, so they decide how fast time passes.
const std::string kLib =
    "<FUNCTION name=\"Ret\"><STRCAT res=\"r\" var=\"in\"/><RETURN code=\"150\" msg=\"ok\"/>"
    "<STRCAT res=\"r\" var=\"never\"/></FUNCTION>"
    "<FUNCTION name=\"Ex\"><STRCAT res=\"r\" var=\"in\"/><EXIT code=\"-121\"/></FUNCTION>"
    "<FUNCTION name=\"Plain\"><STRCAT res=\"r\" var=\"in\"/></FUNCTION>"
    "<FUNCTION name=\"Bad\"><EXITFOR/></FUNCTION>";

// Places the body inside Login, after the declaration of r, so the library functions append to the
// caller's r. Both scripts have a function Plain, but one appends "common" and the other "in", so
// r shows which of them a call reached.
QVTest::ScriptRun RunWithLib(const std::string& body, std::vector<std::string> capture)
{
    // A new interpreter for each body, so that an exit code or variable left by one case cannot
    // show up in the next.
    QV::VUdOdaInterpreter interpreter;
    // The last "script" element names the script whose function the run starts with.
    const std::string script = "<script name=\"Common\"><FUNCTION name=\"Plain\"><STRCAT res=\"r\" var=\"common\"/>"
                               "</FUNCTION></script>"
                               "<script name=\"Net\"><FUNCTION name=\"Login\"><VAR var=\"r\"/>" + body +
                               "</FUNCTION>" + kLib + "</script>";
    return QVTest::RunScript(interpreter, "Login", script, "", nullptr, capture);
}

TEST(CallHostCommands, CallJumpReturnExit)
{
    struct Case {
        const char* what;
        std::string body;
        QVRESULT result;
        // The trail of what ran. "inafter" means that the called function appended "in" and the
        // caller went on to append "after"; a "never" in it would mean that Ret ran on past its
        // RETURN.
        std::string r;
        std::string errcode;
    };
    // RETURN and EXIT both end in QV_INT_FUNCTION_COMPLETE, so only r and _ERRCODE tell them
    // apart. A plain name finds the function in the running script, and "Common.Plain" reaches the
    // other one. The error of a failing called function becomes the result of the whole run, and
    // _ERRCODE stays "0" because no script command set it.
    const std::vector<Case> cases = {
        {"RETURN in a called function comes back", "<CALL to=\"Ret\"/><STRCAT res=\"r\" var=\"after\"/>",
         QV::QV_INT_FUNCTION_COMPLETE, "inafter", "150"},
        {"EXIT in a called function ends the run", "<CALL to=\"Ex\"/><STRCAT res=\"r\" var=\"after\"/>",
         QV::QV_INT_FUNCTION_COMPLETE, "in", "-121"},
        {"a script-qualified CALL", "<CALL to=\"Common.Plain\"/>", QV::QV_INT_FUNCTION_COMPLETE, "common", "0"},
        {"a CALL through a variable", "<VAR var=\"f\" val=\"Plain\"/><CALL to=\"$f\"/>",
         QV::QV_INT_FUNCTION_COMPLETE, "in", "0"},
        {"JUMP never comes back", "<JUMP to=\"Plain\"/><STRCAT res=\"r\" var=\"after\"/>",
         QV::QV_INT_FUNCTION_COMPLETE, "in", "0"},
        {"a failing called function ends the caller", "<CALL to=\"Bad\"/><STRCAT res=\"r\" var=\"after\"/>",
         QV::QV_INT_E_BAD_EXITFOR, "", "0"},
        {"a CALL to nothing", "<CALL to=\"Nothing\"/>", QV::QV_INT_E_FUNCTION_UNRESOLVED, "", "0"},
        {"CALL without to", "<CALL/>", QV::QV_INT_E_MISSING_PARAM, "", "0"},
        {"JUMP without to", "<JUMP/>", QV::QV_INT_E_MISSING_PARAM, "", "0"},
        {"RETURN without attributes keeps the exit code",
         "<SET var=\"_ERRCODE\" val=\"5\"/><RETURN/>", QV::QV_INT_FUNCTION_COMPLETE, "", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::ScriptRun run = RunWithLib(c.body, {"r", "_ERRCODE"});
        EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(c.result));
        EXPECT_EQ(run.vars["r"], c.r);
        EXPECT_EQ(run.vars["_ERRCODE"], c.errcode);
    }
}

TEST(CallHostCommands, HostInteraction)
{
    auto prepare = [](QV::VUdOdaInterpreter&, FakeScriptHost& host) {
        host.askAnswer = "yes";
        host.tellAnswer = "told";
        // The values after the name come back, in this order, as _USERNAME, _PASSWORD, _PREFIX,
        // _REALM and _CERT in the GETTOKEN case below.
        host.AddCredential("wispr", "alice", "pw", "pre", "realm", "cert");
    };
    // ASK, TELL, ISTOKEN and GET_SECONDS create a target that was not declared, unlike the
    // arithmetic commands. For an unknown credential ISTOKEN writes 0 and the script goes on,
    // while GETTOKEN ends the run and leaves the variables of an earlier GETTOKEN in place. SLEEP
    // accepts 0 and negative numbers, but its text must be a number as a whole: "10ms" fails
    // although it starts with digits.
    RunScriptCases(
        {
            {"STATUS sets both variables",
             "<STATUS code=\"120\" msg=\"Starting\"/>", {{"_STATUSCODE", "120"}, {"_STATUSMESSAGE", "Starting"}}},
            {"STATUS without code", "<STATUS msg=\"x\"/>", {}, QV::QV_INT_E_MISSING_PARAM},
            {"ASK stores the answer", "<ASK res=\"a\" code=\"1\" msg=\"q\"/>", {{"a", "yes"}}},
            {"TELL stores the answer", "<TELL res=\"a\" code=\"1\"/>", {{"a", "told"}}},
            {"ASK without code", "<ASK res=\"a\"/>", {{"a", kAbsent}}, QV::QV_INT_E_MISSING_PARAM},
            {"ISTOKEN of a known credential", "<ISTOKEN res=\"t\" name=\"wispr\"/>", {{"t", "1"}}},
            {"ISTOKEN of an unknown credential is an answer, not a failure",
             "<ISTOKEN res=\"t\" name=\"nope\"/><VAR var=\"after\" val=\"1\"/>", {{"t", "0"}, {"after", "1"}}},
            {"GETTOKEN fills the reserved variables", "<GETTOKEN name=\"wispr\"/>",
             {{"_USERNAME", "alice"}, {"_PASSWORD", "pw"}, {"_PREFIX", "pre"}, {"_REALM", "realm"}, {"_CERT", "cert"}}},
            {"GETTOKEN refused keeps earlier values",
             "<GETTOKEN name=\"wispr\"/><GETTOKEN name=\"nope\"/>", {{"_USERNAME", "alice"}},
             QV::QV_INT_E_UNDEFINED_TOKEN},
            {"GETTOKEN without name", "<GETTOKEN/>", {}, QV::QV_INT_E_MISSING_PARAM},
            {"GET_SECONDS creates its variable", "<GET_SECONDS res=\"s\"/><IF v1=\"$s\" op=\"GT\" v2=\"1600000000\">"
             "<VAR var=\"ok\" val=\"1\"/></IF>", {{"ok", "1"}}},
            {"SLEEP 0", "<SLEEP time=\"0\"/>", {}},
            {"SLEEP negative", "<SLEEP time=\"-5\"/>", {}},
            {"SLEEP abc", "<SLEEP time=\"abc\"/>", {}, QV::QV_INT_E_INVALID_PARAM},
            {"SLEEP empty", "<SLEEP time=\"\"/>", {}, QV::QV_INT_E_INVALID_PARAM},
            {"SLEEP 10ms", "<SLEEP time=\"10ms\"/>", {}, QV::QV_INT_E_INVALID_PARAM},
            {"SLEEP without time", "<SLEEP/>", {}, QV::QV_INT_E_MISSING_PARAM},
        },
        prepare);
}

TEST(CallHostCommands, WithoutAHost)
{
    QV::VUdOdaInterpreter interpreter;
    // GETTOKEN comes last because it ends the run. Its error as the final result also shows that
    // ASK, TELL, STATUS and ISTOKEN got through without a host.
    QVTest::ScriptRun run = QVTest::RunBody(
        interpreter,
        "<VAR var=\"a\" val=\"old\"/><ASK res=\"a\" code=\"1\"/><TELL res=\"a\" code=\"1\"/>"
        "<STATUS code=\"7\" msg=\"m\"/><ISTOKEN res=\"t\" name=\"x\"/><GETTOKEN name=\"x\"/>",
        nullptr, {"a", "_STATUSCODE", "_STATUSMESSAGE", "t"});
    EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV::QV_INT_E_UNDEFINED_TOKEN));
    // ASK and TELL have no answer to store, so the old value must survive rather than be emptied.
    EXPECT_EQ(run.vars["a"], "old");
    EXPECT_EQ(run.vars["_STATUSCODE"], "7");
    EXPECT_EQ(run.vars["_STATUSMESSAGE"], "m");
    EXPECT_EQ(run.vars["t"], "0");
}

TEST(CallHostCommands, HostSeesEvaluatedArguments)
{
    QV::VUdOdaInterpreter interpreter;
    FakeScriptHost host;
    host.AddCredential("wispr", "u", "p");
    // Each variable holds a value unlike its own name, so an argument passed on unresolved would
    // show up as "$m" or "$n" in the host's records.
    QVTest::RunBody(interpreter,
                    "<VAR var=\"m\" val=\"Enter code\"/><VAR var=\"t\" val=\"30\"/><VAR var=\"n\" val=\"wispr\"/>"
                    "<ASK res=\"a\" code=\"-171\" msg=\"$m\" timeout=\"45\"/><TELL res=\"a\" code=\"3\" timeout=\"$t\"/>"
                    "<STATUS code=\"121\" msg=\"$m\"/><GETTOKEN name=\"$n\"/>",
                    &host);
    ASSERT_EQ(host.asks.size(), 1u);
    EXPECT_EQ(host.asks[0].code, -171);
    EXPECT_EQ(host.asks[0].message, "Enter code");
    EXPECT_EQ(host.asks[0].timeout, 45);
    // The script holds 30 in t, yet the host gets 0 for timeout="$t", while the literal 45 of the
    // ASK arrives as a number.
    ASSERT_EQ(host.tells.size(), 1u);
    EXPECT_EQ(host.tells[0].timeout, 0);  // the time-out is not resolved
    ASSERT_EQ(host.statuses.size(), 1u);
    EXPECT_EQ(host.statuses[0], std::make_pair(121, std::string("Enter code")));
    EXPECT_EQ(host.credentialNames, std::vector<std::string>{"wispr"});
    // The context pointer must come back unchanged with each recorded call, since it is how a host
    // finds its own object again.
    for (void* context : host.contexts) {
        EXPECT_EQ(context, &host);
    }
}

// Texts from outside the script are stored verbatim, and copying them does not resolve them:
// an answer "$_PASSWORD" must never turn into the password.
TEST(CallHostCommands, OutsideValuesAreNeverResolvedAsReferences)
{
    QV::VUdOdaInterpreter interpreter;
    FakeScriptHost host;
    // The user name and prefix spell a reference to a password whose value is "pw", so one wrong
    // lookup anywhere would show as "pw" in the captured variables.
    host.AddCredential("wispr", "$_PASSWORD", "pw", "$_PASSWORD");
    host.askAnswer = "$_PASSWORD";
    host.tellAnswer = "$_PASSWORD";
    // Set before the run starts, so this also relies on the run keeping variables that the host
    // put in.
    interpreter.SetVar("#Ssid", "$_PASSWORD");
    // The script copies the outside texts by each route in turn: SET, VAR, a STATUS message and a
    // RETURN message. All captured names must therefore end with the same text.
    QVTest::ScriptRun run = QVTest::RunBody(
        interpreter,
        "<GETTOKEN name=\"wispr\"/><ASK res=\"a\" code=\"1\"/><TELL res=\"t\" code=\"1\"/>"
        "<SET var=\"s\" val=\"$a\"/><VAR var=\"v\" val=\"$t\"/><SET var=\"ssid\" val=\"$#Ssid\"/>"
        "<STATUS code=\"1\" msg=\"$a\"/><RETURN code=\"0\" msg=\"$_USERNAME\"/>",
        &host, {"_USERNAME", "_PREFIX", "a", "t", "s", "v", "ssid", "_STATUSMESSAGE", "_ERRMESSAGE"});
    ASSERT_EQ(run.result, QV::QV_INT_FUNCTION_COMPLETE);
    for (const auto& [name, value] : run.vars) {
        EXPECT_EQ(value, "$_PASSWORD") << name;
    }
}

// A string command's result is read as a reference only when everything the command read came
// from the script: a hostile answer, SSID or page text reshaped by TRIM, URLDEC, STRSUB, STRTOK,
// STRCAT or B64DEC stays text and never turns into the password. Values made from the script
// alone keep the rule (the last three cases).
TEST(CallHostCommands, ResultsComputedFromOutsideValuesAreNeverResolved)
{
    struct Case {
        const char* what;
        std::string answer;  // the host's answer to ASK, stored in `a`
        std::string body;    // runs after GETTOKEN and ASK
        std::map<std::string, std::string> expect;
    };
    // The password is "pw", so a leaked lookup shows as "pw". STRSUB counts from 1: start 2 turns
    // "$$x" into "$x", which is resolved to X because only script text went into it. With "$$a"
    // the result is "$a", which is resolved too, but r then holds the host's text and counts as an
    // outside value, so URLDEC of it stays "$_PASSWORD". In the last case, using $n as a target
    // name must not turn n into an outside value.
    const std::vector<Case> cases = {
        {"TRIM", " $_PASSWORD ", "<TRIM res=\"r\" var=\"$a\"/>", {{"r", "$_PASSWORD"}}},
        {"URLDEC", "%24_PASSWORD", "<URLDEC res=\"r\" var=\"$a\"/>", {{"r", "$_PASSWORD"}}},
        {"STRSUB", "x$_PASSWORD", "<STRSUB res=\"r\" var=\"$a\" start=\"2\"/>", {{"r", "$_PASSWORD"}}},
        {"STRTOK token and rest", "$_PASSWORD,$_USERNAME",
         "<VAR var=\"r\"/><STRTOK res=\"r\" var=\"$a\" sep=\",\"/>", {{"r", "$_PASSWORD"}, {"a", "$_USERNAME"}}},
        {"STRCAT onto an outside value", "$_PASS", "<STRCAT res=\"a\" var=\"WORD\"/>", {{"a", "$_PASSWORD"}}},
        {"STRCAT of an outside value", "$_PASSWORD", "<VAR var=\"r\"/><STRCAT res=\"r\" var=\"$a\"/>",
         {{"r", "$_PASSWORD"}}},
        {"B64DEC", "JF9QQVNTV09SRA==", "<B64DEC res=\"r\" var=\"$a\"/>", {{"r", "$_PASSWORD"}}},
        {"a copy stays an outside value", "%24_PASSWORD",
         "<VAR var=\"c\" val=\"$a\"/><SET var=\"d\" val=\"$c\"/><URLDEC res=\"r\" var=\"$d\"/>",
         {{"r", "$_PASSWORD"}}},
        {"the SSID the host set", "", "<TRIM res=\"r\" var=\"$#Ssid\"/>", {{"r", "$_PASSWORD"}}},
        {"a result naming an outside value takes it, as an outside value", "%24_PASSWORD",
         "<STRSUB res=\"r\" var=\"$$a\" start=\"2\"/><URLDEC res=\"u\" var=\"$r\"/>",
         {{"r", "%24_PASSWORD"}, {"u", "$_PASSWORD"}}},
        {"script values are resolved once more", "",
         "<VAR var=\"x\" val=\"X\"/><STRSUB res=\"r\" var=\"$$x\" start=\"2\"/><B64DEC res=\"b\" var=\"JHI=\"/>",
         {{"r", "X"}, {"b", "X"}}},
        {"a variable read as a target name stays a script value", "",
         "<VAR var=\"x\" val=\"X\"/><VAR var=\"n\" val=\"$$x\"/><GET_SECONDS res=\"$n\"/>"
         "<STRSUB res=\"s\" var=\"$n\" start=\"2\"/>",
         {{"s", "X"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QV::VUdOdaInterpreter interpreter;
        FakeScriptHost host;
        host.AddCredential("wispr", "user", "pw", "");
        host.askAnswer = c.answer;
        // The spaces give TRIM something to remove, so its result is a newly computed text and not
        // just a copy.
        interpreter.SetVar("#Ssid", " $_PASSWORD ");
        std::vector<std::string> names;
        // Captures exactly the names the case expects, so the two maps can be compared whole
        // below.
        for (const auto& entry : c.expect) {
            names.push_back(entry.first);
        }
        const QVTest::ScriptRun run = QVTest::RunBody(
            interpreter, "<GETTOKEN name=\"wispr\"/><ASK res=\"a\" code=\"1\"/>" + c.body, &host, names);
        EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV::QV_INT_FUNCTION_COMPLETE));
        EXPECT_EQ(run.vars, c.expect);
    }
}

TEST(CallHostCommands, SleepWaitsOnTheEngineClock)
{
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    QV::VUdOdaInterpreter interpreter;
    QVTest::ScriptRun run;
    // The pause blocks its thread until the clock is moved, so the script needs a thread of its
    // own. Its result may be read only after the join.
    std::thread script([&] { run = QVTest::RunBody(interpreter, "<SLEEP time=\"1000\"/><VAR var=\"done\" val=\"1\"/>",
                                                   nullptr, {"done"}); });
    // Moving the clock before the pause has begun would make it count from 999, so it would end at
    // 1999 and the join would hang.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(999);
    EXPECT_TRUE(interpreter.IsScriptRunning());
    // The millisecond that completes the 1000; one step earlier the script still had to be
    // running.
    clock.Advance(1);
    script.join();
    EXPECT_EQ(run.result, QV::QV_INT_FUNCTION_COMPLETE);
    EXPECT_EQ(run.vars["done"], "1");
}

// The clock moves between the pause's reading of it and its wait (the step lands there through
// the clock's hook): the pause still ends where it was meant to, 1000 ms after it began, instead
// of waiting for a time counted from the step, which nothing would reach.
TEST(CallHostCommands, SleepEndsOnTimeWhenTheClockMovesBeforeItsWait)
{
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped(clock);
    std::atomic<int> sleeps{0};
    // After the 999 ms step the pause wakes with 1 ms left and waits again. On that second call
    // the hook moves the clock to 1000, so an end fixed at 1000 has been reached, while a wait of
    // 1 ms counted from there would aim at 1001.
    clock.SetBeforeSleep([&] {
        if (++sleeps == 2) clock.Advance(1);  // the pause's second wait, after it read 999
    });
    QV::VUdOdaInterpreter interpreter;
    // A pause that never ends on the standing clock is let go by moving the clock far on.
    QVTest::BoundedRun<QVTest::ScriptRun> script(
        "the paused script",
        [&] {
            return QVTest::RunBody(interpreter, "<SLEEP time=\"1000\"/><VAR var=\"done\" val=\"1\"/>", nullptr,
                                   {"done"});
        },
        [&] { clock.Advance(1000000); });
    ASSERT_TRUE(clock.WaitForSleepers(1));
    clock.Advance(999);
    const bool ended = script.ReturnsWithin(std::chrono::seconds(20));
    // Read before the rescue step below, so the failure message gives the time at which the pause
    // was stuck.
    const int64_t at = clock.NowSteadyMs();
    if (!ended) clock.Advance(1000);  // lets an overlong wait end, so the test does
    EXPECT_TRUE(ended) << "the pause still waits at " << at << " ms";
    QVTest::ScriptRun run = script.Get();
    EXPECT_EQ(run.result, QV::QV_INT_FUNCTION_COMPLETE);
    EXPECT_EQ(run.vars["done"], "1");
    // Exactly two waits show that the hook's step fell between reading and waiting; with another
    // count the test would pass without having tried that moment.
    EXPECT_EQ(sleeps.load(), 2);
}

// A pause never outlasts the run's time limit: the run ends exactly as it would after the full
// pause (the next command fails with the time-out), only sooner. A 24-day pause on a clock 1000
// times faster than real time would otherwise take 35 minutes.
TEST(CallHostCommands, SleepNeverOutlastsTheTimeLimit)
{
    QVTest::ScaledClock fast(1000);
    QVTest::ScopedClock scoped(fast);
    QV::VUdOdaInterpreter interpreter;
    interpreter.SetTimeout(1);
    // The pause is one below the largest signed 32-bit number, so it is still a valid time, about
    // 24.8 days in milliseconds.
    QVTest::ScriptRun run = QVTest::RunBody(interpreter, "<SLEEP time=\"2147483646\"/><VAR var=\"after\" val=\"1\"/>",
                                            nullptr, {"after"});
    EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV::QV_INT_E_TIMEOUT));
    EXPECT_EQ(run.vars["after"], kAbsent);
}

// Any result with the top bit set is a refusal; any other result is success and is passed on.
TEST(CallHostCommands, CredentialResultsFromTheHost)
{
    struct Case {
        // What the fake host returns for a name it does not know. Despite the field's name, it can
        // also be a success code.
        QVRESULT refusal;
        const char* body;
        QVRESULT result;
        std::string t;
    };
    // 0x7FFFFFFF has all bits set but the top one, so it counts as success: ISTOKEN answers 1, and
    // GETTOKEN goes on with whatever the host filled in, here "partial". With the top bit set,
    // ISTOKEN answers 0 and completes, while GETTOKEN ends the run before t exists.
    const std::vector<Case> cases = {
        {0xFFFFFFFFu, "<GETTOKEN name=\"nope\"/>", QV::QV_INT_E_UNDEFINED_TOKEN, kAbsent},
        {0x80000001u, "<ISTOKEN res=\"t\" name=\"nope\"/>", QV::QV_INT_FUNCTION_COMPLETE, "0"},
        {0x7FFFFFFFu, "<ISTOKEN res=\"t\" name=\"nope\"/>", QV::QV_INT_FUNCTION_COMPLETE, "1"},
        {0x7FFFFFFFu, "<GETTOKEN name=\"nope\"/><VAR var=\"t\" val=\"$_USERNAME\"/>", QV::QV_INT_FUNCTION_COMPLETE,
         "partial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        QV::VUdOdaInterpreter interpreter;
        FakeScriptHost host;
        host.refusal = c.refusal;
        QVTest::ScriptRun run = QVTest::RunBody(interpreter, c.body, &host, {"t"});
        EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(c.result));
        EXPECT_EQ(run.vars["t"], c.t);
    }
}

}  // namespace

// IF/ELSE/EXITIF, SWITCH/CASE/EXITSWITCH, FOR/FORNEXT/EXITFOR, WHILE/EXITWHILE as run by whole
// scripts: each case is a function body, the variables expected at the end of the run, and the
// run's result.

#include <gtest/gtest.h>

#include "engine/interpreter/script_test_host.h"
#include "support/test_clocks.h"

namespace {

using QVTest::kAbsent;

// One script body with the outcome it must have. The keys of expect do double duty: they name the
// variables read back after the run and give the value each must hold, so a variable left out of
// the map goes unchecked. An empty map leaves the result code as the only thing a row tests.
struct FlowCase {
    const char* what;
    std::string body;
    std::map<std::string, std::string> expect;
    // Rows that end normally leave this out; a row that must fail gives its error code as a fourth
    // value. The variables are compared in both cases, so a failing row also shows how far the
    // script got.
    QVRESULT result = QV::QV_INT_FUNCTION_COMPLETE;
};

// Runs each row on its own, with the row's description in the trace so that a mismatch can be told
// from its neighbours in the same table.
void RunCases(const std::vector<FlowCase>& cases)
{
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new interpreter and host for every row keep variables from leaking. Several rows
        // expect a variable to be absent, which holds only if no earlier row has created it.
        QV::VUdOdaInterpreter interpreter;
        QVTest::FakeScriptHost host;
        std::vector<std::string> names;
        // The names to read back come from the map itself, so a new row needs no second list that
        // could fall out of step with its expectations.
        for (const auto& [name, value] : c.expect) {
            names.push_back(name);
        }
        const QVTest::ScriptRun run = QVTest::RunBody(interpreter, c.body, &host, names);
        // Not fatal, so the variables below are still compared when the code is wrong, and one run
        // reports both.
        EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(c.result));
        EXPECT_EQ(run.vars, c.expect);
    }
}

// r collects which parts of a statement ran.
const std::string kR = "<VAR var=\"r\" val=\"\"/>";

// Builds an IF around a single STRCAT, so r ends as "T" when the condition held and as "" when it
// did not. The attributes go in as written, which lets a row leave out op or v2.
std::string If(const std::string& attrs)
{
    // kR comes first because it creates r as an empty variable; without it a false condition would
    // leave r undefined instead of empty.
    return kR + "<IF " + attrs + "><STRCAT res=\"r\" var=\"T\"/></IF>";
}

// Two operands that both read as numbers are compared as numbers, otherwise as text. So "10" LT
// "9" is false, although "10" sorts before "9" as text, and "10" EQ "010" is true. With "10" and
// "x" the text order decides, and "1" sorts before "x". Operator names are case-sensitive: "eq"
// ends the run with an error and the body does not run.
TEST(ControlFlow, IfConditions)
{
    // The row with the 32-bit extremes guards against comparing by subtraction: 2147483647 minus
    // -2147483648 does not fit in 32 bits and would wrap to -1, turning "greater" into "less".
    RunCases({
        {"empty op, 1 is true", If("v1=\"1\""), {{"r", "T"}}},
        {"empty op, text is true", If("v1=\"abc\""), {{"r", "T"}}},
        {"empty op, 7 with blanks is true", If("v1=\" 7 \""), {{"r", "T"}}},
        {"empty op, 0 is false", If("v1=\"0\""), {{"r", ""}}},
        {"empty op, empty is false", If("v1=\"\""), {{"r", ""}}},
        {"empty op, v2 plays no part", If("v1=\"0\" v2=\"1\""), {{"r", ""}}},
        {"EQ compares numbers", If("v1=\"10\" op=\"EQ\" v2=\"010\""), {{"r", "T"}}},
        {"EQ compares text exactly", If("v1=\"a\" op=\"EQ\" v2=\"A\""), {{"r", ""}}},
        {"NEQ", If("v1=\"a\" op=\"NEQ\" v2=\"A\""), {{"r", "T"}}},
        {"LT orders text", If("v1=\"abc\" op=\"LT\" v2=\"abd\""), {{"r", "T"}}},
        {"LT orders numbers", If("v1=\"10\" op=\"LT\" v2=\"9\""), {{"r", ""}}},
        {"LT of a number and text orders text", If("v1=\"10\" op=\"LT\" v2=\"x\""), {{"r", "T"}}},
        {"LTE equal", If("v1=\"5\" op=\"LTE\" v2=\"5\""), {{"r", "T"}}},
        {"GT", If("v1=\"-1\" op=\"GT\" v2=\"-2\""), {{"r", "T"}}},
        {"GTE", If("v1=\"b\" op=\"GTE\" v2=\"c\""), {{"r", ""}}},
        {"32-bit extremes are numbers", If("v1=\"2147483647\" op=\"GT\" v2=\"-2147483648\""), {{"r", "T"}}},
        {"variables are resolved",
         "<VAR var=\"a\" val=\"3\"/>" + If("v1=\"$a\" op=\"EQ\" v2=\"3\""), {{"r", "T"}}},
        {"an unknown operator fails the run", If("v1=\"1\" op=\"eq\" v2=\"1\""), {{"r", ""}},
         QV::QV_INT_E_BAD_IF},
    });
}

// Covers which part of an IF runs and where the run goes on afterwards. The letters collected in r
// give the order: "TA" is the then-part followed by the command after the end tag.
TEST(ControlFlow, IfElse)
{
    // Lacks the opening IF tag on purpose, so that the rows can put a true or a false one in front
    // of the same text. The closing "A" shows that the run resumes right behind the end tag.
    const std::string thenElse = "<STRCAT res=\"r\" var=\"T\"/><ELSE><STRCAT res=\"r\" var=\"E\"/></ELSE></IF>"
                                 "<STRCAT res=\"r\" var=\"A\"/>";
    // Passing over a block has to keep count of nested IFs. When the outer IF is false, the inner
    // ELSE must not be taken for its own, hence "E" and not "x". An IF without body has no end
    // tag, so counting it as nested would use up the outer end tag and lose the "A" in "1AB". An
    // empty ELSE works one way only: it stops a then-part that is running ("ac"), but a false IF
    // does not resume behind it ("c").
    RunCases({
        {"true IF runs only the then-part", kR + "<IF v1=\"1\">" + thenElse, {{"r", "TA"}}},
        {"false IF runs only the ELSE part", kR + "<IF v1=\"0\">" + thenElse, {{"r", "EA"}}},
        {"false IF without ELSE runs nothing", kR + "<IF v1=\"0\"><STRCAT res=\"r\" var=\"T\"/></IF>"
                                               "<STRCAT res=\"r\" var=\"A\"/>", {{"r", "A"}}},
        {"EXITIF in the then-part ends the IF",
         kR + "<IF v1=\"1\"><STRCAT res=\"r\" var=\"1\"/><EXITIF/><STRCAT res=\"r\" var=\"2\"/></IF>"
              "<STRCAT res=\"r\" var=\"A\"/>", {{"r", "1A"}}},
        {"EXITIF in the ELSE part ends the IF with 0",
         kR + "<IF v1=\"0\"><ELSE><STRCAT res=\"r\" var=\"1\"/><EXITIF/><STRCAT res=\"r\" var=\"2\"/></ELSE>"
              "</IF><STRCAT res=\"r\" var=\"A\"/>", {{"r", "1A"}}},
        {"an empty ELSE ends the then-part of a true IF",
         kR + "<IF v1=\"1\"><STRCAT res=\"r\" var=\"a\"/><ELSE/><STRCAT res=\"r\" var=\"b\"/></IF>"
              "<STRCAT res=\"r\" var=\"c\"/>", {{"r", "ac"}}},
        {"an empty ELSE is not found when the IF is false",
         kR + "<IF v1=\"0\"><STRCAT res=\"r\" var=\"a\"/><ELSE/><STRCAT res=\"r\" var=\"b\"/></IF>"
              "<STRCAT res=\"r\" var=\"c\"/>", {{"r", "c"}}},
        {"nested IFs find their own ELSE",
         kR + "<IF v1=\"0\"><IF v1=\"1\"><ELSE><STRCAT res=\"r\" var=\"x\"/></ELSE></IF>"
              "<ELSE><STRCAT res=\"r\" var=\"E\"/></ELSE></IF>", {{"r", "E"}}},
        {"an IF without body is an empty block",
         kR + "<IF v1=\"1\"/><IF v1=\"0\"/><STRCAT res=\"r\" var=\"A\"/>", {{"r", "A"}}},
        {"a false IF whose end tag is missing fails",
         kR + "<IF v1=\"0\"><STRCAT res=\"r\" var=\"T\"/>", {{"r", ""}}, QV::QV_E_FAIL},
        {"an empty IF passed over after EXITIF does not count as a nested block",
         kR + "<IF v1=\"1\"><STRCAT res=\"r\" var=\"1\"/><EXITIF/><IF v1=\"1\"/><STRCAT res=\"r\" var=\"2\"/>"
              "</IF><STRCAT res=\"r\" var=\"A\"/><STRCAT res=\"r\" var=\"B\"/>",
         {{"r", "1AB"}}},
        {"a lone \"$\" is a reference to no variable: it reads as empty",
         kR + "<STRCAT res=\"r\" var=\"$\"/><IF v1=\"$\" op=\"EQ\" v2=\"\"><STRCAT res=\"r\" var=\"empty\"/>"
              "<ELSE><STRCAT res=\"r\" var=\"read\"/></ELSE></IF>",
         {{"r", "empty"}}},
        {"comments inside blocks are passed over",
         kR + "<IF v1=\"1\"><!-- note --><STRCAT res=\"r\" var=\"T\"/></IF>", {{"r", "T"}}},
    });
}

// Stores the value in v and lets the SWITCH read it through "$v", so the rows also exercise the
// variable lookup. The "-" appended after the end tag proves that the run got past the SWITCH; a
// row that fails inside it ends without the dash.
std::string Switch(const std::string& value, const std::string& cases)
{
    // The value is pasted into the markup unescaped, so it must not contain a quote, "&" or "<".
    return kR + "<VAR var=\"v\" val=\"" + value + "\"/><SWITCH val=\"$v\">" + cases + "</SWITCH>" +
           "<STRCAT res=\"r\" var=\"-\"/>";
}

// A CASE with a body is compared on its own, even after an earlier one has matched. With v at 1
// the row with the inner SWITCH gives "io-": the body of CASE 1 runs, then CASE 2 is compared,
// fails and adds nothing.
TEST(ControlFlow, Switch)
{
    // With the value 2, CASE 1 fails, CASE 2 adds "2", and the last CASE, having no condition,
    // adds "D" as well: "2D-". With 9 only the last one runs: "D-".
    const std::string fallThrough = "<CASE op=\"EQ\" val=\"1\"><STRCAT res=\"r\" var=\"1\"/></CASE>"
                                    "<CASE op=\"EQ\" val=\"2\"><STRCAT res=\"r\" var=\"2\"/></CASE>"
                                    "<CASE><STRCAT res=\"r\" var=\"D\"/></CASE>";
    // A match on a CASE without body carries over to the next body. With the value 1 the first
    // CASE matches, so the body under val 3 runs although 1 is not 3.
    const std::string shared = "<CASE op=\"EQ\" val=\"1\"/><CASE op=\"EQ\" val=\"2\"/>"
                               "<CASE op=\"EQ\" val=\"3\"><STRCAT res=\"r\" var=\"S\"/></CASE>";
    // Elements in front of the first CASE are passed over, but that search must stop at the
    // SWITCH's own end tag. In the row without any CASE, "x" is missing while "-" and "y" both
    // appear. The failing rows tell a missing val, an undefined variable and an unknown operator
    // apart by their codes.
    RunCases({
        {"no implicit break: the matching and the default CASE run", Switch("2", fallThrough), {{"r", "2D-"}}},
        {"only the default CASE", Switch("9", fallThrough), {{"r", "D-"}}},
        {"empty CASEs share the next body (1)", Switch("1", shared), {{"r", "S-"}}},
        {"empty CASEs share the next body (2)", Switch("2", shared), {{"r", "S-"}}},
        {"empty CASEs share the next body (3)", Switch("3", shared), {{"r", "S-"}}},
        {"no CASE matches", Switch("4", shared), {{"r", "-"}}},
        {"EXITSWITCH ends the SWITCH; later CASEs are not compared",
         Switch("2", "<CASE op=\"EQ\" val=\"2\"><STRCAT res=\"r\" var=\"b\"/><EXITSWITCH/></CASE>"
                     "<CASE><STRCAT res=\"r\" var=\"c\"/></CASE>"), {{"r", "b-"}}},
        {"comments between CASEs are passed over",
         Switch("2", "<!-- one --><CASE op=\"EQ\" val=\"1\"><STRCAT res=\"r\" var=\"1\"/></CASE><!-- two -->"
                     "<CASE op=\"EQ\" val=\"2\"><STRCAT res=\"r\" var=\"2\"/></CASE><!-- three -->"), {{"r", "2-"}}},
        {"elements before the first CASE are not run",
         Switch("1", "<STRCAT res=\"r\" var=\"x\"/><CASE op=\"EQ\" val=\"1\"><STRCAT res=\"r\" var=\"1\"/></CASE>"),
         {{"r", "1-"}}},
        {"a SWITCH without CASE stops at its own end tag",
         Switch("1", "<STRCAT res=\"r\" var=\"x\"/>") + "<STRCAT res=\"r\" var=\"y\"/>", {{"r", "-y"}}},
        {"a SWITCH in a CASE body",
         Switch("1", "<CASE op=\"EQ\" val=\"1\"><SWITCH val=\"$v\"><CASE op=\"EQ\" val=\"1\">"
                     "<STRCAT res=\"r\" var=\"i\"/></CASE></SWITCH><STRCAT res=\"r\" var=\"o\"/></CASE>"
                     "<CASE op=\"EQ\" val=\"2\"><STRCAT res=\"r\" var=\"2\"/></CASE>"), {{"r", "io-"}}},
        {"a bare name compares the name's text",
         kR + "<VAR var=\"v\" val=\"2\"/><SWITCH val=\"v\"><CASE op=\"EQ\" val=\"v\"><STRCAT res=\"r\" var=\"n\"/>"
              "</CASE></SWITCH>", {{"r", "n"}}},
        {"a SWITCH without val", kR + "<SWITCH><CASE/></SWITCH>", {{"r", ""}}, QV::QV_INT_E_MISSING_PARAM},
        {"a SWITCH on an undefined variable", kR + "<SWITCH val=\"$nope\"><CASE/></SWITCH>", {{"r", ""}},
         QV::QV_INT_E_UNDEFINED_VAR},
        {"a CASE with an unknown operator", Switch("1", "<CASE op=\"IS\" val=\"1\"/>"), {{"r", ""}},
         QV::QV_INT_E_BAD_IF},
        {"a SWITCH without body", kR + "<VAR var=\"v\" val=\"1\"/><SWITCH val=\"$v\"/><STRCAT res=\"r\" var=\"A\"/>",
         {{"r", "A"}}},
    });
}

// The counter is an ordinary script variable that the loop reads again after each pass, so a body
// can change it: set to 10 in a loop up to 5, it ends the loop after one pass and keeps the 10.
TEST(ControlFlow, For)
{
    // The counter stops at the upper bound and not one past it: 1 to 3 leaves 3. That is also what
    // lets a loop up to 2147483647 end, since one more step would overflow. If the range is empty,
    // the counter is not even created. FORNEXT and EXITFOR act through an enclosing IF: skipping
    // pass 2 gives "13", leaving at pass 2 gives "1E". With res="$c" and c holding "k", the
    // variable counted is k.
    RunCases({
        {"1 to 3 runs three passes and leaves the counter at 3",
         kR + "<FOR res=\"i\" from=\"1\" to=\"3\"><STRCAT res=\"r\" var=\"$i\"/></FOR>", {{"r", "123"}, {"i", "3"}}},
        {"3 to 1 runs nothing", kR + "<FOR res=\"i\" from=\"3\" to=\"1\"><STRCAT res=\"r\" var=\"$i\"/></FOR>",
         {{"r", ""}, {"i", kAbsent}}},
        {"bounds are resolved and read leniently",
         kR + "<VAR var=\"n\" val=\"2x\"/><FOR res=\"i\" from=\"1\" to=\"$n\"><STRCAT res=\"r\" var=\"$i\"/></FOR>",
         {{"r", "12"}}},
        {"the body may move the counter",
         kR + "<FOR res=\"i\" from=\"1\" to=\"5\"><STRCAT res=\"r\" var=\"$i\"/><SET var=\"i\" val=\"10\"/></FOR>",
         {{"r", "1"}, {"i", "10"}}},
        {"FORNEXT inside an IF starts the next pass",
         kR + "<FOR res=\"i\" from=\"1\" to=\"3\"><IF v1=\"$i\" op=\"EQ\" v2=\"2\"><FORNEXT/></IF>"
              "<STRCAT res=\"r\" var=\"$i\"/></FOR>", {{"r", "13"}}},
        {"EXITFOR inside an IF leaves the FOR",
         kR + "<FOR res=\"i\" from=\"1\" to=\"3\"><IF v1=\"$i\" op=\"EQ\" v2=\"2\"><EXITFOR/></IF>"
              "<STRCAT res=\"r\" var=\"$i\"/></FOR><STRCAT res=\"r\" var=\"E\"/>", {{"r", "1E"}}},
        {"a loop up to INT_MAX ends",
         kR + "<FOR res=\"i\" from=\"2147483646\" to=\"2147483647\"><STRCAT res=\"r\" var=\"x\"/></FOR>",
         {{"r", "xx"}, {"i", "2147483647"}}},
        {"a counter named through a reference advances",
         kR + "<VAR var=\"c\" val=\"k\"/><FOR res=\"$c\" from=\"1\" to=\"3\"><STRCAT res=\"r\" var=\"$k\"/></FOR>",
         {{"r", "123"}}},
        {"a FOR without body still counts",
         kR + "<FOR res=\"i\" from=\"1\" to=\"5\"/><STRCAT res=\"r\" var=\"A\"/>", {{"r", "A"}, {"i", "5"}}},
        {"nested FORs",
         kR + "<FOR res=\"i\" from=\"1\" to=\"2\"><FOR res=\"j\" from=\"1\" to=\"2\"><STRCAT res=\"r\" var=\"$i\"/>"
              "<STRCAT res=\"r\" var=\"$j\"/></FOR></FOR>", {{"r", "11122122"}}},
    });
}

// The condition is evaluated afresh before every pass, so the loop to 3 ends once 3 LT 3 is false,
// and a condition that is false at the start runs no pass.
TEST(ControlFlow, While)
{
    // Only a "$" makes v1 a variable reference. In the bare-name row the text "n" is compared with
    // "0", which is false, so n keeps its 0. The "after" variable in other rows shows that the run
    // goes on behind the loop.
    RunCases({
        {"counts to 3",
         "<VAR var=\"n\" val=\"0\"/><WHILE v1=\"$n\" op=\"LT\" v2=\"3\"><ADD res=\"n\" var=\"1\"/></WHILE>",
         {{"n", "3"}}},
        {"false at the start runs nothing",
         "<VAR var=\"n\" val=\"5\"/><WHILE v1=\"$n\" op=\"LT\" v2=\"3\"><ADD res=\"n\" var=\"1\"/></WHILE>"
         "<VAR var=\"after\" val=\"1\"/>", {{"n", "5"}, {"after", "1"}}},
        {"EXITWHILE ends the loop",
         "<VAR var=\"n\" val=\"0\"/><WHILE v1=\"$n\" op=\"LT\" v2=\"9\"><ADD res=\"n\" var=\"1\"/>"
         "<IF v1=\"$n\" op=\"EQ\" v2=\"2\"><EXITWHILE/></IF></WHILE><VAR var=\"after\" val=\"1\"/>",
         {{"n", "2"}, {"after", "1"}}},
        {"a bare v1 compares the name's text",
         "<VAR var=\"n\" val=\"0\"/><WHILE v1=\"n\" op=\"EQ\" v2=\"0\"><ADD res=\"n\" var=\"1\"/></WHILE>",
         {{"n", "0"}}},
        {"WHILE without v1", "<WHILE op=\"EQ\" v2=\"1\"></WHILE>", {}, QV::QV_INT_E_MISSING_PARAM},
        {"WHILE on an undefined variable", "<WHILE v1=\"$x\"></WHILE>", {}, QV::QV_INT_E_UNDEFINED_VAR},
        {"WHILE with an unknown operator",
         "<VAR var=\"n\" val=\"0\"/><WHILE v1=\"$n\" op=\"X\"></WHILE>", {}, QV::QV_INT_E_BAD_IF},
    });
}

// Each of these commands fails with a code of its own when no matching statement encloses it.
TEST(ControlFlow, ExitsOutsideTheirStatementFailTheRun)
{
    // In the last row the enclosing IF does not satisfy EXITFOR: the command looks for a FOR,
    // finds none, and the run ends with the same code as a lone EXITFOR.
    RunCases({
        {"ELSE", "<ELSE/>", {}, QV::QV_INT_E_BAD_ELSE},
        {"EXITIF", "<EXITIF/>", {}, QV::QV_INT_E_BAD_EXITIF},
        {"EXITWHILE", "<EXITWHILE/>", {}, QV::QV_INT_E_BAD_EXITWHILE},
        {"EXITSWITCH", "<EXITSWITCH/>", {}, QV::QV_INT_E_BAD_EXITSWITCH},
        {"EXITFOR", "<EXITFOR/>", {}, QV::QV_INT_E_BAD_EXITFOR},
        {"FORNEXT", "<FORNEXT/>", {}, QV::QV_INT_E_BAD_FORNEXT},
        {"EXITFOR inside an IF outside any FOR", "<IF v1=\"1\"><EXITFOR/></IF>", {}, QV::QV_INT_E_BAD_EXITFOR},
    });
}

// Loops whose body runs no command, or never lets the loop end, still stop at the time limit;
// the scaled clock makes the 120 s limit pass in about 0.12 s of real time.
TEST(ControlFlow, EndlessLoopsStopAtTheTimeLimit)
{
    QVTest::ScaledClock fast(1000);
    // Declared after the clock it refers to, so it is destroyed first and the clock outlives its
    // use.
    QVTest::ScopedClock scoped(fast);
    // In the last loop the body puts i back to 0 and the step makes it 1 again, which never
    // exceeds 2. The full-range FOR would end in theory, but only after 4294967296 passes.
    const std::vector<std::pair<const char*, std::string>> loops = {
        {"empty WHILE body", "<VAR var=\"x\" val=\"1\"/><WHILE v1=\"$x\"></WHILE>"},
        {"WHILE without body", "<VAR var=\"x\" val=\"1\"/><WHILE v1=\"$x\"/>"},
        {"empty FOR body over the whole range", "<FOR res=\"i\" from=\"-2147483648\" to=\"2147483647\"></FOR>"},
        {"FOR whose body resets its counter",
         "<FOR res=\"i\" from=\"1\" to=\"2\"><SET var=\"i\" val=\"0\"/></FOR>"},
    };
    for (const auto& [what, body] : loops) {
        SCOPED_TRACE(what);
        QV::VUdOdaInterpreter interpreter;
        // No host and no variable names are given, because the result code is all that matters
        // here.
        const QVTest::ScriptRun run = QVTest::RunBody(interpreter, body);
        // A loop that checked the time only when a command runs would hang on the rows with empty
        // bodies instead of getting here.
        EXPECT_EQ(QVTest::Hex(run.result), QVTest::Hex(QV::QV_INT_E_TIMEOUT));
    }
}

}  // namespace

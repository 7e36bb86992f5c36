// ADD, SUBTRACT, MULTIPLY, DIV, MOD, RANDOM.

#include <gtest/gtest.h>

#include "engine/interpreter/script_cases.h"

namespace {

using QVTest::RunScriptCases;

// Runs short script bodies through the integer commands and compares the variables left behind, as
// text, with fixed expectations. Op puts a declaration of r in front of the command, because a
// target that was not declared is refused. Random draws have no single right answer, so they are
// checked against a range instead.
std::string Op(const std::string& start, const std::string& command)
{
    return "<VAR var=\"r\" val=\"" + start + "\"/>" + command;
}

TEST(ArithmeticCommands, AddSubtractMultiply)
{
    // The target is also the left operand, so SUBTRACT of 5 from 10 leaves 5. Results keep the low
    // 32 bits: 65536 * 65536 is 2^32, which leaves 0. A failing command neither changes r nor
    // creates it.
    RunScriptCases({
        {"ADD", Op("10", "<ADD res=\"r\" var=\"5\"/>"), {{"r", "15"}}},
        {"SUBTRACT", Op("10", "<SUBTRACT res=\"r\" var=\"5\"/>"), {{"r", "5"}}},
        {"MULTIPLY", Op("10", "<MULTIPLY res=\"r\" var=\"5\"/>"), {{"r", "50"}}},
        {"non-numeric text counts as 0", Op("abc", "<ADD res=\"r\" var=\"5\"/>"), {{"r", "5"}}},
        {"an undefined operand adds 0", Op("3", "<ADD res=\"r\" var=\"$nope\"/>"), {{"r", "3"}}},
        {"a product wraps", Op("65536", "<MULTIPLY res=\"r\" var=\"65536\"/>"), {{"r", "0"}}},
        {"a sum wraps", Op("2147483647", "<ADD res=\"r\" var=\"1\"/>"), {{"r", "-2147483648"}}},
        {"a difference wraps", Op("-2147483648", "<SUBTRACT res=\"r\" var=\"1\"/>"), {{"r", "2147483647"}}},
        {"an undeclared target", "<ADD res=\"r\" var=\"1\"/>", {{"r", QVTest::kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"a missing operand", Op("1", "<ADD res=\"r\"/>"), {{"r", "1"}}, QV::QV_INT_E_MISSING_PARAM},
    });
}

TEST(ArithmeticCommands, DivAndMod)
{
    // The quotient is cut toward zero and the remainder takes the sign of num: -7 by 2 gives -3
    // and -1, since -3 * 2 - 1 = -7. INT_MIN by -1 is a case of its own because 2147483648 does
    // not fit in 32 bits, and plain C++ division is undefined there.
    RunScriptCases({
        {"7 DIV 2", Op("", "<DIV res=\"r\" num=\"7\" den=\"2\"/>"), {{"r", "3"}}},
        {"-7 DIV 2", Op("", "<DIV res=\"r\" num=\"-7\" den=\"2\"/>"), {{"r", "-3"}}},
        {"-7 MOD 2", Op("", "<MOD res=\"r\" num=\"-7\" den=\"2\"/>"), {{"r", "-1"}}},
        {"7 MOD -2", Op("", "<MOD res=\"r\" num=\"7\" den=\"-2\"/>"), {{"r", "1"}}},
        {"INT_MIN DIV -1 wraps", Op("", "<DIV res=\"r\" num=\"-2147483648\" den=\"-1\"/>"), {{"r", "-2147483648"}}},
        {"INT_MIN MOD -1", Op("x", "<MOD res=\"r\" num=\"-2147483648\" den=\"-1\"/>"), {{"r", "0"}}},
        {"DIV by 0", Op("old", "<DIV res=\"r\" num=\"7\" den=\"0\"/>"), {{"r", "old"}}, QV::QV_INT_E_DIVIDE_BY_ZERO},
        {"MOD by empty", Op("old", "<MOD res=\"r\" num=\"7\" den=\"\"/>"), {{"r", "old"}}, QV::QV_INT_E_DIVIDE_BY_ZERO},
        {"DIV by text", Op("old", "<DIV res=\"r\" num=\"7\" den=\"x\"/>"), {{"r", "old"}}, QV::QV_INT_E_DIVIDE_BY_ZERO},
        {"an undeclared target", "<DIV res=\"r\" num=\"7\" den=\"1\"/>", {}, QV::QV_INT_E_UNDEFINED_VAR},
        {"a missing den", Op("", "<DIV res=\"r\" num=\"7\"/>"), {}, QV::QV_INT_E_MISSING_PARAM},
    });
}

TEST(ArithmeticCommands, Random)
{
    // Unlike an operand of ADD, a max that names a missing variable fails the run.
    RunScriptCases({
        {"max 0", Op("", "<RANDOM res=\"r\" max=\"0\"/>"), {{"r", "0"}}},
        {"an undeclared target", "<RANDOM res=\"r\" max=\"5\"/>", {}, QV::QV_INT_E_UNDEFINED_VAR},
        {"max names a missing variable", Op("", "<RANDOM res=\"r\" max=\"$nope\"/>"), {{"r", ""}},
         QV::QV_INT_E_UNDEFINED_VAR},
        {"missing max", Op("", "<RANDOM res=\"r\"/>"), {}, QV::QV_INT_E_MISSING_PARAM},
    });
    // Ranges: max 1 gives 0 or 1; max -1 gives the raw value (never negative); max -5 gives 0..3.
    struct Range {
        const char* max;
        long low;
        long high;
    };
    // The bounds fit a non-negative number taken modulo max + 1: -5 gives modulo -4, so 0..3, and
    // $m stands for 9, so 0..9.
    for (const Range& range : std::vector<Range>{{"1", 0, 1}, {"-1", 0, 2147483647}, {"-5", 0, 3}, {"$m", 0, 9}}) {
        QV::VUdOdaInterpreter interpreter;
        for (int i = 0; i < 50; ++i) {
            QVTest::ScriptRun run = QVTest::RunBody(
                interpreter, std::string("<VAR var=\"m\" val=\"9\"/><VAR var=\"r\"/><RANDOM res=\"r\" max=\"") +
                                 range.max + "\"/>", nullptr, {"r"});
            // Stops the test on a failed run, since std::stol throws on text that is not a number.
            ASSERT_EQ(run.result, QV::QV_INT_FUNCTION_COMPLETE);
            const long value = std::stol(run.vars["r"]);
            EXPECT_GE(value, range.low) << range.max;
            EXPECT_LE(value, range.high) << range.max;
        }
    }
}

}  // namespace

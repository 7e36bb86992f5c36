// STRLEN, STRSTR, STRARGCNT, STRARGGET, STRTOK, STRCAT, STRSUB, STRSUBST, URLENC, URLDEC, TRIM,
// UC, LC, B64ENC, B64DEC.

#include <gtest/gtest.h>

#include "engine/interpreter/script_cases.h"

namespace {

using QVTest::kAbsent;
using QVTest::RunScriptCases;

// Builds one self-closing element whose result goes into the variable r, so a table row spells out
// only the attributes under test. attrs is pasted in raw: its quotes are escaped for C++ alone,
// while characters special to the script text must already be entities, as the ampersand in the
// URLENC row is.
std::string Cmd(const std::string& command, const std::string& attrs)
{
    return "<" + command + " res=\"r\" " + attrs + "/>";
}

// Text positions and field numbers count from 1 here, which leaves 0 free to mean "not found" for
// STRSTR.
TEST(StringCommands, MeasureSearchAndSplit)
{
    // Each row holds a label, a script, the variables expected afterwards and, where the run
    // should fail, its result code. STRSTR treats a start below 1 as the beginning, and an empty
    // sought text is never found. STRARGCNT gives one more than the separators it finds, so empty
    // text is one field; with an empty separator the answer is 1 for any text shown and 0 for
    // empty text. STRARGGET cuts "aaa" at "aa" into an empty field and "a", so field 3 is empty.
    RunScriptCases({
        {"STRLEN", Cmd("STRLEN", "var=\"abc\""), {{"r", "3"}}},
        {"STRLEN of an undefined reference", Cmd("STRLEN", "var=\"$nope\""), {{"r", "0"}}},
        {"STRSTR", Cmd("STRSTR", "var=\"abcb\" sought=\"b\""), {{"r", "2"}}},
        {"STRSTR from 3", Cmd("STRSTR", "var=\"abcb\" sought=\"b\" start=\"3\""), {{"r", "4"}}},
        {"STRSTR from 5", Cmd("STRSTR", "var=\"abcb\" sought=\"b\" start=\"5\""), {{"r", "0"}}},
        {"STRSTR of nothing", Cmd("STRSTR", "var=\"abcb\" sought=\"\""), {{"r", "0"}}},
        {"STRSTR from a negative start", Cmd("STRSTR", "var=\"abcb\" sought=\"c\" start=\"-9\""), {{"r", "3"}}},
        {"STRARGCNT", Cmd("STRARGCNT", "sep=\",\" var=\"a,b,c\""), {{"r", "3"}}},
        {"STRARGCNT of empty text", Cmd("STRARGCNT", "sep=\",\" var=\"\""), {{"r", "1"}}},
        {"STRARGCNT without separator in the text", Cmd("STRARGCNT", "sep=\",\" var=\"abc\""), {{"r", "1"}}},
        {"STRARGCNT with an empty separator", Cmd("STRARGCNT", "sep=\"\" var=\"abc\""), {{"r", "1"}}},
        {"STRARGCNT with an empty separator and text", Cmd("STRARGCNT", "sep=\"\" var=\"\""), {{"r", "0"}}},
        {"STRARGGET 2", Cmd("STRARGGET", "sep=\",\" num=\"2\" var=\"a,b,c\""), {{"r", "b"}}},
        {"STRARGGET 3", Cmd("STRARGGET", "sep=\",\" num=\"3\" var=\"a,b,c\""), {{"r", "c"}}},
        {"STRARGGET 4", Cmd("STRARGGET", "sep=\",\" num=\"4\" var=\"a,b,c\""), {{"r", ""}}},
        {"STRARGGET 0", Cmd("STRARGGET", "sep=\",\" num=\"0\" var=\"a,b,c\""), {{"r", ""}}},
        {"STRARGGET negative gives the whole text", Cmd("STRARGGET", "sep=\",\" num=\"-1\" var=\"a,b\""),
         {{"r", "a,b"}}},
        {"STRARGGET with a two-character separator", Cmd("STRARGGET", "sep=\"::\" num=\"2\" var=\"a::b::c\""),
         {{"r", "b"}}},
        {"STRARGGET beyond the non-overlapping fields", Cmd("STRARGGET", "sep=\"aa\" num=\"3\" var=\"aaa\""),
         {{"r", ""}}},
    });
}

// Prepares what STRTOK needs before running it: the list goes into t, and r is declared because
// STRTOK refuses a result variable that does not exist. The command gets the list as a reference
// to t, since it writes the shortened list back there. attrs carries the optional num.
std::string Tok(const std::string& text, const std::string& attrs)
{
    return "<VAR var=\"t\" val=\"" + text + "\"/><VAR var=\"r\"/><STRTOK res=\"r\" sep=\",\" var=\"$t\" " + attrs + "/>";
}

// STRTOK moves one token out of the list together with one separator: token 2 of "a,b,c" leaves
// "a,c", and token 3 leaves "a,b". In the loop further down, four passes over three tokens give a,
// b, c and then an empty token, each followed by a bar, hence "a|b|c||" with t left empty.
TEST(StringCommands, StrTok)
{
    // A num past the last token yields empty text and leaves the list whole, while a num below 1
    // counts as 1. The two rows with an undeclared result also pin the order of work: t still
    // holds "b,c" or "a,b" after the failure, so a token that cannot be stored is not cut from the
    // list.
    RunScriptCases({
        {"the first token", Tok("a,b,c", ""), {{"r", "a"}, {"t", "b,c"}}},
        {"the last token", Tok("c", ""), {{"r", "c"}, {"t", ""}}},
        {"an empty text", Tok("", ""), {{"r", ""}, {"t", ""}}},
        {"token 2", Tok("a,b,c", "num=\"2\""), {{"r", "b"}, {"t", "a,c"}}},
        {"token 3", Tok("a,b,c", "num=\"3\""), {{"r", "c"}, {"t", "a,b"}}},
        {"token 4 does not exist", Tok("a,b,c", "num=\"4\""), {{"r", ""}, {"t", "a,b,c"}}},
        {"num below 1 is 1", Tok("a,b", "num=\"-3\""), {{"r", "a"}, {"t", "b"}}},
        {"repeated cuts",
         Tok("a,b,c", "") + "<STRTOK res=\"r2\" sep=\",\" var=\"$t\"/>",
         {{"r", "a"}, {"t", "b,c"}, {"r2", kAbsent}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"undeclared result", "<VAR var=\"t\" val=\"a,b\"/><STRTOK res=\"r\" sep=\",\" var=\"$t\"/>",
         {{"t", "a,b"}}, QV::QV_INT_E_UNDEFINED_VAR},
        {"missing sep", "<VAR var=\"t\" val=\"a,b\"/><VAR var=\"r\"/><STRTOK res=\"r\" var=\"$t\"/>", {},
         QV::QV_INT_E_MISSING_PARAM},
    });
    // Walking a list to its end.
    RunScriptCases({{"a loop over the tokens",
                     "<VAR var=\"t\" val=\"a,b,c\"/><VAR var=\"r\"/><VAR var=\"all\"/>"
                     "<FOR res=\"i\" from=\"1\" to=\"4\"><STRTOK res=\"r\" sep=\",\" var=\"$t\"/>"
                     "<STRCAT res=\"all\" var=\"$r\"/><STRCAT res=\"all\" var=\"|\"/></FOR>",
                     {{"all", "a|b|c||"}, {"t", ""}}}});
}

// Unlike STRTOK, these commands create their result variable when it is missing, which is why the
// rows can use r without declaring it.
TEST(StringCommands, CutJoinAndSubstitute)
{
    // STRSUB clips a len that runs past the end, and a negative len means the rest of the text:
    // start 5 of "abcdef" gives "ef". STRSUBST replaces the first match unless inst picks another;
    // an inst beyond the last match falls back to the last one, and -1 replaces them all. An empty
    // key matches in front of each character, so inst 2 turns "abc" into "a-bc" and inst 9 is held
    // to the last place, "ab-c". A missing var or val fails the run but still empties an old r.
    RunScriptCases({
        {"STRCAT onto an undeclared variable", Cmd("STRCAT", "var=\"x\""), {{"r", "x"}}},
        {"STRCAT appends", "<VAR var=\"r\" val=\"a\"/>" + Cmd("STRCAT", "var=\"b\""), {{"r", "ab"}}},
        {"STRCAT without res", "<STRCAT var=\"b\"/>", {}, QV::QV_INT_E_MISSING_PARAM},
        {"STRSUB 2,3", Cmd("STRSUB", "var=\"abcdef\" start=\"2\" len=\"3\""), {{"r", "bcd"}}},
        {"STRSUB without len", Cmd("STRSUB", "var=\"abcdef\" start=\"2\""), {{"r", "bcdef"}}},
        {"STRSUB with a long len", Cmd("STRSUB", "var=\"abcdef\" start=\"2\" len=\"100\""), {{"r", "bcdef"}}},
        {"STRSUB at the end", Cmd("STRSUB", "var=\"abcdef\" start=\"7\""), {{"r", ""}}},
        {"STRSUB past the end", Cmd("STRSUB", "var=\"abcdef\" start=\"8\""), {{"r", ""}}},
        {"STRSUB with a negative len", Cmd("STRSUB", "var=\"abcdef\" start=\"5\" len=\"-1\""), {{"r", "ef"}}},
        {"STRSUB without var empties res", "<VAR var=\"r\" val=\"old\"/>" + Cmd("STRSUB", ""), {{"r", ""}},
         QV::QV_INT_E_MISSING_PARAM},
        {"STRSUBST first", Cmd("STRSUBST", "val=\"a.b.c\" key=\".\" fmt=\"-\" inst=\"1\""), {{"r", "a-b.c"}}},
        {"STRSUBST without inst", Cmd("STRSUBST", "val=\"a.b.c\" key=\".\" fmt=\"-\""), {{"r", "a-b.c"}}},
        {"STRSUBST second", Cmd("STRSUBST", "val=\"a.b.c\" key=\".\" fmt=\"-\" inst=\"2\""), {{"r", "a.b-c"}}},
        {"STRSUBST past the last", Cmd("STRSUBST", "val=\"a.b.c\" key=\".\" fmt=\"-\" inst=\"5\""), {{"r", "a.b-c"}}},
        {"STRSUBST all", Cmd("STRSUBST", "val=\"a.b.c\" key=\".\" fmt=\"-\" inst=\"-1\""), {{"r", "a-b-c"}}},
        {"STRSUBST without an occurrence", Cmd("STRSUBST", "val=\"abc\" key=\".\" fmt=\"-\""), {{"r", "abc"}}},
        {"STRSUBST with an empty key inserts", Cmd("STRSUBST", "val=\"abc\" key=\"\" fmt=\"-\" inst=\"2\""),
         {{"r", "a-bc"}}},
        {"STRSUBST with an empty key past the end", Cmd("STRSUBST", "val=\"abc\" key=\"\" fmt=\"-\" inst=\"9\""),
         {{"r", "ab-c"}}},
        {"STRSUBST without val empties res", "<VAR var=\"r\" val=\"old\"/>" + Cmd("STRSUBST", "key=\"a\""),
         {{"r", ""}}, QV::QV_INT_E_MISSING_PARAM},
    });
}

// Malformed input to the decoders gives an empty result and no failure: a percent escape cut
// short, or Base64 text without its padding.
TEST(StringCommands, EncodeAndFold)
{
    // Attribute values are unescaped before the command sees them, so URLENC works on a plain
    // ampersand and yields %26. The last two rows cover references: a decoded text that reads as a
    // reference to x is stored as the value of x, and a res written as a reference is followed, so
    // the result lands in out, the name that target holds.
    RunScriptCases({
        {"URLENC", Cmd("URLENC", "var=\"a b&amp;c\""), {{"r", "a%20b%26c"}}},
        {"URLDEC", Cmd("URLDEC", "var=\"a+b%26c\""), {{"r", "a b&c"}}},
        {"URLDEC of a cut escape", Cmd("URLDEC", "var=\"%4\""), {{"r", ""}}},
        {"URLENC without var", "<URLENC res=\"r\"/>", {}, QV::QV_INT_E_MISSING_PARAM},
        {"TRIM", Cmd("TRIM", "var=\"  a b \""), {{"r", "a b"}}},
        {"TRIM of blanks only", Cmd("TRIM", "var=\"   \""), {{"r", ""}}},
        {"UC", Cmd("UC", "var=\"aB1\""), {{"r", "AB1"}}},
        {"LC", Cmd("LC", "var=\"aB1\""), {{"r", "ab1"}}},
        {"B64ENC", Cmd("B64ENC", "var=\"abc\""), {{"r", "YWJj"}}},
        {"B64DEC", Cmd("B64DEC", "var=\"YQ==\""), {{"r", "a"}}},
        {"B64DEC of malformed text", Cmd("B64DEC", "var=\"YQ\""), {{"r", ""}}},
        {"a decoded result that reads as a reference is resolved",
         "<VAR var=\"x\" val=\"X\"/>" + Cmd("B64DEC", "var=\"JHg=\""), {{"r", "X"}}},
        {"a result target written as a reference",
         "<VAR var=\"target\" val=\"out\"/><UC res=\"$target\" var=\"z\"/>", {{"out", "Z"}}},
    });
}

}  // namespace

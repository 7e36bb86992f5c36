// ScriptTokens: the token list a function runs from is what the tokenizer reads, from the start
// and from every tag, whatever the text holds.

#include <gtest/gtest.h>

#include <string>

#include "engine/interpreter/script_tokens_check.h"

namespace {

using QV::ScriptTokenKind;

TEST(ScriptTokens, MatchTheTokenizerFromEveryTag)
{
    const char* const texts[] = {
        // A function with blocks, comments and a declaration.
        // (One text over two lines: the parentheses say so.)
        ("<FUNCTION name=\"Login\"><!-- c --><VAR var=\"a\" val=\"1\"/><?x y?>"
         "<FOR res=\"i\" from=\"1\" to=\"3\"><IF v1=\"$i\" op=\"EQ\" v2=\"2\"><ELSE/></IF></FOR></FUNCTION>"),
        // Text after a start tag, CDATA, entities in attributes and text, repeated attributes.
        "<FUNCTION>  text &amp; more <![CDATA[<x>]]><SET var=\"a&lt;b\" val='&#65;' var=\"c\"/></FUNCTION>",
        // Mixed content after an end tag: the tokenizer stops at an unknown token.
        "<FUNCTION><IF v1=\"1\"></IF>stray<VAR var=\"a\"/></FUNCTION>",
        // A broken attribute, a tag cut off by the end of the text, a NUL-free blank tail.
        "<FUNCTION><VAR var=\"a\" val=\"<\"/></FUNCTION>",
        "<FUNCTION><VAR var=\"a\"",
        "<FUNCTION>   \r\n\t</FUNCTION>   ",
        // Many attributes land in buckets in an order unlike the written one.
        "<FUNCTION><HGET res=\"r\" url=\"u\" ssl=\"s\" timeout=\"5\" user=\"x\" pass=\"y\" z=\"1\"/></FUNCTION>",
        "",
    };
    for (const char* text : texts) {
        EXPECT_EQ(QV::testing::CheckScriptTokens(QV::QvString(text)), "") << text;
    }
}

// The corners of the reading the interpreter does over the bytes in place: each must stop,
// decode and resume exactly where the tokenizer does.
TEST(ScriptTokens, MatchTheTokenizerInTheCornersOfReading)
{
    const std::string texts[] = {
        "\xEF\xBB\xBF<FUNCTION><VAR var=\"a\"/></FUNCTION>",           // byte-order mark
        "\xEF\xBB<FUNCTION/>",                                           // half a mark
        std::string("<FUNCTION><VAR var=\"a\"/>\0<SET/></FUNCTION>", 42),  // a NUL ends the text
        std::string("<FUNCTION><VAR var=\"a\0b\"/></FUNCTION>", 37),       // ... inside a value
        "<FUNCTION><VAR / var=\"a\" / val = 'b' /></FUNCTION>",          // dropped slashes, blanks by "="
        "<FUNCTION><VAR v ar=\"a\"/></FUNCTION>",                         // blank inside a name
        "<FUNCTION><VAR =\"a\" var=\"b\"/><SET var=a/></FUNCTION>",      // empty name, unquoted value
        "<FUNCTION><VAR var=\"&amp;&#x41;&#66;&bogus;&#xD800;&averyveryverylongentity;\"/></FUNCTION>",
        "<FUNCTION><VAR var=\"a&amp\"/></FUNCTION>",                      // entity cut by the quote
        "<FUNCTION>text<!-- after text --><VAR/><!-- x --></FUNCTION>",  // comment handed back
        "<FUNCTION>a<!x more</FUNCTION>",                                // "<!" that never closes
        "<FUNCTION>a<![CDATA[ <b> ]]>c<![CDATA[x]]<VAR/></FUNCTION>",
        "<!DOCTYPE x><FUNCTION/>",
        "<!-x--><FUNCTION/>",
        "<!----><!-- - -- --><FUNCTION/>",
        "<?x y ><FUNCTION/>",                                            // declaration cut by ">"
        "<FUNCTION></ F U ><1bad/></FUNCTION>",
        "<FUNCTION><VAR a=\"1\" b=\"2\" a=\"3\" c=\"4\" b=\"5\"/></FUNCTION>",  // repeats keep their place
        "<FUNCTION><A/ ><B /x><C",
        "  \r\n<FUNCTION>\t</FUNCTION>\n>  <VAR/>",
    };
    for (const std::string& text : texts) {
        QV::QvString script;
        script.SetString(text.data(), static_cast<uint32_t>(text.size()));
        EXPECT_EQ(QV::testing::CheckScriptTokens(script), "") << text;
    }
}

// A list read into the memory of a dropped list (larger or smaller, with entities, repeated
// attributes and a cut-off tag) is the list read afresh.
TEST(ScriptTokens, ReadIntoReusedMemoryAsIntoFreshMemory)
{
    std::string large = "<FUNCTION>";
    for (int i = 0; i < 200; ++i) {
        large += "<SET var=\"v" + std::to_string(i) + "\" val=\"&amp;" + std::to_string(i) + "&#65;\"/>";
    }
    large += "</FUNCTION>";
    const std::string small[] = {
        "<FUNCTION><VAR a=\"1\" b=\"&lt;2\" a=\"3\"/><IF v1=\"$a\"></IF></FUNCTION>",
        "<FUNCTION><VAR var=\"a\"",
        "",
    };
    const QV::QvString big(large.c_str());
    for (const std::string& text : small) {
        const QV::QvString other(text.c_str());
        EXPECT_EQ(QV::testing::CheckReadIntoReusedMemory(big, other), "") << text;
        EXPECT_EQ(QV::testing::CheckReadIntoReusedMemory(other, big), "") << text;
    }
    // Names and values point into the list's own memory, which outlives the text.
    std::string copy = large;
    const QV::ScriptTokens list(QV::QvString(copy.c_str()), &QV::VUdOdaInterpreter::FindCommand);
    copy.assign(copy.size(), 'x');
    ASSERT_NE(list.At(5).Find("val"), nullptr);
    EXPECT_STREQ(*list.At(5).Find("val"), "&4A");
    EXPECT_STREQ(list.At(5).name.data, "SET");
}

TEST(ScriptTokens, ResolveHandlersAndIndexes)
{
    const QV::ScriptTokens list(QV::QvString("<FUNCTION><VAR var=\"a\"/><NOPE/></FUNCTION>"),
                                &QV::VUdOdaInterpreter::FindCommand);
    ASSERT_EQ(list.Size(), 5u);
    EXPECT_EQ(list.At(1).handler, QV::VUdOdaInterpreter::FindCommand(QV::QvString("VAR")));
    EXPECT_EQ(list.At(2).handler, nullptr);  // reported when the run reaches it
    EXPECT_EQ(list.At(4).kind, ScriptTokenKind::EndOfText);
    EXPECT_EQ(&list.At(99), &list.At(4));  // the end repeats
    for (uint32_t i = 0; i < list.Size(); ++i) {
        EXPECT_EQ(list.At(i).index, i);
        EXPECT_TRUE(list.Holds(list.At(i)));
    }
    QV::ScriptToken copy = list.At(1);
    EXPECT_FALSE(list.Holds(copy));  // only the list's own tokens can be returned to
}

}  // namespace

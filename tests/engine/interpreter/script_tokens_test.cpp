// ScriptTokens: the token list a function runs from is what the tokenizer reads, from the start
// and from every tag, whatever the text holds.

#include <gtest/gtest.h>

#include "engine/interpreter/script_tokens_check.h"

namespace {

using QV::ScriptTokenKind;

TEST(ScriptTokens, MatchTheTokenizerFromEveryTag)
{
    const char* const texts[] = {
        // A function with blocks, comments and a declaration.
        "<FUNCTION name=\"Login\"><!-- c --><VAR var=\"a\" val=\"1\"/><?x y?>"
        "<FOR res=\"i\" from=\"1\" to=\"3\"><IF v1=\"$i\" op=\"EQ\" v2=\"2\"><ELSE/></IF></FOR></FUNCTION>",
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

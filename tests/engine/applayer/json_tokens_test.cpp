// The flat JSON token array under the operator-message and account-status replies: what a
// reply cut short or broken still yields, and how string escapes come out.

#include <gtest/gtest.h>

#include <string>

#include "applayer/json_tokens.h"

using TamselAppLayer::JsonTokens;

namespace {

// Each case: the text; whether it parses, the token count, and the text of token 2.
TEST(JsonTokens, WhatIsKeptOfEachText) {
    struct Case {
        char const* json;
        bool ok;
        int count;
        char const* second;
    } const cases[] = {
        {"{\"a\":\"b\"}", true, 3, "b"},
        {"{\"a\":\"b\",\"c\":\"d", true, 4, "b"},  // the string cut short is dropped with the rest
        {"{\"a\":\"b\",\"c\":", true, 4, "b"},
        {"{\"a\":\"b\",\"c\":\"x\\qy\"}", true, 4, "b"},  // a bad escape ends the walk before it
        {"", true, 0, ""},
        {"\"lone\"", true, 1, ""},
    };
    for (Case const& c : cases) {
        JsonTokens t;
        EXPECT_EQ(t.Parse(c.json), c.ok) << c.json;
        EXPECT_EQ(t.Count(), c.count) << c.json;
        EXPECT_EQ(t.Text(2), c.second) << c.json;
    }
    JsonTokens cut;
    ASSERT_TRUE(cut.Parse("{\"a\":\"b\",\"c\":\"d"));
    EXPECT_TRUE(cut.IsObject(0));  // a container cut short ends with the text
    EXPECT_FALSE(cut.IsString(5));
}

TEST(JsonTokens, EscapesAreDecoded) {
    JsonTokens t;
    ASSERT_TRUE(t.Parse(R"({"k":"a\"b\\c\/d\n\u00e9\ud83d\ude00\u0000\ud800x"})"));
    EXPECT_EQ(t.Text(2), "a\"b\\c/d\n\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBDx");
    EXPECT_EQ(t.Raw(99), "");
    EXPECT_EQ(t.Text(0), "");  // not a string
}

TEST(JsonTokens, RoomIsDoubledOnceOnly) {
    std::string fits = "[";
    for (int i = 0; i < 500; ++i) fits += i ? ",1" : "1";
    fits += "]";
    JsonTokens t;
    EXPECT_TRUE(t.Parse(fits));
    EXPECT_EQ(t.Count(), 501);
    std::string tooMany = "[";
    for (int i = 0; i < 600; ++i) tooMany += i ? ",1" : "1";
    tooMany += "]";
    EXPECT_FALSE(t.Parse(tooMany));
    EXPECT_EQ(t.Count(), 0);
}

}  // namespace

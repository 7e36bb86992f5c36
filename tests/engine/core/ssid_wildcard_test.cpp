/*
 * Checks the SSID pattern language through tables: which texts count as patterns, and which SSIDs
 * a pattern covers. A pattern's body stands between a leading "!" and a closing "~"; IsWildcard
 * judges a text by that form, while Match runs on an object built from the text and answers false
 * when the text is no pattern. The tests share no state, and a failing row names itself without
 * stopping the rows after it.
 */
#include "core/ssid_wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QV::QvString;
using QV::SSIDWildcard;

// One character is body enough ("!a~"), "!~" has none, and "~a!" carries both marks at the wrong
// ends.
TEST(SsidWildcardTest, IsWildcardNeedsBothEndMarksAndABody) {
    struct Case {
        char const* text;
        bool wildcard;
    } const cases[] = {
        {"!a~", true}, {"!Net*~", true}, {"!~", false}, {"!a", false}, {"a~", false}, {"", false}, {"~a!", false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(SSIDWildcard::IsWildcard(QvString(c.text)), c.wildcard) << c.text;
    }
}

TEST(SsidWildcardTest, MatchTable) {
    // The two sides of the limit of one "*": after "Net" it can skip these 32 characters but not
    // the 33 of the next string, which takes a second "*".
    std::string const net32 = "Net" + std::string(32, 'x');
    std::string const net33 = "Net" + std::string(33, 'x');
    // Longer than 32 skipped characters plus one literal, yet "!*b~" is expected to match it: the
    // limit does not cap the whole SSID when the literal keeps recurring.
    std::string const b40 = std::string(40, 'b');
    // Here the literal comes only once, so "*" must skip all the "z" before it: 32 are within
    // reach, 33 are not.
    std::string const other32b = std::string(32, 'z') + "b";
    std::string const other33b = std::string(33, 'z') + "b";
    struct Case {
        char const* pattern;
        std::string ssid;
        bool match;
    } const cases[] = {
        // "*" skips up to 32 characters, also at the end.
        {"!Net*~", "Net", true},
        {"!Net*~", "NetX", true},
        {"!Net*~", net32, true},
        {"!Net*~", net33, false},
        {"!Net**~", net33, true},
        // "." skips one character or none.
        {"!a.b~", "ab", true},
        {"!a.b~", "axb", true},
        {"!a.b~", "axxb", false},
        // "\" makes the next character literal.
        {"!\\*~", "*", true},
        {"!\\*~", "x", false},
        {"!\\*~", "", false},
        {"!a\\.b~", "a.b", true},
        {"!a\\.b~", "axb", false},
        // Backtracking after "*" finds a later occurrence of the literal.
        {"!a*b~", "ab", true},
        {"!a*b~", "axb", true},
        {"!a*b~", "abbb", true},
        {"!a*b~", "abx", false},
        {"!*b~", b40, true},
        {"!*b~", other32b, true},
        {"!*b~", other33b, false},
        // Literal bytes are case-sensitive and must cover the whole SSID.
        {"!net*~", "Net1", false},
        {"!Cafe~", "Cafe", true},
        {"!Cafe~", "Cafe2", false},
        {"!Cafe~", "Caf", false},
        {"!Tamsel-*~", "Tamsel-Lounge", true},
        {"!Partner*Hotspot~", "Partner Airport Hotspot", true},
        {"!Partner*Hotspot~", "Partner Airport", false},
    };
    for (auto const& c : cases) {
        SSIDWildcard const w(QvString(c.pattern));
        EXPECT_EQ(w.Match(c.ssid.c_str()), c.match) << c.pattern << " vs " << c.ssid;
    }
}

TEST(SsidWildcardTest, TextThatIsNotAPatternMatchesNothing) {
    for (char const* text : {"", "!", "~", "!~", "Cafe", "Cafe*"}) {
        // Braces are needed: with parentheses this would declare a function taking a QvString
        // named `text`.
        SSIDWildcard const w{QvString(text)};
        // Matched against itself, so "Cafe" shows that text without the marks is not compared as a
        // plain name either.
        EXPECT_FALSE(w.Match(text)) << text;
        EXPECT_FALSE(w.Match("")) << text;
    }
    // The pattern is valid here, so the refusal comes from the null SSID alone.
    EXPECT_FALSE(SSIDWildcard(QvString("!a~")).Match(nullptr));
}

TEST(SsidWildcardTest, PathologicalBacktrackingEndsQuickly) {
    // Many stars before a literal that never comes: bounded work, no match.
    SSIDWildcard const w{QvString("!*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c~")};
    // No time is measured: a matcher that tried every way to share out the "a"s among the stars
    // would show up as a test that hardly ends.
    EXPECT_FALSE(w.Match(std::string(32, 'a').c_str()));
}

}  // namespace

// test-label: threads
#include "foundation/qv_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace QV {
namespace {

// The searches return this when nothing matches, so one uint32_t column can hold both hits and
// misses.
constexpr uint32_t npos = QvString::npos;

// View() carries the length, so bytes behind an inner NUL are kept. EXPECT_STREQ stops at the
// first NUL and can't see them.
std::string Bytes(QvString const& s) { return std::string(s.View()); }

TEST(QvStringTest, EmptyAndNullInputsReadAsEmptyText) {
    QvString def;
    EXPECT_EQ(def.GetLength(), 0u);
    // A string that was never assigned must still convert to a real pointer, because callers hand
    // the result straight to C functions.
    ASSERT_NE(static_cast<char const*>(def), nullptr);
    EXPECT_STREQ(def, "");
    // Index 0 equals the length here, so reading at the length yields the terminator.
    EXPECT_EQ(def.GetAt(0), '\0');

    QvString fromNull(nullptr);
    EXPECT_STREQ(fromNull, "");

    QvString s("abc");
    // The cast selects the char const* overload. A null argument counts as empty text, both for
    // appending here and for the assignment below.
    s += static_cast<char const*>(nullptr);
    s += '\0';
    EXPECT_STREQ(s, "abc");
    s = static_cast<char const*>(nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(s.GetLength(), 0u);

    s = "x";
    s.Empty();
    ASSERT_NE(static_cast<char const*>(s), nullptr);
    EXPECT_STREQ(s, "");
}

TEST(QvStringTest, CopiesAreIndependent) {
    QvString a("abc");
    QvString b = a;
    // If copy and source shared one buffer, this append would show through a.
    b += 'd';
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "abcd");

    QvString c;
    c = a;
    // The same check for assignment, with a writer that changes bytes in place. The length stays
    // 3, so no growth would force separate storage and hide a shared buffer.
    c.ToUpper();
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(c, "ABC");
}

// Writers whose argument is the string itself or points into its own text.
TEST(QvStringTest, WritersReadTheirArgumentBeforeChangingStorage) {
    QvString s("abc");
    // Source and target are one object, so the length to add has to be taken before the target
    // grows, and the bytes read before old storage is released.
    s += s;
    EXPECT_STREQ(s, "abcabc");

    QvString copy = s;
    copy += s;
    EXPECT_STREQ(copy, "abcabcabcabc");
    EXPECT_STREQ(s, "abcabc");

    // The reference makes source and target the same object without a literal self-assignment,
    // which compilers warn about.
    QvString& self = s;
    s = self;
    EXPECT_STREQ(s, "abcabc");
    // A move that released the target first would lose the text, since the target is also the
    // source.
    s = std::move(self);
    EXPECT_STREQ(s, "abcabc");

    // Long enough that appending must reallocate.
    QvString grow("0123456789abcdefghijklmnopqrstuvwxyz");
    // Index 30 of the 36 characters is 'u', so the six characters "uvwxyz" are appended. The
    // pointer leads into the buffer being replaced, which must stay alive until they are copied.
    grow += static_cast<char const*>(grow) + 30;
    EXPECT_STREQ(grow, "0123456789abcdefghijklmnopqrstuvwxyzuvwxyz");

    QvString tail("0123456789");
    // Source and destination overlap: the six bytes from index 4 move to the front of the same
    // text.
    tail = static_cast<char const*>(tail) + 4;
    EXPECT_STREQ(tail, "456789");

    QvString part("0123456789");
    // No terminator follows the three wanted bytes, so the count alone ends the copy: from index 2
    // it takes "234".
    EXPECT_TRUE(part.SetString(static_cast<char const*>(part) + 2, 3));
    EXPECT_STREQ(part, "234");
}

TEST(QvStringTest, Searches) {
    // std::function lets lambdas with and without captures share one column. Each search receives
    // a const string, so the methods have to be callable on one.
    struct Case {
        char const* text;
        std::function<uint32_t(QvString const&)> search;
        uint32_t expected;
        char const* what;
    };
    // Declared before the table because one row captures it by reference and runs only in the loop
    // below.
    QvString b("b");
    Case const cases[] = {
        {"abc", [](auto& s) { return s.Find('c', 0); }, 2, "char found"},
        {"abc", [](auto& s) { return s.Find('a', 1); }, npos, "char before start"},
        {"abc", [](auto& s) { return s.Find('a', 5); }, npos, "char start past end"},
        {"abc", [](auto& s) { return s.Find('\0', 0); }, npos, "NUL never found"},
        {"abc", [](auto& s) { return s.Find("b", 3); }, npos, "substring start at end"},
        {"abc", [](auto& s) { return s.Find("", 1); }, 1, "empty substring at start"},
        {"abcabc", [](auto& s) { return s.Find("bc", 2); }, 4, "substring index from beginning"},
        {"abcabc", [&](auto& s) { return s.Find(b, 0); }, 1, "string argument"},
        {"", [](auto& s) { return s.Find("", 0); }, npos, "empty text"},
        {"banana", [](auto& s) { return s.ReverseFind('a'); }, 5, "last char"},
        {"banana", [](auto& s) { return s.ReverseFind('x'); }, npos, "absent last char"},
        {"banana", [](auto& s) { return s.ReverseFind('\0'); }, npos, "last NUL"},
        {"banana", [](auto& s) { return s.FindLastOf("nb"); }, 4, "last of set"},
        {"banana", [](auto& s) { return s.FindLastOf(""); }, npos, "last of empty set"},
        {"banana", [](auto& s) { return s.FindFirstOf("na", 2); }, 2, "first of set from start"},
        {"banana", [](auto& s) { return s.FindFirstOf("xb", 1); }, npos, "set only before start"},
        {"banana", [](auto& s) { return s.FindFirstOf("", 0); }, npos, "first of empty set"},
        {"abba", [](auto& s) { return s.FindFirstNotOf("ab", 0); }, npos, "all in set"},
        {"abbac", [](auto& s) { return s.FindFirstNotOf("ab", 1); }, 4, "first not in set"},
        {"abc", [](auto& s) { return s.FindFirstNotOf("", 1); }, 1, "empty set gives start"},
        {"abc", [](auto& s) { return s.FindFirstNotOf(nullptr, 2); }, 2, "null set as empty"},
        {"abc", [](auto& s) { return s.FindFirstNotOf("", 3); }, npos, "start at end"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.search(QvString(c.text)), c.expected) << c.what;
    }
}

TEST(QvStringTest, Cutting) {
    // The string is passed by value, so each cut works on its own copy, whether or not the method
    // changes it.
    struct Case {
        char const* text;
        std::function<QvString(QvString)> cut;
        char const* expected;
    };
    // Counts past the end are cut to what is left. Mid(1, 0xFFFFFFFF) shows why start and count
    // can't simply be added: in 32 bits the sum wraps to 0. EraseMiddle with a start equal to the
    // length gives empty text, not the unchanged string.
    Case const cases[] = {
        {"abc", [](QvString s) { return s.Left(2); }, "ab"},
        {"abc", [](QvString s) { return s.Left(10); }, "abc"},
        {"abc", [](QvString s) { return s.Right(2); }, "bc"},
        {"abc", [](QvString s) { return s.Right(10); }, "abc"},
        {"abc", [](QvString s) { return s.Mid(1, 1); }, "b"},
        {"abc", [](QvString s) { return s.Mid(2, 10); }, "c"},
        {"abc", [](QvString s) { return s.Mid(5, 1); }, ""},
        {"abc", [](QvString s) { return s.Mid(1, 0xFFFFFFFFu); }, "bc"},
        {"abcd", [](QvString s) { return s.EraseMiddle(1, 1); }, "acd"},
        {"abcd", [](QvString s) { return s.EraseMiddle(1, -1); }, "a"},
        {"abcd", [](QvString s) { return s.EraseMiddle(0, -1); }, ""},
        {"abcd", [](QvString s) { return s.EraseMiddle(4, 1); }, ""},
        {"abcd", [](QvString s) { return s.EraseMiddle(2, 10); }, "ab"},
        {"abcd", [](QvString s) { return s.EraseMiddle(0, 4); }, ""},
        // A negative count other than -1 still means "to the end", never a wrapped sum.
        {"abcd", [](QvString s) { return s.EraseMiddle(2, -2); }, "ab"},
        {"abcd", [](QvString s) { return s.EraseMiddle(3, INT_MAX); }, "abc"},
    };
    for (Case const& c : cases) {
        QvString result = c.cut(QvString(c.text));
        EXPECT_STREQ(result, c.expected) << c.text;
        // Checked apart from the text, because a stale length would go unnoticed in a comparison
        // that ends at the NUL.
        EXPECT_EQ(result.GetLength(), std::strlen(c.expected)) << c.text;
    }
}

TEST(QvStringTest, Replace) {
    struct Case {
        char const* text;
        char const* pattern;
        char const* replacement;
        char const* expected;
    };
    // Matches are taken from left to right without overlap: "aaa" gives up its first two letters
    // for "b" and keeps the third. Inserted text is not searched again, otherwise replacing "ab"
    // by "abab" would never end. An empty pattern changes nothing, and a null replacement deletes
    // the matches.
    Case const cases[] = {
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"xaxbx", "x", nullptr, "ab"},
        {"abc", "z", "y", "abc"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"abab", "ab", "abab", "abababab"},
        {"", "a", "b", ""},
        {"tail", "il", "x", "tax"},
    };
    for (Case const& c : cases) {
        QvString s(c.text);
        s.Replace(c.pattern, c.replacement);
        EXPECT_STREQ(s, c.expected) << c.text << " / " << c.pattern;
    }
}

TEST(QvStringTest, TrimAndCaseAreAsciiOnly) {
    struct Case {
        char const* text;
        // The trimming and case methods share one signature and work in place, so a member pointer
        // can select them.
        void (QvString::*op)();
        char const* expected;
    };
    Case const cases[] = {
        {" \t\r\nx ", &QvString::TrimLeft, "x "},
        {" \t\r\nx ", &QvString::TrimRight, " \t\r\nx"},
        {"\v\f x y \v\f", &QvString::Trim, "x y"},
        {" \t\r\n\v\f", &QvString::Trim, ""},
        // NEL and NBSP are not white space here, whatever the locale says.
        {"\x85x\xA0", &QvString::Trim, "\x85x\xA0"},
        {"MiXeD 1-Z", &QvString::ToLower, "mixed 1-z"},
        {"MiXeD 1-z", &QvString::ToUpper, "MIXED 1-Z"},
        {"\xC9\xE9", &QvString::ToLower, "\xC9\xE9"},
        {"\xC9\xE9", &QvString::ToUpper, "\xC9\xE9"},
    };
    // A Latin-1 locale would map 0xC9/0xE9; the string must not care.
    std::setlocale(LC_ALL, "C.UTF-8");
    for (Case const& c : cases) {
        QvString s(c.text);
        (s.*c.op)();
        EXPECT_STREQ(s, c.expected) << c.text;
    }
    // The locale belongs to the whole process, so it is set back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, "C");

    for (int c = 0; c < 256; ++c) {
        // 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. Where char is
        // signed, the cast below makes 128 to 255 negative, so negative arguments are covered too.
        bool const space = c == ' ' || (c >= 9 && c <= 13);
        EXPECT_EQ(CharTrait::IsSpace(static_cast<char>(c)), space) << c;
    }
}

TEST(QvStringTest, FormatProducesTextOfAnySize) {
    QvString s;
    EXPECT_TRUE(s.Format("%d", 7));
    EXPECT_STREQ(s, "7");

    // Any length memory allows: well past 16 MiB too.
    for (int length : {255, 256, 300, 5000, 17 * 1024 * 1024 + 1}) {
        // 255 characters and their terminator just fill 256 bytes; 256 characters are the first
        // length that doesn't fit. The same string is reused, so each call must replace the text
        // before it.
        std::string const expected(static_cast<size_t>(length), 'x');
        EXPECT_TRUE(s.Format("%s", expected.c_str()));
        EXPECT_EQ(Bytes(s), expected) << length;
    }

    // Working sizes: 300 bytes take a second try at 301, exactly 256 at 512; a negative
    // result doubles; sizes that would overflow give up.
    EXPECT_EQ(QvString::NextFormatSize(256, 300), 301);
    EXPECT_EQ(QvString::NextFormatSize(256, 256), 512);
    EXPECT_EQ(QvString::NextFormatSize(256, -1), 512);
    // The terminator would need INT_MAX + 1 bytes, which an int can't hold.
    EXPECT_EQ(QvString::NextFormatSize(512, INT_MAX), -1);
    // Doubling 1073741824 gives 2147483648, one more than INT_MAX.
    EXPECT_EQ(QvString::NextFormatSize(INT_MAX / 2 + 1, -1), -1);
}

TEST(QvStringTest, FormatFailureLeavesTextUnchanged) {
    // Whether the character can be encoded depends on the locale; under a UTF-8 one the call below
    // would succeed.
    std::setlocale(LC_ALL, "C");
    QvString s("keep");
    // A wide character that the C locale can't encode: the formatter fails on every try.
    EXPECT_FALSE(s.Format("%ls", L"\u20AC"));
    // Format may replace the old text only once the formatting has succeeded.
    EXPECT_STREQ(s, "keep");
}

TEST(QvStringTest, GetBufferAndReleaseBuffer) {
    QvString s;
    char* p = s.GetBuffer(10);
    ASSERT_NE(p, nullptr);
    // Three bytes include the terminator, which the release below needs to find the length.
    std::memcpy(p, "ab", 3);
    // This value means that no length is given: the text is measured up to its NUL, here 2.
    s.ReleaseBuffer(0xFFFFFFFFu);
    EXPECT_EQ(s.GetLength(), 2u);
    EXPECT_STREQ(s, "ab");

    // A length past the storage restores the length from before GetBuffer.
    QvString t("xyz");
    t.GetBuffer(10);
    t.ReleaseBuffer(11);
    EXPECT_EQ(t.GetLength(), 3u);
    EXPECT_STREQ(t, "xyz");

    // The current text stays in the buffer; an explicit length cuts it.
    QvString u("hello");
    // Asking for less than the current length must not cut the text: all five characters are still
    // there.
    p = u.GetBuffer(3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 5), "hello");
    // The write goes straight into the string's storage: "hello" becomes "jello", and releasing
    // with 4 leaves "jell".
    p[0] = 'j';
    u.ReleaseBuffer(4);
    EXPECT_STREQ(u, "jell");
}

TEST(QvStringTest, InnerNulKeepsLengthButTextEndsAtIt) {
    QvString s;
    ASSERT_TRUE(s.SetString("ab\0cd", 5));
    EXPECT_EQ(s.GetLength(), 5u);
    EXPECT_STREQ(s, "ab");
    // GetAt goes by the stored length, so it reaches characters behind the NUL.
    EXPECT_EQ(s.GetAt(3), 'c');

    // Copies keep every byte.
    QvString copy = s;
    EXPECT_EQ(Bytes(copy), std::string("ab\0cd", 5));
    copy += 'x';
    // The append starts at the stored length 5. Starting at the first NUL would give "abx".
    EXPECT_EQ(Bytes(copy), std::string("ab\0cdx", 6));

    // Searches, comparison and the hash see the text before the NUL.
    EXPECT_EQ(s.Find('c', 0), npos);
    EXPECT_TRUE(s == "ab");
    // Strings that compare equal must hash equal, so comparison and hash have to stop at the same
    // place.
    EXPECT_EQ(s.GetHash(), QvString("ab").GetHash());
}

TEST(QvStringTest, Comparisons) {
    QvString const a("abc");
    QvString const b("abd");
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE(a != "ab");
    EXPECT_TRUE("abc" == a);
    EXPECT_TRUE(a == QvString("abc"));
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a < b && a <= b && !(a > b) && !(a >= b));
    EXPECT_TRUE(b > a && b >= a);
    EXPECT_TRUE(a <= a && a >= a && !(a < a));
    // Bytes compare as strcmp does: unsigned.
    EXPECT_TRUE(QvString("z") < QvString("\xE9"));
}

TEST(QvStringTest, Concatenation) {
    QvString const s("ab");
    EXPECT_STREQ(s + "cd", "abcd");
    EXPECT_STREQ(s + s, "abab");
    EXPECT_STREQ(s + 'c', "abc");
    EXPECT_STREQ("x" + s, "xab");
    EXPECT_STREQ(s + static_cast<char const*>(nullptr), "ab");
    // The operators build new strings; the left operand keeps its text.
    EXPECT_STREQ(s, "ab");
}

TEST(QvStringTest, HashValues) {
    struct Case {
        char const* text;
        uint32_t expected;
    };
    // The values follow from starting at 5381 and, for each byte, multiplying by 33 and XORing the
    // byte in. For "a", 5381 * 33 = 177573, and XOR 97 gives 177604. The last two rows collide, so
    // equal hashes don't prove equal text.
    Case const cases[] = {
        {"", 5381u},
        {"a", 177604u},
        {"abc", 193409669u},
        // Bytes of 0x80 and above enter sign-extended.
        {"\xE9", 0xFFFD4A4Cu},
        {"bC", 5861092u},
        {"cb", 5861092u},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(QvString::Hash(QvString(c.text)), c.expected) << c.text;
        // The static and the member form must agree, or a lookup mixing them would miss.
        EXPECT_EQ(QvString(c.text).GetHash(), c.expected) << c.text;
    }
}

// Strings are handed between threads by value; copies must not share mutable state.
TEST(QvStringTest, CopiesMayBeUsedOnDifferentThreads) {
    QvString const source("shared text that is long enough to live on the heap");
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector never reallocates under them, and each thread
    // writes only its own element. That is why no lock is needed.
    std::vector<QvString> results(4);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The two references stay
        // valid because the threads are joined before the function ends.
        threads.emplace_back([&source, &results, t] {
            for (int i = 0; i < 200; ++i) {
                QvString copy = source;
                copy += static_cast<char>('0' + t);
                results[static_cast<size_t>(t)] = copy;
            }
        });
    }
    for (std::thread& th : threads) {
        // Joining comes before the results are read; without it the checks below would race with
        // the writers.
        th.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(Bytes(results[static_cast<size_t>(t)]), Bytes(source) + static_cast<char>('0' + t));
    }
}

}  // namespace
}  // namespace QV

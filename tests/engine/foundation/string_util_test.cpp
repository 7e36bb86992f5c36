#include "foundation/string_util.h"

#include <gtest/gtest.h>

namespace QV {
namespace {

TEST(StringUtilTest, CompareLowerCaseIsAsciiOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } const cases[] = {
        {"Form", "FORM", true},  {"form", "forms", false}, {"", "", true},       {"a", "", false},
        {"x-Y_1", "X-y_1", true}, {"\xC3\xA9", "\xC3\x89", false},  // é vs É: not ASCII letters
        {"\xE9", "\xC9", false},  // Latin-1 é/É stay distinct whatever the locale
        {"[", "{", false},        // 0x5B and 0x7B differ only in the case bit
    };
    for (Case const& c : cases) {
        EXPECT_EQ(StringUtil::CompareLowerCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(StringUtil::CompareLowerCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(StringUtilTest, FormatStringReportsTheFullLength) {
    char buffer[8];
    auto format = [&buffer](const char* f, ...) {
        va_list args;
        va_start(args, f);
        int const r = StringUtil::FormatString(buffer, sizeof buffer, f, args);
        va_end(args);
        return r;
    };
    EXPECT_EQ(format("%d-%s", 12, "abcdefgh"), 11);
    EXPECT_STREQ(buffer, "12-abcd");  // cut to the buffer, terminated
}

}  // namespace
}  // namespace QV

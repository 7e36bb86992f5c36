// Server texts shown on a terminal keep no control characters and no unbounded length.

#include "skylet/printable_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableTextTest, ControlCharactersAreReplacedAndLongTextsCut) {
    struct Case {
        std::string in;
        size_t limit;
        std::string out;
    } const cases[] = {
        {"Day pass: 4 EUR", 1024, "Day pass: 4 EUR"},
        {"caf\xC3\xA9", 1024, "caf\xC3\xA9"},                               // UTF-8 stays
        {"\x1b]0;owned\x07title\x1b[2J", 1024, "?]0;owned?title?[2J"},  // escape sequences defused
        {std::string("a\0b\r\nc\x7f", 7), 1024, "a?b??c?"},
        {"abcdef", 3, "abc..."},
    };
    for (auto const& c : cases) EXPECT_EQ(c.out, Skylet::Printable(c.in, c.limit)) << c.in;
}

}  // namespace

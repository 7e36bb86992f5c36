// What the helper reads of a process: environment entries within bounds, its own /proc data.

#include <gtest/gtest.h>
#include <unistd.h>

#include "peer_process.h"

namespace TamselHelper {
namespace {

TEST(PatchlingEnviron, ParsesEntriesAndDropsNoise) {
    static constexpr char kRaw[] = "A=1\0=bad\0noequals\0B=x=y\0\0C=\0";
    // The explicit length keeps the embedded NULs, and the minus one leaves out the terminator
    // that the literal adds itself.
    auto const env = ParseEnviron(std::string(kRaw, sizeof kRaw - 1));
    ASSERT_TRUE(env);
    // Dropped are the entry with an empty name, the one without an equals sign and the empty one;
    // a second equals sign belongs to the value, and an empty value is kept.
    EXPECT_EQ(*env, (std::vector<std::string>{"A=1", "B=x=y", "C="}));
    EXPECT_EQ(ParseEnviron("LAST=unterminated"), std::optional<std::vector<std::string>>({"LAST=unterminated"}));
}

TEST(PatchlingEnviron, BoundsAreEnforced) {
    EXPECT_FALSE(ParseEnviron(std::string(kMaxEnvironBytes + 1, 'a')));
    std::string many;
    // Counting up to and including the limit makes exactly one entry too many.
    for (size_t i = 0; i <= kMaxEnvironEntries; ++i) many += "V=1" + std::string(1, '\0');
    EXPECT_FALSE(ParseEnviron(many));
}

TEST(PatchlingEnviron, ReadsOwnProcess) {
    auto const env = ReadProcessEnviron(getpid());
    ASSERT_TRUE(env);
    EXPECT_FALSE(env->empty());
    EXPECT_TRUE(ReadProcessStartTime(getpid()));
    EXPECT_TRUE(ReadProcessGroups(getpid()));
    auto const exe = ReadProcessExe(getpid());
    ASSERT_TRUE(exe);
    EXPECT_NE(exe->find("peer_process_test"), std::string::npos);
    // There is no /proc entry for pid 0, so the lookup has to come back empty.
    EXPECT_FALSE(ReadProcessExe(0));
}

}  // namespace
}  // namespace TamselHelper

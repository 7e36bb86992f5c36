// Running fixed programs without a shell: arguments arrive as single words whatever they hold,
// standard output is collected up to the limit, exit statuses come back, and a program that is
// missing or named by a relative path is not run.

#include "platform/tool_runner.h"

#include <gtest/gtest.h>

#include "platform/system_helper_tools.h"

namespace {

using QV::RunTool;

TEST(ToolRunner, ArgumentsAreWordsNotCommands) {
    // Shell syntax in an argument is only text for the program.
    auto const run = RunTool("/usr/bin/printf", {"[%s]\n", "a b", "$(id); rm -rf /nothing", "*", ""}, 1 << 20);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.output, "[a b]\n[$(id); rm -rf /nothing]\n[*]\n[]\n");
    EXPECT_FALSE(run.truncated);
}

TEST(ToolRunner, StatusesLimitsAndRefusals) {
    auto const fails = RunTool("/bin/false", {}, 100);
    EXPECT_TRUE(fails.started);
    EXPECT_EQ(fails.exitStatus, 1);

    // More output than the limit is read to the end and cut.
    auto const big = RunTool("/usr/bin/head", {"-c", "100000", "/dev/zero"}, 1000);
    EXPECT_EQ(big.exitStatus, 0);
    EXPECT_EQ(big.output.size(), 1000u);
    EXPECT_TRUE(big.truncated);

    EXPECT_FALSE(RunTool("/nonexistent/tool", {}, 100).started);
    EXPECT_FALSE(RunTool("printf", {"x"}, 100).started) << "no search path";
    EXPECT_FALSE(RunTool("", {}, 100).started);
}

TEST(ToolRunner, ExecuteToolReportsTheRun) {
    std::string out;
    EXPECT_TRUE(QV::QVSystemHelperTools::ExecuteTool("/bin/echo", {"default-keychain"}, &out));
    EXPECT_EQ(out, "default-keychain\n");
    EXPECT_FALSE(QV::QVSystemHelperTools::ExecuteTool("/bin/false", {}, &out));
    EXPECT_FALSE(QV::QVSystemHelperTools::ExecuteTool("/nonexistent/tool", {}, nullptr));
}

}  // namespace

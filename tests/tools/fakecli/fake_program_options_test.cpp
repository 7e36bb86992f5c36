/*
 * Runs a table of command lines through an option parser built afresh for each row, checking the
 * returned code and, where that is 0, the values delivered through pointers and callbacks.
 */
#include "fakecli/fake_program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ParseCase {
    // Without the program name, which the loop puts in front.
    std::vector<std::string> args;
    int result;
    int port;
    bool flag;
    std::string name;
};

TEST(FakeProgramOptions, ParsesFlagsAndValuesAndRefusesTheRest) {
    const ParseCase cases[] = {
        {{}, 0, 7, false, "-"},
        {{"--port", "53", "--quiet", "--name", "x y"}, 0, 53, true, "x y"},
        {{"--port", "-1"}, 0, -1, false, "-"},
        {{"--port"}, 2, 7, false, "-"},                   // no value
        {{"--port", "5x"}, 2, 7, false, "-"},             // not a number
        {{"--port", "99999999999"}, 2, 7, false, "-"},    // past int
        {{"--name", "--quiet"}, 0, 7, false, "--quiet"},  // a value may look like an option
        {{"--colour", "red"}, 2, 7, false, "-"},          // unknown
        {{"--odd", "1"}, 2, 7, false, "-"},               // refused by its callback
    };
    for (const ParseCase& c : cases) {
        // Starting values that show an option was left alone: the empty command line expects 7,
        // false and "-" back.
        int port = 7;
        bool flag = false;
        std::string name = "-";
        QVTest::FakeProgramOptions options("test");
        options.Int("--port", &port);
        options.Flag("--quiet", [&] { flag = true; });
        options.Text("--name", &name);
        options.Value("--odd", [](const std::string& v) { return v == "odd"; });
        std::vector<std::string> storage = c.args;
        storage.insert(storage.begin(), "test");
        std::vector<char*> argv;
        // Pointers are taken only once `storage` is complete, since a later insertion could move
        // the strings they point into.
        for (std::string& s : storage) argv.push_back(s.data());
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(options.Parse(static_cast<int>(argv.size()), argv.data()), c.result);
        // After a refusal the outputs go unchecked, so the values in rows with result 2 are mere
        // fillers.
        if (c.result == 0) {
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(flag, c.flag);
            EXPECT_EQ(name, c.name);
        }
    }
}

}  // namespace

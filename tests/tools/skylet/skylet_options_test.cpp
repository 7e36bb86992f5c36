// The driver's command line: commands, options, and the errors a user sees for bad input.

#include "skylet/skylet_options.h"

#include <gtest/gtest.h>

#include "applayer/tal_api.h"

namespace {

using Skylet::Command;
using Skylet::ParseCommandLine;

TEST(SkyletOptionsTest, CommandsAndOptions) {
    // The rows also fix the grammar: logout and disconnect give the same command, an option may
    // follow the command, -11.5 is read as a coordinate and not as an option, and -h overrides the
    // connect before it.
    struct Case {
        std::vector<std::string> args;
        Command command;
    } const cases[] = {
        {{"networks"}, Command::Networks},
        {{"--data", "/d", "connect"}, Command::Connect},
        {{"logout"}, Command::Disconnect},
        {{"disconnect"}, Command::Disconnect},
        {{"status"}, Command::Status},
        {{"update"}, Command::Update},
        {{"visit", "--quiet"}, Command::Visit},
        {{"nearby", "48.1", "-11.5"}, Command::Nearby},
        {{"--help"}, Command::Help},
        {{"connect", "-h"}, Command::Help},
    };
    // Rows here need at least one argument, because args[0] labels a failure.
    for (auto const& c : cases) {
        auto const r = ParseCommandLine(c.args);
        EXPECT_EQ("", r.error) << c.args[0];
        EXPECT_EQ(c.command, r.options.command) << c.args[0];
    }

    // Mixes the two ways to give a value, --data=/x/y and --stock /s, with switches that take
    // none.
    auto const r = ParseCommandLine({"--data=/x/y", "--stock", "/s", "--world", "w.txt", "--credentials", "c",
                                     "--timeout", "30", "--operator", "--trace", "connect"});
    ASSERT_EQ("", r.error);
    EXPECT_EQ("/x/y", r.options.dataDir);
    EXPECT_EQ("/s", r.options.stockDir);
    EXPECT_EQ("w.txt", r.options.worldFile);
    EXPECT_EQ("c", r.options.credentialsFile);
    EXPECT_EQ(30, r.options.timeoutSeconds);
    EXPECT_TRUE(r.options.trace);
    // --operator sets exactly these two flags, so an extra network type fails too.
    EXPECT_EQ(TalNetworkTamsel | TalNetworkTamselProbe, r.options.connectTypes);
    // No --wifi was given above, so this is the default backend.
    EXPECT_EQ("sim", r.options.wifiBackend);
    // The long name networkmanager is stored as nm.
    EXPECT_EQ("nm", ParseCommandLine({"--wifi", "networkmanager", "status"}).options.wifiBackend);
    EXPECT_EQ("auto", ParseCommandLine({"--wifi=auto", "status"}).options.wifiBackend);

    // The optional third number is the count.
    auto const n = ParseCommandLine({"nearby", "-33.86", "151.2", "7"});
    ASSERT_EQ("", n.error);
    EXPECT_DOUBLE_EQ(-33.86, n.options.latitude);
    EXPECT_DOUBLE_EQ(151.2, n.options.longitude);
    EXPECT_EQ(7, n.options.count);
}

// Values sit at or near the edge of what is accepted: 0 seconds, a number with a trailing unit,
// latitude 91 where 90 is the limit. The nan row matters because nan compares false with
// everything, so a check for too small or too large alone would let it through.
TEST(SkyletOptionsTest, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        char const* error;  // a part of the message
    } const cases[] = {
        {{}, "no command"},
        {{"fly"}, "unknown command"},
        {{"--bogus", "status"}, "unknown option --bogus"},
        {{"status", "--data"}, "--data needs a value"},
        {{"--wifi", "radio", "status"}, "unknown Wi-Fi backend"},
        {{"--timeout", "0", "status"}, "--timeout"},
        {{"--timeout", "5s", "status"}, "--timeout"},
        {{"status", "extra"}, "takes no arguments"},
        {{"nearby", "91", "0"}, "latitude"},
        {{"nearby", "0", "nan"}, "longitude"},
        {{"nearby", "0", "0", "1000"}, "count"},
        {{"nearby", "0"}, "LATITUDE LONGITUDE"},
        // A password on the command line would be visible to every user of the machine.
        {{"--password", "secret", "connect"}, "never taken from the command line"},
        {{"--user=alice", "connect"}, "never taken from the command line"},
    };
    // Only a part of each message is matched, so the wording around it may change. The first row
    // has no arguments, so a failure is labelled with the error text and not with args[0].
    for (auto const& c : cases) {
        auto const r = ParseCommandLine(c.args);
        EXPECT_NE(std::string::npos, r.error.find(c.error)) << "got \"" << r.error << "\" for a case expecting "
                                                             << c.error;
    }
}

// The exit codes are looked up together with their meaning, so renumbering one fails here. The
// scenario tests expect the same 5, 7 and 12 from real runs.
TEST(SkyletOptionsTest, HelpNamesEveryCommandAndTheExitCodes) {
    std::string const help = Skylet::HelpText();
    for (char const* word : {"networks", "connect", "status", "logout", "update", "nearby", "visit", "--data",
                             "--world", "--credentials", "Exit codes", "5 login rejected", "7 timed out",
                             "12 hotspot portal or gateway failed"}) {
        EXPECT_NE(std::string::npos, help.find(word)) << word;
    }
}

}  // namespace

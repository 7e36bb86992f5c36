// The trace switches of the Qv interface and the log file they act on.

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "qv_test_env.h"

namespace {

using QvTest::EngineFixture;

// Gives the first name that fits the pattern as a whole, or "" when none does, so callers must
// test for "" before using it as a file name. "tamsellog-12345678-123456-.txt" fits, as the last
// dash is optional; plain "tamsellog.txt" does not.
std::string DatedLog(std::vector<std::string> const& files) {
    static std::regex const dated("tamsellog-[0-9]{8}-[0-9]{6}-?\\.txt");
    for (std::string const& name : files) {
        if (std::regex_match(name, dated)) return name;
    }
    return "";
}

TEST_F(EngineFixture, ToggleTraceMovesTheLogAsideAndStartsAFreshOne) {
    EXPECT_EQ(QvTrace("before-toggle"), QvSuccess);
    // QvToggleTrace flips whatever state it finds, so the off-then-on order below holds only if
    // tracing is on here.
    ASSERT_TRUE(QvGetEnableTracing());

    ASSERT_EQ(QvToggleTrace(), QvSuccess);
    EXPECT_FALSE(QvGetEnableTracing());
    EXPECT_FALSE(CoreTest::Exists(dir.File("tamsellog.txt")));
    std::string const dated = DatedLog(QvTest::FilesIn(dir.Dir()));
    // Stops the test here, because an empty name would make the read below open the folder's own
    // path.
    ASSERT_NE(dated, "") << "no dated log among the files";
    EXPECT_NE(CoreTest::ReadFile(dir.File(dated)).find("before-toggle"), std::string::npos);
    // Tracing while switched off still reports success; the line is dropped and no log file is
    // created for it.
    EXPECT_EQ(QvTrace("while-off"), QvSuccess);
    EXPECT_FALSE(CoreTest::Exists(dir.File("tamsellog.txt")));

    ASSERT_EQ(QvToggleTrace(), QvSuccess);
    EXPECT_TRUE(QvGetEnableTracing());
    EXPECT_EQ(QvTrace("after-toggle"), QvSuccess);
    // Read with tracing still on, so the line must have reached the file by the time QvTrace
    // returns.
    std::string const fresh = CoreTest::ReadFile(dir.File("tamsellog.txt"));
    EXPECT_NE(fresh.find("after-toggle"), std::string::npos);
    EXPECT_EQ(fresh.find("before-toggle"), std::string::npos);
    EXPECT_EQ(fresh.find("while-off"), std::string::npos);
}

TEST_F(EngineFixture, TracingSwitchAndFilter) {
    QvSetTraceFilter("hide-me", "***");
    EXPECT_EQ(QvTrace("line with hide-me inside"), QvSuccess);
    // Unlike the toggle, this switch leaves the log in place: the one file read below holds the
    // lines from before and after the pause.
    ASSERT_EQ(QvEnableTracing(false), QvSuccess);
    EXPECT_FALSE(QvGetEnableTracing());
    EXPECT_EQ(QvTrace("line-while-disabled"), QvSuccess);
    ASSERT_EQ(QvEnableTracing(true), QvSuccess);
    EXPECT_EQ(QvTrace("line-enabled-again"), QvSuccess);
    std::string const log = CoreTest::ReadFile(dir.File("tamsellog.txt"));
    EXPECT_NE(log.find("line with *** inside"), std::string::npos);
    EXPECT_EQ(log.find("hide-me"), std::string::npos);
    EXPECT_EQ(log.find("line-while-disabled"), std::string::npos);
    EXPECT_NE(log.find("line-enabled-again"), std::string::npos);
    EXPECT_NE(log.find(",CLI,I,0x00000000,"), std::string::npos);
}

// Tracing switched on before the engine starts is on from the first line of its start-up: a
// settings file (the holder of the switch itself) found damaged is named in the trace log.
TEST(QvTraceFromStartTest, TracingAskedBeforeStartTracesTheStartUp) {
    // The run without the request is the control: it shows that the start-up lines appear because
    // of the switch and not in every start.
    for (bool const asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        CoreTest::TempDir dir;
        // Declared after `dir`, so it is destroyed first, while the folder object is still alive,
        // even when an ASSERT leaves the loop early.
        QvTest::UninitializeAtEnd stop;
        CoreTest::WriteFile(dir.File("def.xml"), QvTest::SeedText());
        CoreTest::WriteFile(dir.File("config.xml"), "\x01\x02 not a settings file");
        if (asked) ASSERT_EQ(QvEnableTracing(true), QvSuccess);
        // Kept in a named string because `init` takes a bare pointer into it, which must stay
        // valid through QvInitialize.
        std::string const path = dir.Dir();
        QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
        ASSERT_EQ(QvInitialize(&init), QvSuccess);
        // The damaged settings neither fail the start nor change the switch: it stays as it was
        // asked for.
        EXPECT_EQ(QvGetEnableTracing(), asked);
        QvUninitialize();  // closes the log: without the settings nothing forces each line out
        std::string const log = CoreTest::ReadFile(dir.File("tamsellog.txt"));
        EXPECT_EQ(log.find("config.xml was damaged") != std::string::npos, asked);
        EXPECT_EQ(log.find("Datastore initialization completed") != std::string::npos, asked);
    }
}

}  // namespace

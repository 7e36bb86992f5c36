// GETCAP and PRINT in scripts, against a temporary data folder given to Initialize.

#include <gtest/gtest.h>

#include <string>

#include "engine/interpreter/script_cases.h"
#include "support/temp_dir.h"

namespace {

using QVTest::kAbsent;
using QVTest::RunScriptCases;

// Runs GETCAP and PRINT against real files in a temporary folder that the fixture owns. Run hands
// this folder to the interpreter of each case and gives the fake host a credential, so a
// capabilities file has to be written before Run and the printed text is read back after it. Cases
// and repeated Run calls within one test share the folder, so printed text adds up.
class CapsPrintCommands : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }

    // Initializes each case's interpreter with the folder.
    void Run(const std::vector<QVTest::ScriptCase>& cases)
    {
        RunScriptCases(cases, [this](QV::VUdOdaInterpreter& interpreter, QVTest::FakeScriptHost& host) {
            interpreter.Initialize(QV::QvString((dir.Path() + "/").c_str()));
            // The space and the ampersand make the URL-encoded password differ from the raw one,
            // so hiding only the raw form would not be enough.
            host.AddCredential("basic", "alice", "wonder land&1");
        });
    }

    // GoogleTest builds a new fixture for each test, so a file written by one test is not seen by
    // the next.
    QVTest::TempDir dir;
};

TEST_F(CapsPrintCommands, GetCapReadsTheCapabilitiesFile)
{
    ASSERT_TRUE(dir.Write("caps.xml", "<?xml version=\"1.0\"?>\n<caps>\n"
                                      "  <capability name=\"login\" ver=\"2.1\"/>\n"
                                      "  <capability name=\"wispr\" ver=\"1.0\"/>\n"
                                      "  <capability name=\"login\" ver=\"2.2\"/>\n</caps>\n"));
    // An unknown name is no error: it overwrites the target with empty text, as the "x" in the
    // LOGIN case shows. Without cap the target is not even created.
    Run({
        {"the later entry wins", "<GETCAP res=\"v\" cap=\"login\"/>", {{"v", "2.2"}}},
        {"the name through a variable", "<VAR var=\"n\" val=\"wispr\"/><GETCAP res=\"v\" cap=\"$n\"/>",
         {{"v", "1.0"}}},
        {"case matters", "<VAR var=\"v\" val=\"x\"/><GETCAP res=\"v\" cap=\"LOGIN\"/>", {{"v", ""}}},
        {"unknown capability", "<GETCAP res=\"v\" cap=\"radius\"/>", {{"v", ""}}},
        {"empty cap", "<GETCAP res=\"v\" cap=\"\"/>", {{"v", ""}}},
        {"no cap", "<GETCAP res=\"v\"/>", {{"v", kAbsent}}, QV::QV_INT_E_MISSING_PARAM},
        {"no res", "<GETCAP cap=\"login\"/>", {}, QV::QV_INT_E_MISSING_PARAM},
    });
}

TEST_F(CapsPrintCommands, GetCapWithoutACapabilitiesFile)
{
    Run({{"no file, no versions", "<GETCAP res=\"v\" cap=\"login\"/>", {{"v", ""}}}});
}

TEST_F(CapsPrintCommands, PrintAppendsToTheOutputFile)
{
    Run({
        {"two texts, no separator",
         "<PRINT msg=\"ab\"/><VAR var=\"t\" val=\"cd\"/><PRINT msg=\"$t\"/><PRINT msg=\"\"/>", {}},
        {"no msg", "<PRINT/>", {}, QV::QV_INT_E_MISSING_PARAM},
    });
    EXPECT_EQ(dir.Read("interpreter.txt"), "abcd");

    // A later run appends. The credential's password does reach PRINT (a whole "$" value is
    // substituted), raw and URL-encoded, and the file holds the mask in its place.
    Run({{"password hidden",
          "<GETTOKEN name=\"basic\"/><PRINT msg=\"$_PASSWORD\"/><PRINT msg=\"|\"/>"
          "<VAR var=\"e\" val=\"\"/><URLENC res=\"e\" var=\"$_PASSWORD\"/><PRINT msg=\"$e\"/>"
          "<PRINT msg=\"|\"/>",
          {{"e", "wonder%20land%261"}}}});
    std::string const text = dir.Read("interpreter.txt");
    // "abcd" is left from the first Run. The two masks replace the raw and the encoded password,
    // while the variable e keeps the real text, so the hiding happens on output only.
    EXPECT_EQ(text, "abcd[PASSWORD]|[PASSWORD]|");
}

TEST(CapsPrintCommandsUnwritable, PrintToAFolderThatCannotBeWrittenGoesOn)
{
    RunScriptCases(
        {{"the message is lost, the script goes on", "<PRINT msg=\"x\"/><VAR var=\"after\" val=\"1\"/>",
          {{"after", "1"}}}},
        [](QV::VUdOdaInterpreter& interpreter, QVTest::FakeScriptHost&) {
            // The result is not checked here; the case shows only that a message that cannot be
            // written does not end the script.
            interpreter.Initialize(QV::QvString("/nonexistent-tamsel-folder/"));
        });
}

}  // namespace

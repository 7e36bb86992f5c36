// The capabilities file "caps.xml", read from a temporary data folder.

#include "interpreter/caps.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace QV {
namespace {

std::string S(const QvString& s) { return std::string(s.View()); }

class CapsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.Ok());
        caps.SetDataPath((dir.Path() + "/").c_str());
    }

    QVTest::TempDir dir;
    Caps caps;
};

TEST_F(CapsTest, ReadsEveryCapabilityTagAndTheLaterEntryWins)
{
    ASSERT_TRUE(dir.Write("caps.xml",
                          "<?xml version=\"1.0\"?>\n<!-- installed -->\n<caps>\n"
                          "  <capability name=\"Captcha\" ver=\"2\"/>\n"
                          "  <group><capability name=\"WISPr\" ver=\"1.0\"></capability></group>\n"
                          "  <capability name=\"Captcha\" ver=\"3\"/>\n"
                          "  <capability ver=\"9\"/>\n"
                          "  <capability name=\"Amp\" ver=\"a&amp;b\"/>\n"
                          "</caps>\n"));
    EXPECT_EQ(caps.Load(), QV_OK);
    struct Case {
        const char* name;
        const char* version;
    } const cases[] = {
        {"Captcha", "3"},  // the later entry replaces the earlier one
        {"WISPr", "1.0"},
        {"Amp", "a&b"},
        {"captcha", ""},  // case matters
        {"Missing", ""},
        {"", "9"},  // a tag without a name counts as the empty name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(caps.Get(c.name)), c.version) << c.name;
    }
}

TEST_F(CapsTest, MissingOrBrokenFiles)
{
    // No file: traced failure, empty map.
    EXPECT_EQ(caps.Load(), QV_E_FAIL);
    EXPECT_EQ(caps.Count(), 0u);

    // Entries before an unreadable part stay.
    ASSERT_TRUE(dir.Write("caps.xml", "<caps><capability name=\"A\" ver=\"1\"/><<<garbage"));
    caps.Load();
    EXPECT_EQ(S(caps.Get("A")), "1");

    // A second load first discards everything, also when it fails.
    ASSERT_TRUE(dir.Write("other.xml", "<caps/>"));
    caps.SetFilename("gone.xml");
    EXPECT_EQ(caps.Load(), QV_E_FAIL);
    EXPECT_EQ(S(caps.Get("A")), "");
}

}  // namespace
}  // namespace QV

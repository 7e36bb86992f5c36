/*
 * Checks key-value files kept as XML and the configuration that uses the same format. The tests
 * work in fresh temporary directories: they write a file or save one, then compare its exact bytes
 * or the values read from it. Where values must survive a save, a second map reads the file, so
 * nothing passes merely because it is still in memory. The configuration tests go through Init,
 * getters and setters, and Uninit, and read the file back where stored changes matter.
 */
#include "core/file_map.h"

#include <gtest/gtest.h>

#include <string>

#include "core/configuration_imp.h"
#include "core/eng_data.h"
#include "core/vudoda_env_on_disk.h"
#include "engine/core/core_test_files.h"

namespace {

using CoreTest::TempDir;
using QV::FileMap;
using QV::QvString;

// Saved files are expected to open with this text, so the exact comparisons also cover the
// encoding and the line break after the root tag. ValuesFromTheFile builds its input from it too.
constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n";

// Two keys are set but only one is written. After a reload, a key set to the empty string can't be
// told from a key that was never set.
TEST(FileMapTest, SavesExactBytesAndSkipsEmptyValues) {
    TempDir dir;
    FileMap map;
    ASSERT_EQ(map.Init(QvString(dir.File("m.xml").c_str()), false), 0u);
    EXPECT_EQ(CoreTest::ReadFile(dir.File("m.xml")), "");  // a missing file is created empty
    map.SetAt(QvString("a"), QvString("1"));
    map.SetAt(QvString("b"), QvString(""));
    ASSERT_EQ(map.Save(), 0u);
    EXPECT_EQ(CoreTest::ReadFile(dir.File("m.xml")), std::string(kHeader) + "<a ><![CDATA[1]]></a>\n</root>");

    FileMap back;
    ASSERT_EQ(back.Init(QvString(dir.File("m.xml").c_str()), false), 0u);
    EXPECT_EQ(back.Size(), 1u);
    EXPECT_EQ(back[QvString("a")], "1");
}

// Each row loads one file and checks the result, every listed value and the total size. The size
// catches keys the row doesn't list: in the first row y is an empty element and makes no key,
// while g, which only wraps z, becomes a key with an empty value, so three keys are expected.
TEST(FileMapTest, ReadingRules) {
    struct Case {
        char const* what;
        // Holds a length as well as the bytes, because the random bytes row contains a zero. That
        // row passes 7 explicitly; without it the text would end at the zero.
        std::string file;
        QVRESULT result;
        std::string keys;  // "k=v;" for each key, in no particular order checked one by one
    } const cases[] = {
        {"nested and empty elements", "<?xml version=\"1.0\"?><root><x>1</x><y/><g><z>2</z></g></root>", 0, "x=1;g=;z=2;"},
        {"empty file", "", 0, ""},
        // Damaged files: set aside, started empty.
        {"no declaration", "<root><x>1</x></root>", FileMap::kDamaged, ""},
        {"other root", "<?xml version=\"1.0\"?><config><x>1</x></config>", FileMap::kDamaged, ""},
        {"unreadable token", "<?xml version=\"1.0\"?><root><x>1</x>junk<y>2</y></root>", FileMap::kDamaged, ""},
        {"cut before </root>", "<?xml version=\"1.0\"?><root><x>1</x><y>2</y>", FileMap::kDamaged, ""},
        {"random bytes", std::string("\x9c\x01\xff<\x00zz", 7), FileMap::kDamaged, ""},
        // A key named like the file's root: its end tag closes the key, not the file.
        {"a key named root", "<?xml version=\"1.0\"?><root><a>1</a><root>2</root><b>3</b></root>", 0, "a=1;root=2;b=3;"},
        {"a key named root, last", "<?xml version=\"1.0\"?><root><a>1</a><root>2</root></root>", 0, "a=1;root=2;"},
        {"a key named root, cut after it", "<?xml version=\"1.0\"?><root><root>2</root>", FileMap::kDamaged, ""},
        {"attributes and cdata", "<?xml version=\"1.0\"?><root><k  a = '1' ><![CDATA[v<&>]]></k></root>", 0, "k=v<&>;"},
    };
    for (auto const& c : cases) {
        TempDir dir;
        CoreTest::WriteFile(dir.File("m.xml"), c.file);
        FileMap map;
        EXPECT_EQ(map.Init(QvString(dir.File("m.xml").c_str()), false), c.result) << c.what;
        std::string seen;
        int count = 0;
        // Takes one entry per pass. In "x=1;g=;z=2;" the first pass has eq at 1 and end at 3,
        // which gives x and 1, and the next starts at 4. For g, end is eq + 1, so the value has
        // length 0. A key here can't contain an equals sign and a value can't contain a semicolon.
        for (size_t at = 0; at < c.keys.size();) {
            size_t const eq = c.keys.find('=', at), end = c.keys.find(';', at);
            std::string const key = c.keys.substr(at, eq - at), value = c.keys.substr(eq + 1, end - eq - 1);
            EXPECT_EQ(map[QvString(key.c_str())], value.c_str()) << c.what << " " << key;
            ++count;
            at = end + 1;
        }
        EXPECT_EQ(map.Size(), static_cast<uint32_t>(count)) << c.what;
        // Init returns kDamaged for these rows, yet the map is usable and has size 0.
        if (c.result == FileMap::kDamaged) {
            // The damaged text is kept aside and an empty file stands in its place.
            EXPECT_EQ(CoreTest::ReadFile(dir.File("m.xml.damaged")), c.file) << c.what;
            EXPECT_EQ(CoreTest::ReadFile(dir.File("m.xml")), "") << c.what;
        }
    }
}

// An attribute keeps its name and value but not its spelling: double quotes come back as single
// quotes with spaces around the equals sign. The "attributes and cdata" row of ReadingRules loads
// this saved form.
TEST(FileMapTest, AttributesAreWrittenBack) {
    TempDir dir;
    CoreTest::WriteFile(dir.File("m.xml"), "<?xml version=\"1.0\"?><root><k a=\"1\"><![CDATA[v]]></k></root>");
    FileMap map;
    ASSERT_EQ(map.Init(QvString(dir.File("m.xml").c_str()), false), 0u);
    ASSERT_EQ(map.Save(), 0u);
    EXPECT_EQ(CoreTest::ReadFile(dir.File("m.xml")), std::string(kHeader) + "<k  a = '1' ><![CDATA[v]]></k>\n</root>");
}

// The values containing "]]>" matter most without base64, because that sequence ends a CDATA
// section and would cut the value short if written as it is. The padded value shows that reading
// doesn't trim spaces.
TEST(FileMapTest, ValuesSurviveASaveAndARead) {
    for (bool base64 : {false, true}) {
        TempDir dir;
        QvString const path(dir.File("m.xml").c_str());
        FileMap map;
        map.Init(path, base64);
        char const* const values[] = {"plain", "has ]]> inside", "]]>", "a]]>b]]>c", "<tag attr='x'>&amp;</tag>", "  padded  "};
        for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
            map.SetAt(QvString(("k" + std::to_string(i)).c_str()), QvString(values[i]));
        }
        ASSERT_EQ(map.Save(), 0u);
        FileMap back;
        // The saved text has no mark that says whether values are encoded, so the reader must be
        // given the same flag as the writer.
        ASSERT_EQ(back.Init(path, base64), 0u);
        for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
            EXPECT_EQ(back[QvString(("k" + std::to_string(i)).c_str())], values[i]) << base64 << " " << values[i];
        }
    }
}

// Only the value is encoded; the key stays readable as the tag name. The URL has 12 bytes, which
// make exactly 16 base64 characters without padding. Both classes are given a folder and choose
// the file name themselves.
TEST(FileMapTest, Base64ValuesAreEncodedInTheFile) {
    TempDir dir;
    QV::VUdodaEnvOnDisk env;
    ASSERT_EQ(env.Init(QvString(dir.Dir().c_str())), 0u);
    env.SetAt(QvString("_LOGOUTURL"), QvString("http://h/out"));
    ASSERT_EQ(env.Save(), 0u);
    EXPECT_EQ(CoreTest::ReadFile(dir.File("env.xml")),
              std::string(kHeader) + "<_LOGOUTURL ><![CDATA[aHR0cDovL2gvb3V0]]></_LOGOUTURL>\n</root>");
    QV::EngData engData;
    // Init alone must create the file: no value is set and Save isn't called.
    ASSERT_EQ(engData.Init(QvString(dir.Dir().c_str())), 0u);
    EXPECT_TRUE(CoreTest::Exists(dir.File("engdata.xml")));
}

// A key is written as a tag name, so a bad one could make the whole file unreadable; the one with
// a root end tag inside would close the root early. Save still returns 0, and two of the seven
// keys come back.
TEST(FileMapTest, KeysThatAreNotXmlNamesAreSkipped) {
    TempDir dir;
    QvString const path(dir.File("env.xml").c_str());
    FileMap map;
    map.Init(path, true);
    for (char const* key : {"ok_Name", "1abc", "a b", "a>b", "x</root><evil", "", "_LOGINURLINT"}) {
        map.SetAt(QvString(key), QvString("v"));
    }
    ASSERT_EQ(map.Save(), 0u);
    FileMap back;
    ASSERT_EQ(back.Init(path, true), 0u);
    EXPECT_EQ(back.Size(), 2u);
    EXPECT_EQ(back[QvString("ok_Name")], "v");
    EXPECT_EQ(back[QvString("_LOGINURLINT")], "v");
}

// A missing folder stops the write even for root, whom file permissions would not stop.
TEST(FileMapTest, SaveReportsAFileThatCannotBeWritten) {
    TempDir dir;
    FileMap map;
    map.Init(QvString((dir.Dir() + "missing-folder/m.xml").c_str()), false);
    map.SetAt(QvString("a"), QvString("1"));
    EXPECT_EQ(map.Save(), QV::QV_E_FAIL);
}

// There are two sets of defaults, one before Init and one for an empty file. Four of the nine
// getters differ: EnabeNUR and ShouldSendLoginUrl turn true, FullCertCheck and RadiusLinkage turn
// false.
TEST(ConfigurationImpTest, DefaultsBeforeAndAfterInit) {
    TempDir dir;
    Tamsel::ConfigurationImp config;
    struct Getter {
        // Only labels a failed check; the getter is called through the member pointer.
        char const* key;
        bool (Tamsel::ConfigurationImp::*get)() const;
        bool beforeInit;
        bool emptyFile;
    } const getters[] = {
        {"TraceEnabled", &Tamsel::ConfigurationImp::GetTracing, false, false},
        {"ForceFlush", &Tamsel::ConfigurationImp::GetForceFlush, false, false},
        {"FreeNetworksEnabled", &Tamsel::ConfigurationImp::GetFreeNetworksEnabled, false, false},
        {"EnabeNUR", &Tamsel::ConfigurationImp::IsNetworkUsageReportingOn, false, true},
        {"FlushNUR", &Tamsel::ConfigurationImp::FlushNetworkUsageReports, false, false},
        {"ShouldSendLoginUrl", &Tamsel::ConfigurationImp::ShouldSendLoginUrlFromNUR, false, true},
        {"FullCertCheck", &Tamsel::ConfigurationImp::IsFullCertCheckEnabled, true, false},
        {"RadiusLinkage", &Tamsel::ConfigurationImp::IsRadiusLinkageEnabled, true, false},
        {"CellularDataUsageEnable", &Tamsel::ConfigurationImp::GetEnableCellularDataUsage, false, false},
    };
    for (auto const& g : getters) {
        EXPECT_EQ((config.*g.get)(), g.beforeInit) << g.key;
    }
    EXPECT_EQ(config.GetTraceFileSizeLimit(), 0);
    // A setter is refused until Init has run. The same call returns true in ValuesFromTheFile.
    EXPECT_FALSE(config.SetTracing(true));
    EXPECT_EQ(config.GetUrl(0), "");

    ASSERT_EQ(config.Init(dir.File("config.xml").c_str(), nullptr), 0u);
    for (auto const& g : getters) {
        EXPECT_EQ((config.*g.get)(), g.emptyFile) << g.key;
    }
    EXPECT_EQ(config.GetTraceFileSizeLimit(), 1024000);
    EXPECT_EQ(config.GetScriptTimeout(), 0);
    ASSERT_EQ(config.Uninit(), 0u);
}

TEST(ConfigurationImpTest, ValuesFromTheFile) {
    TempDir dir;
    CoreTest::WriteFile(dir.File("config.xml"), std::string(kHeader) +
                                                    "<TraceEnabled ><![CDATA[TRUE]]></TraceEnabled>\n"
                                                    "<FreeNetworksEnabled ><![CDATA[true]]></FreeNetworksEnabled>\n"
                                                    "<EnabeNUR ><![CDATA[false]]></EnabeNUR>\n"
                                                    "<TraceFileSizeLimit ><![CDATA[2048]]></TraceFileSizeLimit>\n"
                                                    "<ScriptTimeout ><![CDATA[45s]]></ScriptTimeout>\n"
                                                    "<DefaultUserName ><![CDATA[alice]]></DefaultUserName>\n"
                                                    "<PhHomeRegInstallUrl ><![CDATA[http://cfg/reg]]></PhHomeRegInstallUrl>\n"
                                                    "<PhHomeLoginSuccessUrl ><![CDATA[http://cfg/ok]]></PhHomeLoginSuccessUrl>\n"
                                                    "</root>");
    // Answers one server key and leaves value alone for others, so GetUrl(1) falls back to the
    // file. tracing starts at -1 to tell "not called" from a call with false, which stores 0.
    class Sink final : public Tamsel::ConfigurationEvents {
    public:
        void OnTracingEnabledChanged(bool enabled) override { tracing = enabled ? 1 : 0; }
        void OnGetServerSetting(QvString const& key, QvString& value) override {
            if (key == "/client/phone-home-reg/url/") value = "http://server/reg";
        }
        int tracing = -1;
    } sink;
    // Declared after sink, so it is destroyed first and the pointer it was given stays valid for
    // its whole life.
    Tamsel::ConfigurationImp config;
    ASSERT_EQ(config.Init(dir.File("config.xml").c_str(), &sink), 0u);
    EXPECT_FALSE(config.GetTracing());  // only "true" is true
    EXPECT_TRUE(config.GetFreeNetworksEnabled());
    EXPECT_FALSE(config.IsNetworkUsageReportingOn());
    EXPECT_EQ(config.GetTraceFileSizeLimit(), 2048);
    // The file says 45s: the leading digits count and the rest is ignored.
    EXPECT_EQ(config.GetScriptTimeout(), 45);
    // Filled beforehand to prove that both are overwritten. The file has no password, so "y" must
    // become empty.
    QvString user("x"), password("y");
    config.GetUserNamePassword(user, password);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "");
    EXPECT_EQ(config.GetUrl(0), "http://server/reg");  // the server setting wins
    EXPECT_EQ(config.GetUrl(1), "http://cfg/ok");
    EXPECT_EQ(config.GetUrl(2), "");
    EXPECT_EQ(config.GetUrl(3), "");

    EXPECT_TRUE(config.SetTracing(true));
    EXPECT_EQ(sink.tracing, 1);
    EXPECT_TRUE(config.SetFlushNetworkUsageReports(true));
    ASSERT_EQ(config.Uninit(), 0u);
    // Read after Uninit, when the changes must be on disk. EnabeNUR was never set here, so finding
    // it shows that untouched keys are kept.
    std::string const saved = CoreTest::ReadFile(dir.File("config.xml"));
    EXPECT_NE(saved.find("<TraceEnabled ><![CDATA[true]]></TraceEnabled>\n"), std::string::npos);
    EXPECT_NE(saved.find("<FlushNUR ><![CDATA[true]]></FlushNUR>\n"), std::string::npos);
    EXPECT_NE(saved.find("<EnabeNUR ><![CDATA[false]]></EnabeNUR>\n"), std::string::npos);
}

// kDamaged from Init doesn't mean the start failed: the object is initialized, accepts a new
// property and saves it on Uninit.
TEST(ConfigurationImpTest, DamagedFileIsKeptAsideAndTheConfigurationStartsEmpty) {
    TempDir dir;
    std::string const original = "<?xml version=\"1.0\"?><root><x>1</x>junk</root>";
    CoreTest::WriteFile(dir.File("config.xml"), original);
    Tamsel::ConfigurationImp config;
    EXPECT_EQ(config.Init(dir.File("config.xml").c_str(), nullptr), FileMap::kDamaged);
    EXPECT_TRUE(config.IsInitialized());
    config.EnableProperty("Extra", true);
    EXPECT_EQ(config.Uninit(), 0u);
    // The damaged text survives beside the new file; the save never replaced it.
    EXPECT_EQ(CoreTest::ReadFile(dir.File("config.xml.damaged")), original);
    EXPECT_NE(CoreTest::ReadFile(dir.File("config.xml")).find("Extra"), std::string::npos);
}

}  // namespace

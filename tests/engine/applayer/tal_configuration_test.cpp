// The connection manager's settings: the precedence of server setting, settings file and
// built-in default, the values before the file is loaded, and feature switches set early.

#include "applayer/tal_configuration.h"

#include <gtest/gtest.h>

#include "tal_test_rig.h"

namespace {

using TamselAppLayer::TalConfiguration;

// The entries are pasted in as they are, so they must already be whole elements, as Key() builds
// them. An empty string still gives a well-formed file with an empty root.
std::string FileWith(std::string const& entries) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n" + entries + "</root>\n";
}
// CDATA lets a value hold characters such as & or < without escaping; a value containing "]]>"
// would end the section early.
std::string Key(std::string const& name, std::string const& value) {
    return "<" + name + "><![CDATA[" + value + "]]></" + name + ">\n";
}

// Members are destroyed in reverse order, so the configuration goes before the core it points to
// and the directory its file lives in. The constructor only prepares the file and the core; a test
// calls Load() itself, which lets it look at the state before loading.
struct ConfigRig {
    explicit ConfigRig(std::string const& fileText = "") {
        if (!fileText.empty()) dir.Write("talconfig.xml", fileText);
        core.engineUp = true;
        config.SetCore(&core);
    }
    bool Load() { return config.Initialize(dir.File("talconfig.xml").c_str()) == 0u; }
    QVTest::TempDir dir;
    TalTest::FakeQvCore core;
    TalConfiguration config;
};

TEST(TalConfigurationTest, BeforeInitializeOnlyDefaultsAnswer) {
    ConfigRig rig(FileWith(Key("CSUpdate", "true") + Key("TalConnectTimeout", "5")));
    rig.core.SetServerSetting("/signal/threshold/minimum/percent/", "45");
    auto& c = rig.config;
    // The caller's default of true is not used before the load: a feature reads as off until then.
    EXPECT_FALSE(c.IsFeatureEnabled("CSUpdate", true));
    EXPECT_FALSE(c.IsBmsEnabled());
    // The file already says 5, so 60 shows that nothing has been read from it yet.
    EXPECT_EQ(c.GetTalConnectTimeout(), 60);
    EXPECT_EQ(c.GetUERBatchSize(), 10);
    EXPECT_EQ(c.GetUERRecordLimit(), 1000);
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkTamsel, ""), 0);
    EXPECT_EQ(c.GetBrand(), "");
    EXPECT_EQ(c.GetBmsUrl(), TalConfiguration::kDefaultBmsUrl);
    EXPECT_EQ(c.GetNetworksExclusionListUrl(), TalConfiguration::kDefaultExclusionListUrl);
    EXPECT_EQ(c.GetSignalStrengthThreshold(), 45);  // server setting asked all the same
    EXPECT_EQ(c.GetInflightPreBmsTimeout(), 15);
    ASSERT_TRUE(rig.Load());
    EXPECT_TRUE(c.IsCSUpdateEnabled());
    EXPECT_EQ(c.GetTalConnectTimeout(), 5);
    // The file has no Brand key, so this is the built-in value, which is available only after the
    // load.
    EXPECT_EQ(c.GetBrand(), "Tamsel");
}

TEST(TalConfigurationTest, SwitchesCombineServerAndFile) {
    // Each case: server value ("" = none), file entries, and the combined answers.
    struct Case {
        char const* name;
        std::string server;
        std::string file;
        bool (TalConfiguration::*getter)() const;
        bool expected;
    };
    // The two switches read the server differently. For free networks DISABLE is final, while
    // "yes" leaves the choice to the file. For auto connect "Enable" only permits, so the file key
    // must also be true, and "on" forbids even with that key set.
    Case const cases[] = {
        {"server DISABLE beats file true", "DISABLE", Key("FreeNetworksSupport", "true"),
         &TalConfiguration::AreFreeNetworksEnabled, false},
        {"server yes lets file decide", "yes", Key("FreeNetworksSupport", "false"),
         &TalConfiguration::AreFreeNetworksEnabled, false},
        {"free networks default on", "", "", &TalConfiguration::AreFreeNetworksEnabled, true},
        {"server Enable without key stays off", "Enable", "", &TalConfiguration::IsAutoConnectEnabled, false},
        {"server Enable with key true", "Enable", Key("AutoConnect", "true"), &TalConfiguration::IsAutoConnectEnabled,
         true},
        {"server other text forbids", "on", Key("AutoConnect", "true"), &TalConfiguration::IsAutoConnectEnabled,
         false},
        {"file key alone", "", Key("AutoConnect", "true"), &TalConfiguration::IsAutoConnectEnabled, true},
        {"capital TRUE is false", "", Key("AutoConnect", "TRUE"), &TalConfiguration::IsAutoConnectEnabled, false},
    };
    for (Case const& c : cases) {
        // A fresh rig for each case keeps one case's server setting and file out of the next.
        ConfigRig rig(FileWith(c.file));
        // The getter under test also picks the server path, so a row for a third switch would need
        // its own path here.
        bool const free = c.getter == &TalConfiguration::AreFreeNetworksEnabled;
        if (!c.server.empty()) rig.core.SetServerSetting(free ? "/client/free-login/" : "/client/free-login/auto/", c.server);
        ASSERT_TRUE(rig.Load()) << c.name;
        EXPECT_EQ((rig.config.*c.getter)(), c.expected) << c.name;
    }
}

TEST(TalConfigurationTest, UsageEventSwitchLetsTheFileKeyDecideForEveryKind) {
    for (bool withKey : {true, false}) {
        ConfigRig rig(FileWith(withKey ? Key("UEREnabled", "true") : ""));
        // The server's "disable" is not final: with the key true, login events stay on, and
        // without it they go off. Check events have no server setting here and are on both times.
        rig.core.SetServerSetting("/event-reporting/net-status/login/", "disable");
        ASSERT_TRUE(rig.Load());
        EXPECT_EQ(rig.config.IsUerEnabled(TalConfiguration::UERLogin), withKey) << withKey;
        EXPECT_TRUE(rig.config.IsUerEnabled(TalConfiguration::UERCheck)) << withKey;
    }
}

TEST(TalConfigurationTest, EndpointsPreferServerThenFileThenDefault) {
    ConfigRig rig(FileWith(Key("BmsUrl", "https://file/bms") + Key("AccountServicesUrl", "https://file/acct") +
                           Key("UserEventReportingFunctionControl", "/custom/url/")));
    rig.core.SetServerSetting("/BMS/URL2", "https://server/bms");
    rig.core.SetServerSetting("/custom/url/", "https://server/events");
    rig.core.SetServerSetting("/event-reporting/net-status/url2/", "https://ignored/");
    ASSERT_TRUE(rig.Load());
    EXPECT_EQ(rig.config.GetBmsUrl(), "https://server/bms");
    EXPECT_EQ(rig.config.GetTamselServiceStatusUrl(), "https://file/acct");
    EXPECT_EQ(rig.config.GetBmsV3Url(), TalConfiguration::kDefaultBmsV3Url);
    EXPECT_EQ(rig.config.GetUserEventReportingUrl(), "https://server/events");
}

TEST(TalConfigurationTest, WeightsAndIntegers) {
    // The weight key is changed only for the free type. The empty wait time counts as missing, so
    // the caller's 500 is returned below.
    ConfigRig rig(FileWith(Key("TalNetworkFreeWeight", "2") + Key("QosWorkOrderStartWaitTime", "") +
                           Key("UERRecordLimit", "300")));
    ASSERT_TRUE(rig.Load());
    auto& c = rig.config;
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkTamsel, ""), 8);
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkTamselProbe, ""), 4);
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkFree, ""), 2);
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkUnknown, ""), 16);
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkNone, ""), 0);
    // The "inflight" argument raises the weight from 8 to 16, and the match is case-sensitive.
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkTamsel, "inflight"), 16);
    EXPECT_EQ(c.GetNetworkTypeWeight(TalNetworkTamsel, "Inflight"), 8);
    EXPECT_EQ(c.GetSettingInt("QosWorkOrderStartWaitTime", 500), 500);
    EXPECT_EQ(c.GetUERRecordLimit(), 300);
    // Set after the load and still effective: the limit goes from the file's 300 to 77, so the
    // server is asked at the time of the call.
    rig.core.SetServerSetting("/event-reporting/net-status/maxrollovercount/", "77");
    EXPECT_EQ(c.GetUERRecordLimit(), 77);
}

TEST(TalConfigurationTest, EarlySwitchesAreKeptAppliedAndSaved) {
    ConfigRig rig(FileWith(Key("BmsSupport", "true") + Key("Brand", "x")));
    EXPECT_TRUE(rig.config.EnableBms(false));
    EXPECT_FALSE(rig.config.IsBmsEnabled());  // not loaded yet
    ASSERT_TRUE(rig.Load());
    EXPECT_FALSE(rig.config.IsBmsEnabled());
    // This second reader has no core, so its answers can come only from the saved file or the
    // defaults.
    TalConfiguration reread;
    ASSERT_EQ(reread.Initialize(rig.dir.File("talconfig.xml").c_str()), 0u);
    // With true as the default, false can come only from the saved key, which replaced the file's
    // "true".
    EXPECT_FALSE(reread.IsFeatureEnabled("BmsSupport", true));
    // The text "x" reads as 0, whereas a lost key would have given the default 9.
    EXPECT_EQ(reread.GetSettingInt("Brand", 9), 0);  // other keys kept
}

TEST(TalConfigurationTest, UnreadableFileLeavesItUninitialised) {
    ConfigRig rig;
    // The parent directories do not exist, so the file can be neither opened nor created there.
    EXPECT_TRUE(QV::Failed(rig.config.Initialize((rig.dir.Path() + "/no/such/dir/talconfig.xml").c_str())));
    EXPECT_FALSE(rig.config.IsInitialized());
    EXPECT_EQ(rig.config.GetTalConnectTimeout(), 60);
}

}  // namespace

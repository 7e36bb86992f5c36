// test-label: threads
// The object facade over the exported functions: its texts, the bounded credential copy, and a
// start and stop of the process-wide engine through it over the simulated Wi-Fi world.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "applayer/tal_exports.h"
#include "applayer/tal_facade.h"
#include "engine/applayer/global_engine_guard.h"
#include "engine/applayer/tal_test_rig.h"
#include "support/forced_failure.h"

using TamselAppLayer::TamselApplicationLayer;

namespace {

TEST(TalFacade, Texts) {
    EXPECT_EQ(TamselApplicationLayer::LastLoginErrorText(100), "Radius Reject (100)");
    EXPECT_EQ(TamselApplicationLayer::LastLoginErrorText(150), "Success (150)");
    EXPECT_EQ(TamselApplicationLayer::LastLoginErrorText(-7), "Unknown Error (-7)");
    EXPECT_STREQ(TamselApplicationLayer::NetworkStatusText(TalTamselOnline), "You are connected to a Tamsel Hotspot");
    EXPECT_STREQ(TamselApplicationLayer::NetworkStatusText(TalTamselOffline), "You are offline");
    EXPECT_STREQ(TamselApplicationLayer::NetworkStatusText(42), "Network status is unknown");
}

TEST(TalFacade, CredentialCopiesAreBoundedInBytes) {
    char user[256], password[256];
    std::memset(user, 'u', sizeof user);
    std::memset(password, 'p', sizeof password);
    EXPECT_TRUE(TamselApplicationLayer::CopyCredentials(std::string(254, 'a'), "pw", user, password));
    EXPECT_EQ(std::strlen(user), 254u);
    EXPECT_STREQ(password, "pw");
    // 128 two-byte characters are 256 bytes: refused, nothing written.
    std::string wide;
    for (int i = 0; i < 128; ++i) wide += "\xC3\xA9";
    std::memset(user, 'u', sizeof user);
    EXPECT_FALSE(TamselApplicationLayer::CopyCredentials(wide, "pw", user, password));
    EXPECT_EQ(user[0], 'u');
    EXPECT_FALSE(TamselApplicationLayer::CopyCredentials("", "pw", user, password));
    EXPECT_FALSE(TamselApplicationLayer::CopyCredentials("a", "", user, password));
}

class Delegate final : public TamselAppLayer::TamselApplicationLayerDelegate {
public:
    void GetCredentials(TamselApplicationLayer&, std::string& user, std::string& password, bool) override {
        user = "alice";
        password = "s3cret";
    }
    void NetworkChanged(TamselApplicationLayer&, TalNetworkStatus, TalNetworkType, bool) override { ++reports; }
    std::atomic<int> reports{0};
};

TEST(TalFacade, StartsAndStopsTheEngine) {
    QVTest::ManualClock clock{0};
    QVTest::ScopedClock scoped{clock};
    QVTest::TempDir dir;
    TalTest::SimEnvironment env{"radio on\n"};
    Delegate delegate;
    TalTest::GlobalEngineGuard engine{env};  // stops what this test started, whatever fails
    ASSERT_TRUE(engine.Installed());
    ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                                           "<CSUpdate>false</CSUpdate>\n</root>\n"));
    TamselApplicationLayer& facade = TamselApplicationLayer::Shared();
    EXPECT_EQ(&facade, &TamselApplicationLayer::Shared());
    facade.SetDelegate(&delegate);
    EXPECT_EQ(facade.StartInit({{"DataPath", dir.Path()}, {"ClientSwVersion", "1.0.0001"}, {"DeviceName", "linux"},
                                {"AppName", "Tamsel Skylet"}, {"Language", "en"}, {"Locale", "en-US"}}),
              TalErrorSuccess);
    EXPECT_TRUE(facade.IsFeatureEnabled(TalFeatureFreeNetworks));
    EXPECT_EQ(facade.ConfigVersion(), "42");
    EXPECT_EQ(facade.Brand(), "Tamsel");
    EXPECT_EQ(facade.LastLoginError(), "Unknown Error (0)");
    ASSERT_FALSE(QVTest::ForcedFailure()) << QVTest::kForcedFailureText;
    // Read once the start's first check has reported (before, it is unknown or not by chance):
    // a radio on and no network in range is offline. The report needs nothing but the engine's
    // threads to run (its clock stands still), which a loaded machine may hold back for seconds.
    ASSERT_TRUE(TalTest::WaitUntil([&] { return delegate.reports.load() > 0; }, 30000))
        << "the first check reported nothing";
    std::string status;
    EXPECT_EQ(facade.GetNetworkStatusString(status), TalErrorSuccess);
    EXPECT_EQ(status, "You are offline");
    EXPECT_FALSE(facade.IsAssociatedToTamselHotspot());
    EXPECT_EQ(facade.Uninitialize(), TalErrorSuccess);
    EXPECT_EQ(facade.Brand(), "");  // not initialised: nothing to read
}

}  // namespace

// test-label: threads
// The exported Tal functions over the process-wide connection manager, with its environment
// swapped for the simulated Wi-Fi world and a fake engine core.

#include "applayer/tal_api.h"

#include <gtest/gtest.h>

#include "applayer/tal_engine.h"
#include "applayer/tal_exports.h"
#include "global_engine_guard.h"
#include "support/forced_failure.h"
#include "tal_test_rig.h"

namespace {

using TalTest::Recorder;

class TalExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Installed());
        path = dir.Path() + "/";
        init = TalInit{path.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
        // No automatic update: it would ask the built-in operator servers.
        ASSERT_TRUE(dir.Write("talconfig.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n"
                                               "<CSUpdate>false</CSUpdate>\n</root>\n"));
    }
    TalErrors Start() {
        return TalInitialize(&init, &Recorder::OnNetworkChange, nullptr, nullptr, &Recorder::OnCredentials, nullptr,
                             nullptr, nullptr, &Recorder::OnCompleted, nullptr, nullptr, &recorder);
    }

    QVTest::ManualClock clock{0};
    QVTest::ScopedClock scoped{clock};
    QVTest::TempDir dir;
    std::string path;
    TalInit init{};
    Recorder recorder;
    TalTest::SimEnvironment env{"radio on\n"};
    // Stops the engine before the world it runs over goes (the adapter made over it goes with it).
    TalTest::GlobalEngineGuard engine{env};
};

TEST_F(TalExportsTest, LifecycleThroughTheExports) {
    TalNetworkStatus status = TalOffline;
    EXPECT_EQ(TalGetNetworkStatus(&status), TalErrorNotInitialized);
    EXPECT_EQ(TalEnableFeature(TalFeatureServerMessages, false), TalErrorSuccess);  // kept until the file loads
    EXPECT_EQ(TalInitialize(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              TalErrorBadArgument);
    ASSERT_EQ(Start(), TalErrorSuccess);
    ASSERT_FALSE(QVTest::ForcedFailure()) << QVTest::kForcedFailureText;
    EXPECT_EQ(Start(), TalErrorSuccess);
    EXPECT_EQ(env.core.initCount, 1);
    EXPECT_EQ(TalGetNetworkStatus(nullptr), TalErrorBadArgument);
    // The status is read once the start's first check has reported it: before that report it
    // may be unknown still or not, as the check thread runs. A radio on and no network in range
    // is offline, heard of and read alike. The report needs nothing but the engine's threads to
    // run (its clock stands still), which a loaded machine may hold back for seconds.
    ASSERT_TRUE(recorder.WaitForCount(1, 30000)) << "the first check reported nothing";
    EXPECT_TRUE(Recorder::Matches(recorder.Entries().front(), "net 3")) << recorder.Dump();
    EXPECT_EQ(TalGetNetworkStatus(&status), TalErrorSuccess);
    EXPECT_EQ(status, TalOffline);
    bool on = true;
    EXPECT_EQ(TalIsFeatureEnabled(TalFeatureServerMessages, &on), TalErrorSuccess);
    EXPECT_FALSE(on);
    EXPECT_EQ(TalLogin(99, &Recorder::OnCompleted, &recorder), TalErrorBmsCookie);
    EXPECT_EQ(TalCaptchaResponse(1, TalCaptchaNone, "a", nullptr, nullptr), TalErrorBadArgument);
    EXPECT_EQ(TalCancelConnect(), TalErrorGeneral);
    EXPECT_EQ(TalUninitialize(), TalErrorSuccess);
    EXPECT_EQ(env.core.uninitCount, 1);
    EXPECT_EQ(TalGetNetworkStatus(&status), TalErrorNotInitialized);
}

TEST_F(TalExportsTest, ServerSettingAsksForABiggerBuffer) {
    env.core.SetServerSetting("/client/free-login/", "disable");
    ASSERT_EQ(Start(), TalErrorSuccess);
    char small[4] = {};
    int length = sizeof(small);
    EXPECT_EQ(TalGetServerSetting("/client/free-login/", small, &length), TalErrorBufferTooSmall);
    EXPECT_EQ(length, 8);
    char big[8] = {};
    EXPECT_EQ(TalGetServerSetting("/client/free-login/", big, &length), TalErrorSuccess);
    EXPECT_STREQ(big, "disable");
}

TEST_F(TalExportsTest, QosParametersAlwaysAnswerOneAndPresetTen) {
    int first = 0;
    int second = 0;
    int* a = &first;
    int* b = &second;
    EXPECT_EQ(TalQosParameters("ssid", nullptr, &a, &b), 1);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(second, 10);
    EXPECT_EQ(TalQosParameters(nullptr, nullptr, nullptr, nullptr), 1);
}

}  // namespace

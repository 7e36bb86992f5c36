// Names and exit codes the driver gives the engine's results.

#include "skylet/tal_names.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace Skylet;

TEST(TalNamesTest, EveryResultHasItsOwnName) {
    std::set<std::string> names;
    for (int v : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                  28, 29, 30, 31, 32, 33, 34}) {
        std::string const name = TalErrorName(static_cast<TalErrors>(v));
        EXPECT_EQ(0u, name.rfind("TalError", 0)) << v;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
    EXPECT_EQ("TalErrors(3)", TalErrorName(static_cast<TalErrors>(3)));
    EXPECT_EQ("TalErrors(-7)", TalErrorName(static_cast<TalErrors>(-7)));
    EXPECT_EQ("TalTamselOnline", NetworkStatusName(TalTamselOnline));
    EXPECT_EQ("TalNetworkStatus(9)", NetworkStatusName(static_cast<TalNetworkStatus>(9)));
    EXPECT_EQ("operator network or free network", NetworkTypeText(TalNetworkTamsel | TalNetworkFree));
    EXPECT_EQ("none", NetworkTypeText(0));
}

TEST(TalNamesTest, ExitCodesSeparateTheFailureClasses) {
    struct Case {
        TalErrors error;
        ExitCode code;
    } const cases[] = {
        {TalErrorSuccess, kExitOk},
        {TalErrorAccessRejected, kExitRejected},
        {TalErrorAuthenticationGateway, kExitRejected},
        {TalErrorNoCredentials, kExitNoCredentials},
        {TalErrorTimedOut, kExitTimedOut},
        {TalErrorBusy, kExitBusy},
        {TalErrorCaptchaRequired, kExitNeedsAnswer},
        {TalErrorMessageShown, kExitNeedsAnswer},
        {TalErrorWrongNetworkType, kExitNoNetwork},
        {TalErrorRadioOff, kExitNoNetwork},
        {TalErrorCancelled, kExitCancelled},
        {TalErrorNotInitialized, kExitEngine},
        {TalErrorGeneral, kExitFailed},
        {static_cast<TalErrors>(99), kExitFailed},  // an unknown result is a failure, never success
    };
    for (auto const& c : cases) EXPECT_EQ(c.code, ExitCodeForResult(c.error)) << TalErrorName(c.error);
}

}  // namespace

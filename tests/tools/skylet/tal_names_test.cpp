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
        {TalErrorAuthenticationGateway, kExitPortal},  // the gateway failed: no verdict on the account
        {TalErrorReplyCode, kExitRejected},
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

// A login's exit code tells a refused account (5) from a portal or gateway that failed (12),
// whether the engine names the failure or only the login script's result does.
TEST(TalNamesTest, LoginExitCodesTellARefusedAccountFromAFailedPortal) {
    struct Case {
        TalErrors error;
        int scriptResult;
        ExitCode code;
    } const cases[] = {
        {TalErrorAccessRejected, 100, kExitRejected},
        {TalErrorReplyCode301, -142, kExitRejected},
        {TalErrorAuthenticationGateway, 255, kExitPortal},
        {TalErrorGeneral, -121, kExitPortal},  // the portal's page was not reached or not understood
        {TalErrorGeneral, -141, kExitPortal},  // the gateway did not answer
        {TalErrorGeneral, -142, kExitFailed},
        {TalErrorGeneral, 0, kExitFailed},
        {TalErrorTimedOut, -121, kExitTimedOut},  // the engine's own verdict comes first
        {TalErrorSuccess, 0, kExitOk},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.code, ExitCodeForLogin(c.error, c.scriptResult)) << TalErrorName(c.error) << " " << c.scriptResult;
    }
}

// The driver's own words for the standard login-script results; a code the protocol does not
// name has none.
TEST(TalNamesTest, LoginScriptResultsInPlainWords) {
    struct Case {
        int code;
        char const* text;
    } const cases[] = {
        {100, "the hotspot's AAA server rejected the credentials"},
        {102, "the hotspot's AAA server failed or did not answer in time"},
        {201, "the login is still pending at the hotspot"},
        {255, "the portal's authentication gateway answered with an error or not at all"},
        {-121, "the web login failed: the portal page was not reached or not understood"},
        {0, ""},
        {101, ""},
        {-1, ""},
    };
    for (auto const& c : cases) EXPECT_EQ(c.text, LoginScriptResultText(c.code)) << c.code;
}

}  // namespace

// Login, logout, probe and connectivity check through the Qv interface, with the rules for the
// persisted environment ("env.xml") and the password's absence from every file.

#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/data_store.h"
#include "foundation/string_conversion_util.h"
#include "qv_test_env.h"

namespace {

using QvTest::EngineFixture;
using QvTest::kPassword;

// Turns a getter's out-buffer into a value a test can compare in one expression. The capacity,
// 512, goes in through the size pointer; a result other than QvSuccess gives "<error>", so a
// failed getter shows as a mismatch and the unset buffer is never read.
std::string Text(QvErrors (*getter)(char*, int*)) {
    char buffer[512];
    int size = sizeof buffer;
    return getter(buffer, &size) == QvSuccess ? std::string(buffer) : std::string("<error>");
}

// Fixes both user names, the association time (1200) and the signal strength (67), so that the
// tests using it vary just the network and the password.
QvErrors Login(char const* ssid, char const* password, QvLoginExDiagnostics* diagnostics) {
    return QvLoginEx(ssid, "report-user", "script-user", password, 1200, 67, diagnostics);
}

TEST_F(EngineFixture, LoginFillsDiagnosticsAndKeepsTheScriptsValues) {
    QvLoginExDiagnostics diagnostics;
    // Fills the structure with a pattern so that a field the login leaves unwritten fails its
    // check: a four-byte integer would read 0x5A5A5A5A, or 1515870810, where replyCode must be 0.
    std::memset(&diagnostics, 0x5A, sizeof diagnostics);
    ASSERT_EQ(Login("Local", kPassword, &diagnostics), QvSuccess);
    EXPECT_STREQ(diagnostics.scriptName, "LocalPortal");
    EXPECT_EQ(diagnostics.scriptResult, 150);
    EXPECT_EQ(diagnostics.replyCode, 0);
    // The duration depends on the machine, so there is just a lower bound; 0 is valid for a run
    // shorter than a millisecond.
    EXPECT_GE(diagnostics.runTimeMs, 0);
    EXPECT_STREQ(diagnostics.loginUrl, "http://127.0.0.1:9/login");
    EXPECT_EQ(Text(QvGetPostAuthUrl), "http://127.0.0.1:9/welcome");
    EXPECT_EQ(Text(QvGetLogoutURL), "http://127.0.0.1:9/logout");
    EXPECT_TRUE(QvHasLogoutUrlInPersistedEnv());
}

// The login report takes the association time and the signal strength in the order given;
// a free network's failed login is not reported.
TEST_F(EngineFixture, LoginReportFieldsAndWhichLoginsAreReported) {
    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(QvLoginEx("Local", "r", "s", kPassword, 1200, 67, &diagnostics), QvSuccess);
    // Placed between the two reported logins. Each of the three has its own time and strength
    // (1200/67, 1300/68, 1400/69), so a report in the queue can be traced to the login that caused
    // it.
    ASSERT_EQ(QvLoginEx("CityFree", "r", "s", kPassword, 1300, 68, &diagnostics), QvErrClickThroughFailed);
    ASSERT_EQ(QvLoginEx("Local", "r", "s", "wrong", 1400, 69, &diagnostics), QvErrAccessRejected);
    // The queued reports, in order: the successful one, then the rejected one.
    std::string const queue = CoreTest::ReadFile(dir.File("nur.xml"));
    // The closing "&" ends the value, so a network whose name merely begins with "Local" does not
    // match. The offset is the starting point of the searches for the reports' fields.
    size_t const success = queue.find("SSID=Local&");
    ASSERT_NE(success, std::string::npos) << queue;
    EXPECT_NE(queue.find("sigstr=67&assoctime=1200", success), std::string::npos) << queue;
    size_t const rejected = queue.find("sigstr=69&assoctime=1400", success);
    EXPECT_NE(rejected, std::string::npos) << queue;
    // 100 is the script's own code for a rejected login, the same one the outcome table below
    // expects for "Local" with a wrong password.
    EXPECT_NE(queue.find("status=100", success), std::string::npos) << queue;
    EXPECT_EQ(queue.find("SSID=CityFree"), std::string::npos) << queue;
}

// Each case: network, password, expected result, expected script code.
TEST_F(EngineFixture, LoginOutcomesMapToPublicErrors) {
    // The public error does not tell the whole outcome, so a row also holds the script's raw code:
    // "Reply297" ends with -142, but the portal's reply code turns that into QvErrReplyCode297.
    struct Case {
        char const* ssid;
        char const* password;
        QvErrors expected;
        int scriptResult;
    } const cases[] = {
        {"Local", "wrong", QvErrAccessRejected, 100},
        {"Reply297", kPassword, QvErrReplyCode297, -142},   // -142 with a portal reply code
        {"CityFree", kPassword, QvErrClickThroughFailed, -160},
        {"Unknown SSID", kPassword, QvErrClickThroughSucceeded, 160},  // runs "_FreeDefault"
        {"Venue-3", kPassword, QvSuccess, 150},              // wildcard entry
        {nullptr, kPassword, QvErrClickThroughSucceeded, 160},
    };
    for (auto const& c : cases) {
        // The last row has a null network name, which cannot be made into text, so a label
        // replaces it.
        SCOPED_TRACE(c.ssid != nullptr ? c.ssid : "(null)");
        QvLoginExDiagnostics diagnostics;
        EXPECT_EQ(Login(c.ssid, c.password, &diagnostics), c.expected);
        EXPECT_EQ(diagnostics.scriptResult, c.scriptResult);
    }
    // Each of these three calls has one bad argument: an empty report user, a null one, and no
    // diagnostics to fill. A null network name is not among them, since the last row above shows
    // that it runs the free login.
    QvLoginExDiagnostics diagnostics;
    EXPECT_EQ(QvLoginEx("Local", "", "u", kPassword, 0, 0, &diagnostics), QvErrBadArgument);
    EXPECT_EQ(QvLoginEx("Local", nullptr, "u", kPassword, 0, 0, &diagnostics), QvErrBadArgument);
    EXPECT_EQ(QvLoginEx("Local", "u", "u", kPassword, 0, 0, nullptr), QvErrBadArgument);
    // Starts at 0 so that 160 must come from the call. The free login takes no network or
    // password, yet ends as the login to an unknown network does.
    int code = 0;
    EXPECT_EQ(QvFreeLogin("report-user", "script-user", &code), QvErrClickThroughSucceeded);
    EXPECT_EQ(code, 160);
}

// Starts the engine again with one fallback script left out at a time. Without the second, a login
// to an unknown network fails with the general error. Without the first, even "Local", which has a
// script of its own, is refused, and so are logout, probe and check.
TEST_F(EngineFixture, MissingFallbackScriptsAreReported) {
    ASSERT_NO_FATAL_FAILURE(Start(QvTest::SeedOptions{true, false, ""}));
    QvLoginExDiagnostics diagnostics;
    EXPECT_EQ(Login("Unknown SSID", kPassword, &diagnostics), QvErrGeneral);

    ASSERT_NO_FATAL_FAILURE(Start(QvTest::SeedOptions{false, true, ""}));
    QvProbeResult probe;
    EXPECT_EQ(Login("Local", kPassword, &diagnostics), QvErrDefaultScriptMissing);
    EXPECT_EQ(QvLogout("Local"), QvErrDefaultScriptMissing);
    EXPECT_EQ(QvProbeNetwork("Probe+", &probe), QvErrDefaultScriptMissing);
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrDefaultScriptMissing);
}

TEST_F(EngineFixture, ProbeOutcomes) {
    // The call's result and the probe's verdict are separate: a negative (-131) or indeterminate
    // (-133) verdict still returns QvSuccess, because the probe itself worked.
    struct Case {
        char const* ssid;
        QvErrors result;
        QvProbeResult probe;
        int code;
    } const cases[] = {
        {"Probe+", QvSuccess, QvProbeOperatorNetwork, 150},
        {"Probe-", QvSuccess, QvProbeNegative, -131},
        {"Probe?", QvSuccess, QvProbeIndeterminate, -133},
        {"Local", QvSuccess, QvProbeOperatorNetwork, 150},  // no "_Probe": nothing runs
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.ssid);
        // Neither starting value is expected by a row, so both outputs must be written by the
        // call, even for "Local", where no script runs and 150 is still reported.
        QvProbeResult probe = QvProbeFailed;
        int code = 0;
        EXPECT_EQ(QvProbeNetworkEx(c.ssid, &probe, &code), c.result);
        EXPECT_EQ(probe, c.probe);
        EXPECT_EQ(code, c.code);
    }
    QvProbeResult probe;
    EXPECT_EQ(QvProbeNetwork("", &probe), QvErrBadArgument);
    EXPECT_EQ(QvProbeNetwork(nullptr, &probe), QvErrBadArgument);
    EXPECT_EQ(QvProbeNetwork("Probe+", nullptr), QvErrBadArgument);
}

TEST_F(EngineFixture, CheckFollowsTheLoginAndLogoutNeedsAnSsid) {
    // Has to come before the login: the same check succeeds afterwards, so this pins down the
    // state the engine starts in.
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrGeneral);
    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(Login("Local", kPassword, &diagnostics), QvSuccess);
    EXPECT_EQ(QvIsConnectedToInternet(), QvSuccess);
    // Unlike a login, a logout does not take a null network name as a request for a fallback.
    EXPECT_EQ(QvLogout(""), QvErrBadArgument);
    EXPECT_EQ(QvLogout(nullptr), QvErrBadArgument);
}

// What each operation leaves in "env.xml".
TEST_F(EngineFixture, PersistedEnvironmentRulesPerOperation) {
    // The steps below form one session, and each starts from what the previous one left in the
    // file, so they cannot be reordered or split without new setup.
    QvLoginExDiagnostics diagnostics;
    // A successful login saves the script's environment.
    ASSERT_EQ(Login("LocalStuck", kPassword, &diagnostics), QvSuccess);
    EXPECT_NE(Env().find("_LOGOUTURL"), std::string::npos);
    // A check neither loads nor saves.
    std::string const afterLogin = Env();
    EXPECT_EQ(QvIsConnectedToInternet(), QvSuccess);
    // Compares the whole text, so a changed byte anywhere fails, not just a lost logout address.
    EXPECT_EQ(Env(), afterLogin);
    // A failed logout keeps it.
    EXPECT_EQ(QvLogout("LocalStuck"), QvErrInterpreterFailure);
    EXPECT_TRUE(QvHasLogoutUrlInPersistedEnv());
    // A successful logout empties it.
    EXPECT_EQ(QvLogout("Local"), QvSuccess);
    // The address was set by the login to "LocalStuck" and is cleared by the logout from "Local":
    // the persisted environment is shared, not kept per network.
    EXPECT_FALSE(QvHasLogoutUrlInPersistedEnv());
    EXPECT_EQ(Env().find("_LOGOUTURL"), std::string::npos);
    // A probe saves what its script set.
    QvProbeResult probe;
    ASSERT_EQ(QvProbeNetwork("Probe+", &probe), QvSuccess);
    EXPECT_NE(Env().find("_BMS_EXTENDED_PARAMETERS"), std::string::npos);
    // A login empties the persisted environment but runs with the interpreter's own: the value
    // the probe left is there for it (and saved with its environment); the logout address of
    // the session that ended is not.
    ASSERT_EQ(Login("Local", "wrong", &diagnostics), QvErrAccessRejected);
    EXPECT_NE(Env().find("_BMS_EXTENDED_PARAMETERS"), std::string::npos);
    EXPECT_EQ(Env().find("_LOGOUTURL"), std::string::npos);
}

// The first login ends by leaving a challenge to read. Continuing means running the login again
// with the answer, which is why the network, the users and the password are passed once more.
TEST_F(EngineFixture, CaptchaAnswerRunsTheLoginAgainAndIsNeverSaved) {
    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(Login("Captcha", kPassword, &diagnostics), QvErrCaptchaRequired);
    char challenge[64];
    int size = sizeof challenge;
    ASSERT_EQ(QvGetCaptchaChallenge(QvCaptchaText, challenge, &size), QvSuccess);
    EXPECT_STREQ(challenge, "two plus two");
    // A wrong answer to "two plus two" ends just as the first login did, and the challenge can be
    // answered again, as the calls below do with "4".
    EXPECT_EQ(QvCaptchaContinueEx(QvCaptchaText, "5", "Captcha", "r", "s", kPassword, 0, 0, nullptr, &diagnostics),
              QvErrCaptchaRequired);
    EXPECT_EQ(QvCaptchaContinueEx(QvCaptchaText, nullptr, "Captcha", "r", "s", kPassword, 0, 0, nullptr,
                                  &diagnostics),
              QvErrBadArgument);
    // Type 4 has no result type, only the answer.
    EXPECT_EQ(QvCaptchaContinueEx(static_cast<QvCaptchaType>(4), "4", "Captcha", "r", "s", kPassword, 0, 0, nullptr,
                                  &diagnostics),
              QvSuccess);
    EXPECT_EQ(QvCaptchaContinue(QvCaptchaText, "4", "Captcha", "r", kPassword, nullptr), QvSuccess);
    // Checked after successful runs because a successful login saves its environment, so this is
    // where the answer would turn up if it were kept.
    EXPECT_EQ(Env().find("_CAPTCHA_RESULT"), std::string::npos);
}

// What the callbacks saw. Lambdas without captures are needed to convert to plain function
// pointers, so they reach this through the context pointer. The codes start at 0, which no check
// expects, so a callback that never ran is noticed.
struct Recorded {
    std::vector<QvStatus> statuses;
    int askCode = 0;
    int askKind = 0;
    int tellCode = 0;
    int tellKind = 0;
};

// The ask callback fills every byte of its 256-byte buffer: the answer still ends inside it.
TEST_F(EngineFixture, CallbacksReceiveSplitCodesAndABoundedAnswer) {
    Recorded recorded;
    auto status = [](QvStatus s, void* context) { static_cast<Recorded*>(context)->statuses.push_back(s); };
    auto tell = [](int code, TellMsgType kind, const char*, int, AskTellBtnCode* button, const void* context) {
        // The context arrives as const here, unlike in the status callback. Casting that away is
        // allowed because the object behind it, the test's local, is not const.
        auto* r = static_cast<Recorded*>(const_cast<void*>(context));
        r->tellCode = code;
        r->tellKind = kind;
        *button = 42;
    };
    auto ask = [](int code, AskMsgType kind, const char*, int, char* answer, const void* context) {
        auto* r = static_cast<Recorded*>(const_cast<void*>(context));
        r->askCode = code;
        r->askKind = kind;
        std::memset(answer, 'A', 256);
    };
    ASSERT_EQ(QvLogin("Asker", "user", kPassword, status, tell, ask, &recorded), QvSuccess);
    // The codes are multiples of 256 and the kinds are remainders: 770 would split into 768 and 2,
    // and 513 into 512 and 1.
    EXPECT_EQ(recorded.askCode, 768);
    EXPECT_EQ(recorded.askKind, 2);
    EXPECT_EQ(recorded.tellCode, 512);
    EXPECT_EQ(recorded.tellKind, 1);
    // All 256 bytes were filled without a terminator; the last gives way to one, leaving 255
    // characters.
    EXPECT_EQ(Text(QvGetReplyMessage), std::string(255, 'A'));

    // Drops what the first login recorded. The comparison below then covers the second login
    // alone, including the order of its statuses and the absence of others.
    recorded.statuses.clear();
    ASSERT_EQ(QvLogin("Local", "user", kPassword, status, nullptr, nullptr, &recorded), QvSuccess);
    EXPECT_EQ(recorded.statuses, (std::vector<QvStatus>{QvStatusWebLoginStarting, QvStatusWebLoginSucceeded}));
}

// Reads the address before a login, after one to "Local" and after one to "concourse". Just the
// last changes it, so the fetch depends on the network and not on logging in as such.
TEST_F(EngineFixture, RadiusMacAddressIsFetchedOnceOnItsNetworks) {
    char mac[32];
    ASSERT_EQ(QvGetMacAddress(mac, sizeof mac), QvSuccess);
    EXPECT_STREQ(mac, "02-00-00-00-00-00");
    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(Login("Local", kPassword, &diagnostics), QvSuccess);
    ASSERT_EQ(QvGetMacAddress(mac, sizeof mac), QvSuccess);
    EXPECT_STREQ(mac, "02-00-00-00-00-00");
    ASSERT_EQ(Login("concourse", kPassword, &diagnostics), QvSuccess);
    ASSERT_EQ(QvGetMacAddress(mac, sizeof mac), QvSuccess);
    EXPECT_STREQ(mac, "aa-bb-cc-dd-ee-ff");
}

// After logins with two passwords, neither appears, raw or Base64-encoded, in any file of the
// data folder (the trace log included).
TEST_F(EngineFixture, PasswordReachesNoFile) {
    // Matches no account of "Local", so the three logins cover an accepted, a rejected and a
    // captcha outcome, each of which handles a password.
    std::string const second = "second-Pw-9981";
    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(Login("Local", kPassword, &diagnostics), QvSuccess);
    ASSERT_EQ(Login("Local", second.c_str(), &diagnostics), QvErrAccessRejected);
    ASSERT_EQ(Login("Captcha", kPassword, &diagnostics), QvErrCaptchaRequired);
    ASSERT_EQ(QvLogout("Local"), QvSuccess);
    EXPECT_EQ(QvTrace("flush"), QvSuccess);
    std::string const log = CoreTest::ReadFile(dir.File("tamsellog.txt"));
    // Guards the scan below, which an empty or unwritten log would pass without proving anything.
    // The "[PASSWORD]" mark shows that the log did reach a place where a password belongs.
    ASSERT_NE(log.find("Logging in to 'Local'"), std::string::npos);
    EXPECT_NE(log.find("[PASSWORD]"), std::string::npos);
    for (std::string const& secret : {std::string(kPassword), second}) {
        std::string const encoded = static_cast<char const*>(
            QV::StringConversionUtil::Base64Encode(reinterpret_cast<unsigned char const*>(secret.data()),
                                                   static_cast<int>(secret.size())));
        // Lists the folder instead of naming files, so a file the engine starts writing later is
        // covered too.
        for (std::string const& name : QvTest::FilesIn(dir.Dir())) {
            SCOPED_TRACE(name);
            std::string const bytes = CoreTest::ReadFile(dir.File(name));
            EXPECT_EQ(bytes.find(secret), std::string::npos);
            EXPECT_EQ(bytes.find(encoded), std::string::npos);
        }
    }
}

}  // namespace

namespace {

// The whole translation from a script's result code (and portal reply code) to QvErrors.
TEST_F(EngineFixture, ScriptCodesMapToPublicErrors) {
    // The codes are text because they travel as login arguments; the checks convert them back to
    // numbers.
    struct Case {
        char const* replyCode;
        char const* scriptCode;
        QvErrors expected;
    } const cases[] = {
        {"0", "0", QvSuccess},          {"0", "50", QvSuccess},
        {"0", "150", QvSuccess},        {"0", "100", QvErrAccessRejected},
        {"0", "102", QvErrScriptTimeout}, {"0", "160", QvErrClickThroughSucceeded},
        {"0", "255", QvErrAuthenticationGateway}, {"0", "-141", QvErrGatewayUnreachable},
        {"0", "-142", QvErrInternetUnreachable}, {"0", "-160", QvErrClickThroughFailed},
        {"0", "-161", QvErrNetworkNotResponding}, {"0", "-163", QvErrScriptCode163},
        {"0", "-164", QvErrScriptCode164}, {"0", "-165", QvErrScriptCode165},
        {"0", "-166", QvErrScriptCode166}, {"0", "-170", QvErrCaptchaRequired},
        {"0", "-171", QvErrUserInputRequired}, {"0", "-173", QvErrScriptCode173},
        {"0", "-121", QvErrGeneral},    {"0", "-131", QvErrGeneral},
        {"0", "-162", QvErrGeneral},    {"0", "201", QvErrGeneral},
        {"0", "151", QvErrGeneral},
        // -142 with a portal reply code reports that code.
        {"103", "-142", QvErrReplyCode103}, {"296", "-142", QvErrReplyCode296},
        {"297", "-142", QvErrReplyCode297}, {"298", "-142", QvErrReplyCode298},
        {"299", "-142", QvErrReplyCode299}, {"301", "-142", QvErrReplyCode301},
        {"302", "-142", QvErrReplyCode302}, {"500", "-142", QvErrReplyCodeOther},
        {"297", "-141", QvErrGatewayUnreachable},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.scriptCode) + " / " + c.replyCode);
        QvLoginExDiagnostics diagnostics;
        // The "Coded" network takes the portal's reply code from the script user and the script's
        // result from the password, so a row can produce its pair without a script of its own.
        // With reply code 297, -142 gives QvErrReplyCode297, while -141 ignores it and gives
        // QvErrGatewayUnreachable.
        EXPECT_EQ(QvLoginEx("Coded", "report", c.replyCode, c.scriptCode, 0, 0, &diagnostics), c.expected);
        // The raw code must come through unchanged even where the public error is coarse: -121 and
        // 201 both become QvErrGeneral and differ just here.
        EXPECT_EQ(diagnostics.scriptResult, std::stoi(c.scriptCode));
        EXPECT_EQ(diagnostics.replyCode, std::stoi(c.replyCode));
    }
}

}  // namespace

#include "foundation/ip_config.h"

namespace {

// The machine's current network, as the platform would report it.
class FakeIpConfig : public QV::IPConfig::Provider {
public:
    // Reads the two strings at each call, so a test moves the machine to another access point by
    // assigning to bssid, without setting the provider again.
    QVRESULT GetConfigParameters(QV::IPConfig::IPConfigParams& params) override {
        params.Ssid = ssid.c_str();
        params.APMac = bssid.c_str();
        return 0;
    }
    QVRESULT SetIP(QV::IPConfig::IPConfigParams&, int) override { return 0; }
    // Fails each lookup without writing an address, so no real name service is involved.
    QVRESULT DnsResolve(QV::QvString const&, int, QV::QvString&) override { return 0x80000000u; }

    std::string ssid = "Probe+";
    std::string bssid = "AA:BB:CC:00:11:22";
};

// What a probe learnt is handed out only while the machine stays on the probed network.
TEST_F(EngineFixture, ProbeParametersAreForgottenOnAnotherNetwork) {
    FakeIpConfig network;
    QV::IPConfig::SetProvider(&network);
    QvProbeResult probe;
    ASSERT_EQ(QvProbeNetwork("Probe+", &probe), QvSuccess);
    char buffer[64];
    int size = sizeof buffer;
    ASSERT_EQ(QvGetBMSExtendedParams(buffer, &size), QvSuccess);
    EXPECT_STREQ(buffer, "venue=7");
    // Just the last byte changes, 22 to 23, under the same network name: another access point
    // already counts as another network.
    network.bssid = "AA:BB:CC:00:11:23";
    size = sizeof buffer;
    EXPECT_EQ(QvGetBMSExtendedParams(buffer, &size), QvErrGeneral);
    // Returning to the probed access point does not bring the value back: it was dropped, not just
    // withheld while away.
    network.bssid = "AA:BB:CC:00:11:22";
    size = sizeof buffer;
    EXPECT_EQ(QvGetBMSExtendedParams(buffer, &size), QvErrGeneral);
    // The provider is a local of this test, so it is withdrawn before it goes out of scope.
    QV::IPConfig::SetProvider(nullptr);
}

TEST_F(EngineFixture, LoginReportReachesTheReportingCallback) {
    struct Received {
        int calls = 0;
        std::string text;
    } received;
    auto report = [](char const* text, void* context) {
        auto* r = static_cast<Received*>(context);
        ++r->calls;
        r->text += text;
    };
    QvSetVUdodaReporting(report, true, &received);
    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(QvLoginEx("Local", "r", "s", kPassword, 0, 0, &diagnostics), QvSuccess);
    // Checked with no wait, so the report must be delivered before the login returns.
    EXPECT_EQ(received.calls, 1);
    EXPECT_EQ(received.text.find(kPassword), std::string::npos);
    // Unregisters the callback while its context still exists; the count staying at 1 after
    // another login proves that it took effect.
    QvSetVUdodaReporting(nullptr, false, nullptr);
    ASSERT_EQ(QvLoginEx("Local", "r", "s", kPassword, 0, 0, &diagnostics), QvSuccess);
    EXPECT_EQ(received.calls, 1);
}

// A reported login that failed may come from a stale directory: the time of the last successful
// update is forgotten, so the next update runs at once. A success and a failure that is not
// reported (a free network's) keep it.
TEST_F(EngineFixture, FailedReportedLoginForgetsTheLastUpdate) {
    // Opens a new store at each call to read what is on disk now. It uses EXPECT because a fatal
    // assertion cannot be used in a function that returns a value.
    auto lastUpdate = [&] {
        QV::DataStore store;  // a reader of the engine's own directory files
        EXPECT_EQ(store.Init(QV::QvString(path.c_str())), 0u);
        QV::Configuration header;
        store.GetConfigurationData(header);
        return header.lastUpdate;
    };
    auto const loaded = lastUpdate();
    // With 0 from the start, a kept time and a forgotten one would look the same.
    ASSERT_NE(loaded, 0);
    struct Case {
        char const* ssid;
        char const* password;
        QvErrors result;
        bool keeps;
    } const cases[] = {
        {"Local", kPassword, QvSuccess, true},
        {"CityFree", kPassword, QvErrClickThroughFailed, true},
        {"Local", "wrong", QvErrAccessRejected, false},
    };
    // The row that forgets the time must stay last, since the rows that keep it compare with the
    // loaded value, which is gone afterwards.
    for (Case const& c : cases) {
        QvLoginExDiagnostics diagnostics;
        ASSERT_EQ(Login(c.ssid, c.password, &diagnostics), c.result) << c.ssid;
        EXPECT_EQ(lastUpdate(), c.keeps ? loaded : 0) << c.ssid << " " << c.password;
    }
}

// The login URL a script leaves is cut to 3072 characters, in the diagnostics and in the report.
TEST_F(EngineFixture, LoginUrlIsCutTo3072Characters) {
    // 19 characters of address and 4000 of "a" make 4019, so the cut removes 947.
    std::string const url = "http://127.0.0.1:9/" + std::string(4000, 'a');
    // The script sets the long address and then exits with 100, because a rejected login is queued
    // as a report and the cut can be checked there as well.
    ASSERT_NO_FATAL_FAILURE(Start(QvTest::SeedOptions{
        true, true,
        "<NetworkList proto=\"1\" id=\"8\" version=\"1\" profileid=\"10\">\n"
        "<Network id=\"80\" name=\"LongUrl\" rank=\"1\" scriptid=\"800\" enctype=\"0\" security=\"0\"/>\n"
        "</NetworkList>\n" +
            QvTest::ScriptElement(800, "LongUrlPortal",
                                  "<FUNCTION name=\"_Connect\">\n<SETENV var=\"_LOGINURLINT\" val=\"" + url +
                                      "\"/>\n<EXIT code=\"100\" msg=\"Access rejected\"/>\n</FUNCTION>\n")}));
    QvLoginExDiagnostics diagnostics;
    ASSERT_EQ(Login("LongUrl", kPassword, &diagnostics), QvErrAccessRejected);
    std::string const given = diagnostics.loginUrl;
    EXPECT_EQ(given.size(), 3072u);
    EXPECT_TRUE(given == url.substr(0, 3072));  // not printed: 3 KiB of "a"
    // The report carries the same cut: its longest run of "a" is what is left of them.
    std::string const queue = CoreTest::ReadFile(dir.File("nur.xml"));
    size_t longest = 0;
    // Each pass measures one run and continues behind it. The single letters in the report's other
    // words do no harm, as the longest run wins.
    for (size_t at = queue.find('a'); at != std::string::npos; at = queue.find('a', at)) {
        size_t const end = queue.find_first_not_of('a', at);
        size_t const run = (end == std::string::npos ? queue.size() : end) - at;
        longest = std::max(longest, run);
        at += run;
    }
    // 3072 less the 19 characters of address leaves 3053. Counting the run avoids depending on how
    // the report escapes the address's punctuation.
    EXPECT_EQ(longest, 3072 - std::string("http://127.0.0.1:9/").size());
}

}  // namespace

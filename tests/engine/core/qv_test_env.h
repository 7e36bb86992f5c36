#pragma once
// Helpers of the Qv interface tests: a data folder with a seed directory whose scripts need no
// network (their outcome is fixed by the script, by the credentials or by the environment a
// previous run left), a config.xml, and an engine initialised on it through QvInitialize.

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/qv_api.h"
#include "core_test_files.h"

namespace QvTest {

inline constexpr char kPassword[] = "pw-Zq7#secret";

// One <Script> element of the seed.
inline std::string ScriptElement(int id, std::string const& name, std::string const& functions) {
    return "<Script id=\"" + std::to_string(id) + "\" name=\"" + name + "\" proto=\"1\" ver=\"1\">\n<script name=\"" +
           name + "\">\n" + functions + "</script>\n</Script>\n";
}

struct SeedOptions {
    bool withDefault = true;
    bool withFreeDefault = true;
    std::string extra;  // further directory elements (network lists, scripts), added at the end
};

// Networks of the seed and what their scripts do:
//   "Local"          operator; _Connect succeeds (150) for a password as long as kPassword
//                    (the seed must not contain the password), else 100; _Disconnect 150.
//   "LocalStuck"     operator; like "Local" but _Disconnect stops on an unknown command.
//   "Slow"           operator; _Connect reports status 120, then sleeps for a minute.
//   "Reply297"       operator; _Connect ends with -142 and portal reply code 297.
//   "Asker"          operator; _Connect asks and tells, keeps the answer as "_REPLY_MESSAGE".
//   "Captcha"        operator; _Connect wants "_CAPTCHA_RESULT" = "4", else -170.
//   "Coded"          operator; _Connect ends with the password as its code and the script
//                    user as its portal reply code.
//   "Probe+", "Probe-", "Probe?"  _Probe ends with 150, -131, -133.
//   "CityFree"       free network; _Connect fails with -160.
//   "concourse"      operator; also runs the RADIUS MAC function of "_Default".
//   "!Venue-*~"      wildcard entry on the "Local" script.
//   "LongFields"     a 63-character key and a 255-character display name (the longest that
//                    fit); "TooLong" a 64-character key; both with a 256-character service type.
// "_Default": _Check passes (150) once a login left "_LOGGEDIN", else -142;
// TamselReservedRMac reports "AA-BB-CC-DD-EE-FF". "_FreeDefault": _Connect ends with 160.
inline std::string SeedText(SeedOptions const& options = {}) {
    std::string const login =
        "<FUNCTION name=\"_Connect\">\n"
        "<STATUS code=\"120\" msg=\"Starting web login\"/>\n"
        "<GETTOKEN name=\"operator\"/>\n"
        "<SETENV var=\"_LOGINURLINT\" val=\"http://127.0.0.1:9/login\"/>\n"
        "<STRLEN res=\"length\" var=\"$_PASSWORD\"/>\n"
        "<IF v1=\"$length\" op=\"EQ\" v2=\"" + std::to_string(sizeof kPassword - 1) + "\">\n"
        "<SETENV var=\"_POSTAUTHURL\" val=\"http://127.0.0.1:9/welcome\"/>\n"
        "<SETENV var=\"_LOGOUTURL\" val=\"http://127.0.0.1:9/logout\"/>\n"
        "<SETENV var=\"_LOGGEDIN\" val=\"1\"/>\n"
        "<STATUS code=\"121\" msg=\"Web login succeeded\"/>\n"
        "<EXIT code=\"150\" msg=\"Login Success.\"/>\n"
        "</IF>\n"
        "<EXIT code=\"100\" msg=\"Access rejected\"/>\n"
        "</FUNCTION>\n";
    std::string scripts;
    scripts += ScriptElement(100, "LocalPortal", login +
                                                     "<FUNCTION name=\"_Disconnect\">\n"
                                                     "<EXIT code=\"150\" msg=\"Logged out\"/>\n"
                                                     "</FUNCTION>\n");
    scripts += ScriptElement(101, "StuckPortal", login +
                                                     "<FUNCTION name=\"_Disconnect\">\n"
                                                     "<NOSUCHCOMMAND/>\n"
                                                     "</FUNCTION>\n");
    scripts += ScriptElement(102, "SlowPortal",
                             "<FUNCTION name=\"_Connect\">\n"
                             "<STATUS code=\"120\" msg=\"Starting web login\"/>\n"
                             "<SLEEP time=\"60000\"/>\n"
                             "<EXIT code=\"150\" msg=\"Login Success.\"/>\n"
                             "</FUNCTION>\n");
    scripts += ScriptElement(103, "ReplyPortal",
                             "<FUNCTION name=\"_Connect\">\n"
                             "<VAR var=\"_SECURITYERR\" val=\"297\"/>\n"
                             "<EXIT code=\"-142\" msg=\"Blocked\"/>\n"
                             "</FUNCTION>\n");
    scripts += ScriptElement(104, "AskPortal",
                             "<FUNCTION name=\"_Connect\">\n"
                             "<ASK res=\"answer\" code=\"770\" msg=\"Your code?\" timeout=\"30\"/>\n"
                             "<TELL res=\"button\" code=\"513\" msg=\"Read this\" timeout=\"5\"/>\n"
                             "<SETENV var=\"_REPLY_MESSAGE\" val=\"$answer\"/>\n"
                             "<SETENV var=\"_BUTTON\" val=\"$button\"/>\n"
                             "<EXIT code=\"150\" msg=\"Login Success.\"/>\n"
                             "</FUNCTION>\n");
    scripts += ScriptElement(105, "CaptchaPortal",
                             "<FUNCTION name=\"_Connect\">\n"
                             "<SETENV var=\"_CAPTCHA_TEXT\" val=\"two plus two\"/>\n"
                             "<VAR var=\"result\" val=\"\"/>\n"
                             "<GETENV var=\"_CAPTCHA_RESULT\" res=\"result\"/>\n"
                             "<IF v1=\"$result\" op=\"EQ\" v2=\"4\">\n"
                             "<EXIT code=\"150\" msg=\"Login Success.\"/>\n"
                             "</IF>\n"
                             "<EXIT code=\"-170\" msg=\"CAPTCHA required.\"/>\n"
                             "</FUNCTION>\n");
    scripts += ScriptElement(106, "CodedPortal",
                             "<FUNCTION name=\"_Connect\">\n"
                             "<GETTOKEN name=\"operator\"/>\n"
                             "<VAR var=\"_SECURITYERR\" val=\"$_USERNAME\"/>\n"
                             "<EXIT code=\"$_PASSWORD\" msg=\"coded\"/>\n"
                             "</FUNCTION>\n");
    scripts += ScriptElement(201, "ProbeYes",
                             "<FUNCTION name=\"_Probe\">\n"
                             "<SETENV var=\"_BMS_EXTENDED_PARAMETERS\" val=\"venue=7\"/>\n"
                             "<EXIT code=\"150\" msg=\"Operator portal found\"/>\n</FUNCTION>\n");
    scripts += ScriptElement(202, "ProbeNo", "<FUNCTION name=\"_Probe\">\n<EXIT code=\"-131\" msg=\"Probe failed\"/>\n</FUNCTION>\n");
    scripts += ScriptElement(203, "ProbeMaybe",
                             "<FUNCTION name=\"_Probe\">\n<EXIT code=\"-133\" msg=\"Probe Indeterminate\"/>\n</FUNCTION>\n");
    scripts += ScriptElement(400, "CityFreeTerms",
                             "<FUNCTION name=\"_Connect\">\n<EXIT code=\"-160\" msg=\"Click through failed\"/>\n</FUNCTION>\n");
    if (options.withDefault) {
        scripts += ScriptElement(900, "_Default",
                                 "<FUNCTION name=\"_Check\">\n"
                                 "<ISENV var=\"_LOGGEDIN\" res=\"online\"/>\n"
                                 "<IF v1=\"$online\" op=\"EQ\" v2=\"1\">\n"
                                 "<EXIT code=\"150\" msg=\"Internet reachable\"/>\n"
                                 "</IF>\n"
                                 "<EXIT code=\"-142\" msg=\"Failed to reach internet beyond gateway\"/>\n"
                                 "</FUNCTION>\n"
                                 "<FUNCTION name=\"TamselReservedRMac\">\n"
                                 "<SETENV var=\"_RMAC\" val=\"AA-BB-CC-DD-EE-FF\"/>\n"
                                 "<EXIT code=\"150\" msg=\"MAC known\"/>\n"
                                 "</FUNCTION>\n");
    }
    if (options.withFreeDefault) {
        scripts += ScriptElement(901, "_FreeDefault",
                                 "<FUNCTION name=\"_Connect\">\n<EXIT code=\"160\" msg=\"Open network\"/>\n</FUNCTION>\n");
    }
    auto network = [](int id, std::string const& name, int script, std::string const& extra = "") {
        return "<Network id=\"" + std::to_string(id) + "\" name=\"" + name + "\" rank=\"" + std::to_string(id % 7) +
               "\" scriptid=\"" + std::to_string(script) + "\" enctype=\"0\" security=\"0\"" + extra + "/>\n";
    };
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<SwConfig protocol=\"2\" ver=\"17\" valid=\"30\" minretry=\"60\" groupid=\"TSK-T\">\n"
           "<Functions>\n"
           "<Function id=\"/client/free-login/\" mode=\"1\"/>\n"
           "<Function id=\"/client/test-setting/\" mode=\"setting-value\"/>\n"
           // Report and registration requests go to a closed loopback port, never outside.
           "<Function id=\"/client/phone-home-reg/url/\" mode=\"http://127.0.0.1:9/nur/register?\"/>\n"
           "<Function id=\"/client/phone-home-login-success/url/\" mode=\"http://127.0.0.1:9/nur/login?\"/>\n"
           "<Function id=\"/client/phone-home-login-failure/url/\" mode=\"http://127.0.0.1:9/nur/fail?\"/>\n"
           "<Function id=\"/client/closest-hotspots/url/\" mode=\"http://127.0.0.1:9/finder?\"/>\n"
           "<Function id=\"/client/map-search/url/\" mode=\"http://127.0.0.1:9/map?\"/>\n"
           "</Functions>\n"
           "<Add>\n"
           "<NetworkList proto=\"1\" id=\"1\" version=\"1\" profileid=\"10\">\n" +
           network(1, "Local", 100) + network(2, "LocalStuck", 101) + network(3, "Slow", 102) +
           network(4, "Reply297", 103) + network(5, "Asker", 104) + network(6, "Captcha", 105) + network(10, "Coded", 106) +
           network(7, "Probe+", 201) + network(8, "Probe-", 202) + network(9, "Probe?", 203) +
           network(11, "concourse", 100) + network(12, "!Venue-*~", 100) +
           network(13, "Secure", 100, " enctype=\"3\" security=\"1\" keyvalue=\"k-63\" keyindex=\"1\" assoctype=\"4\"") +
           "</NetworkList>\n"
           "<NetworkList proto=\"1\" id=\"5\" version=\"1\" profileid=\"50\">\n" +
           network(14, "LongFields", 100,
                   " enctype=\"1\" security=\"1\" keyvalue=\"" + std::string(63, 'k') + "\" keyindex=\"2\"") +
           network(15, "TooLong", 100,
                   " enctype=\"1\" security=\"1\" keyvalue=\"" + std::string(64, 'k') + "\" keyindex=\"2\"") +
           "</NetworkList>\n"
           "<Profile id=\"50\" protocol=\"1\" ver=\"1\">\n<_DISPLAYNAME>" + std::string(255, 'n') +
           "</_DISPLAYNAME>\n<SERVICETYPE>" + std::string(256, 's') + "</SERVICETYPE>\n</Profile>\n"
           "<NetworkList proto=\"1\" id=\"4\" version=\"1\" profileid=\"40\">\n" +
           network(30, "CityFree", 400) +
           "</NetworkList>\n"
           "<Profile id=\"10\" protocol=\"1\" ver=\"1\">\n"
           "<_DISPLAYNAME>Tamsel Hotspot</_DISPLAYNAME>\n<SERVICETYPE>operator</SERVICETYPE>\n"
           "<_CONNORDINAL>3</_CONNORDINAL>\n</Profile>\n"
           "<Profile id=\"40\" protocol=\"1\" ver=\"1\">\n"
           "<_DISPLAYNAME>City free Wi-Fi</_DISPLAYNAME>\n<SERVICETYPE>free</SERVICETYPE>\n</Profile>\n"
           "<Credential name=\"operator\">\n<UserName>preconfigured</UserName>\n<Password>preconfigured</Password>\n"
           "<Prefix>TSK/</Prefix>\n<Realm>tamsel.example</Realm>\n</Credential>\n" +
           scripts + options.extra + "</Add>\n</SwConfig>\n";
}

inline std::string ConfigText(bool traceEnabled = true) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<TraceEnabled><![CDATA[") +
           (traceEnabled ? "true" : "false") +
           "]]></TraceEnabled>\n<ForceFlush><![CDATA[true]]></ForceFlush>\n"
           "<SDKSCCCode><![CDATA[SCC7]]></SDKSCCCode>\n<SDKBrand><![CDATA[Skylet]]></SDKBrand>\n</root>\n";
}

// Names of the regular files in `dir`.
inline std::vector<std::string> FilesIn(std::string const& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* entry = ::readdir(d)) {
            std::string const name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// Uninitialises the process-wide engine at the end of its scope, wherever a failed assertion left
// the test: an engine left running keeps the data folder the test removes, and answers the next
// test's QvInitialize with success without starting anew. Declared after the folder.
struct UninitializeAtEnd {
    UninitializeAtEnd() = default;
    UninitializeAtEnd(UninitializeAtEnd const&) = delete;
    UninitializeAtEnd& operator=(UninitializeAtEnd const&) = delete;
    ~UninitializeAtEnd() { QvUninitialize(); }
};

// An engine initialised on a fresh data folder; uninitialised at the end of the test.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(SeedOptions{})); }
    void TearDown() override { QvUninitialize(); }

    void Start(SeedOptions const& options, bool traceEnabled = true) {
        QvUninitialize();
        // A new seed is read only when there is no working copy yet.
        std::remove(dir.File("config.dat").c_str());
        std::remove(dir.File("default.dat").c_str());
        CoreTest::WriteFile(dir.File("def.xml"), SeedText(options));
        CoreTest::WriteFile(dir.File("config.xml"), ConfigText(traceEnabled));
        path = dir.Dir();
        QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
        ASSERT_EQ(QvInitialize(&init), QvSuccess);
    }

    std::string Env() const { return CoreTest::ReadFile(dir.File("env.xml")); }

    CoreTest::TempDir dir;
    std::string path;
};

}  // namespace QvTest

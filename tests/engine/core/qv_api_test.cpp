// The Qv interface's life cycle, argument checks, buffer rule and directory queries.

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_test_env.h"

namespace {

using QvTest::EngineFixture;

// Before anything else, whatever engine an earlier test left in the process is removed, so each
// later call finds none. Functions with an error code must then report QvErrNotInitialized,
// QvUninitialize itself excepted, which answers QvErrGeneral. The two that return a plain bool
// have no way to carry an error and must answer false.
TEST(QvLifecycleTest, EveryFunctionAnswersNotInitialisedWithoutEngine) {
    // The result is ignored on purpose: it depends on whether an earlier test left an engine
    // behind. The checked call further down then proves that none is left.
    QvUninitialize();
    char buffer[64];
    int size = sizeof buffer;
    QvLoginExDiagnostics diagnostics;
    QvProbeResult probe;
    QvVersion version;
    QvNetwork network;
    int count = 0;
    EXPECT_EQ(QvUninitialize(), QvErrGeneral);
    EXPECT_EQ(QvSetAssociatedNetwork("a", "b"), QvErrNotInitialized);
    EXPECT_EQ(QvLoginEx("Local", "u", "u", "p", 1, 2, &diagnostics), QvErrNotInitialized);
    EXPECT_EQ(QvLogin("Local", "u", "p", nullptr, nullptr, nullptr, nullptr), QvErrNotInitialized);
    EXPECT_EQ(QvLogout("Local"), QvErrNotInitialized);
    EXPECT_EQ(QvProbeNetwork("Local", &probe), QvErrNotInitialized);
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrNotInitialized);
    EXPECT_EQ(QvCancel(), QvErrNotInitialized);
    EXPECT_EQ(QvGetVersion(&version), QvErrNotInitialized);
    EXPECT_EQ(QvGetNetwork("Local", &network), QvErrNotInitialized);
    EXPECT_EQ(QvGetAllNetworks(nullptr, &count), QvErrNotInitialized);
    EXPECT_EQ(QvGetGroupId(buffer, &size), QvErrNotInitialized);
    EXPECT_EQ(QvGetMacAddress(buffer, sizeof buffer), QvErrNotInitialized);
    EXPECT_EQ(QvToggleTrace(), QvErrNotInitialized);
    EXPECT_FALSE(QvHasLogoutUrlInPersistedEnv());
    EXPECT_FALSE(QvGetEnableTracing());
    QvUpdateExDiagnostics update{};
    HotspotLocation locations[1];
    HotspotCluster clusters[1];
    double latitude = 0, longitude = 0;
    // The searches below get one-element arrays, so the count has to say 1; it was 0 for the
    // QvGetAllNetworks call with a null array.
    count = 1;
    EXPECT_EQ(QvUpdate("u", "p", nullptr, nullptr), QvErrNotInitialized);
    EXPECT_EQ(QvUpdateEx("u", "u", "p", nullptr, &update, nullptr), QvErrNotInitialized);
    EXPECT_EQ(QvRestoreDefaults(), QvErrNotInitialized);
    EXPECT_EQ(QvRestoreDefaultsFromFile(), QvErrNotInitialized);
    EXPECT_EQ(QvCancelUpdate(), QvErrNotInitialized);
    EXPECT_EQ(QvFindClosestHotspotLocations(locations, &count, 1, 2), QvErrNotInitialized);
    EXPECT_EQ(QvFindClosestHotspotLocationsQK(locations, &count, "k", QvLocationQualityAny, 0, ""), QvErrNotInitialized);
    EXPECT_EQ(QvGetHotspotClusters(clusters, &count, 1, 2, 3, 4, 5, QvLocationQualityAny, 0, ""), QvErrNotInitialized);
    EXPECT_EQ(QvFindGeoLocation(&latitude, &longitude, "x"), QvErrNotInitialized);
}

// Each invalid init record gives 2; the engine object stays and a valid record then succeeds.
TEST(QvLifecycleTest, InitRecordIsValidatedAndAFailedEngineCanBeInitialisedAgain) {
    // Both files are in place before the first attempt, so the refusals below come from the init
    // record and not from an empty data folder, and the valid record at the end can start on the
    // same folder.
    CoreTest::TempDir dir;
    CoreTest::WriteFile(dir.File("def.xml"), QvTest::SeedText());
    CoreTest::WriteFile(dir.File("config.xml"), QvTest::ConfigText());
    std::string const path = dir.Dir();
    // The two lengths sit on either side of the limit: 33 characters are refused in the table,
    // while 32 are accepted by the valid record at the end.
    std::string const version32(32, '9');
    std::string const version33(33, '9');
    struct Case {
        char const* what;
        QvInit init;
    } const cases[] = {
        {"empty data path", {"", "1.0", "d", "a", "en"}},
        {"null data path", {nullptr, "1.0", "d", "a", "en"}},
        {"empty version", {path.c_str(), "", "d", "a", "en"}},
        {"33-character version", {path.c_str(), version33.c_str(), "d", "a", "en"}},
        {"empty device id", {path.c_str(), "1.0", "", "a", "en"}},
        {"empty app name", {path.c_str(), "1.0", "d", "", "en"}},
        {"null language", {path.c_str(), "1.0", "d", "a", nullptr}},
    };
    EXPECT_EQ(QvInitialize(nullptr), QvErrBadArgument);
    // There is no QvUninitialize between the cases, so each one runs on the engine object that the
    // previous failure left. A refusal must therefore not spoil the next attempt.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QvInitialize(&c.init), QvErrBadArgument);
        QvVersion version;
        EXPECT_EQ(QvGetVersion(&version), QvErrNotInitialized);
        // An engine object that exists but is not initialised runs no update or search, and
        // cancelling an update is harmless.
        HotspotLocation locations[1];
        int count = 1;
        EXPECT_EQ(QvUpdate("u", "p", nullptr, nullptr), QvErrNotInitialized);
        EXPECT_EQ(QvRestoreDefaults(), QvErrNotInitialized);
        // This separates the two states: without an engine object QvCancelUpdate answers
        // QvErrNotInitialized, as the previous test checks, while with an object that failed to
        // initialise it succeeds.
        EXPECT_EQ(QvCancelUpdate(), QvSuccess);
        EXPECT_EQ(QvFindClosestHotspotLocations(locations, &count, 1, 2), QvErrNotInitialized);
        // Null is tested first, since reading the first character of a null path would crash. Of
        // the table, only the first two cases enter this block; the others do have a folder to
        // write to.
        if (c.init.DataPath == nullptr || c.init.DataPath[0] == '\0') {
            // A direct getter of an engine without a data folder creates nothing in the
            // current folder.
            char buffer[32];
            int size = sizeof buffer;
            EXPECT_EQ(QvGetLogoutURL(buffer, &size), QvErrNotInitialized);
            EXPECT_EQ(QvGetMacAddress(buffer, sizeof buffer), QvErrNotInitialized);
            // Here too the answer depends on the object: QvErrGeneral with an uninitialised
            // engine, against QvErrNotInitialized with none.
            EXPECT_EQ(QvToggleTrace(), QvErrGeneral);
            // The names are relative, so they are looked up in the working directory of the test
            // process. Such a file already lying there would fail these checks too.
            EXPECT_FALSE(CoreTest::Exists("env.xml"));
            EXPECT_FALSE(CoreTest::Exists("engdata.xml"));
        }
    }
    QvInit const good{path.c_str(), version32.c_str(), "d", "a", "en"};
    EXPECT_EQ(QvInitialize(&good), QvSuccess);
    // Initialising a running engine succeeds but is not counted: the single QvUninitialize below
    // ends it, and the one after that finds nothing to end.
    EXPECT_EQ(QvInitialize(&good), QvSuccess);
    EXPECT_EQ(QvUninitialize(), QvSuccess);
    EXPECT_EQ(QvUninitialize(), QvErrGeneral);
}

// A failed initialisation after the trace log was opened, then a good one: one log file, and
// every line reaches it once.
TEST(QvLifecycleTest, RepeatedInitialisationRegistersTheLogOnce) {
    CoreTest::TempDir dir;
    // Declared after the folder and so destroyed before it, also when an ASSERT leaves the test
    // early.
    QvTest::UninitializeAtEnd stop;
    std::string const path = dir.Dir();
    CoreTest::WriteFile(dir.File("def.xml"), QvTest::SeedText());
    CoreTest::WriteFile(dir.File("config.xml"), QvTest::ConfigText());
    QvInit const init{path.c_str(), "1.0", "d", "a", "en"};
    ASSERT_EQ(QvInitialize(&init), QvSuccess);
    ASSERT_EQ(QvUninitialize(), QvSuccess);
    // Together with the start above this makes three successful initialisations, one after a stop
    // and one on an engine already running. A log registered anew by either would write the marker
    // more than once.
    ASSERT_EQ(QvInitialize(&init), QvSuccess);
    ASSERT_EQ(QvInitialize(&init), QvSuccess);
    EXPECT_EQ(QvTrace("exactly-once-marker"), QvSuccess);
    // The log is read while the engine still runs, so the line must have reached the file by the
    // time QvTrace returns, not only at shutdown.
    std::string const log = CoreTest::ReadFile(dir.File("tamsellog.txt"));
    // The second search starts one character after the first hit, so finding nothing there means
    // the marker occurs exactly once.
    size_t const first = log.find("exactly-once-marker");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("exactly-once-marker", first + 1), std::string::npos);
    EXPECT_EQ(QvUninitialize(), QvSuccess);
}

// The engine's start removes the temporaries a killed writer left in the data folder, and keeps a
// live process's.
TEST(QvLifecycleTest, StartRemovesTemporariesOfKilledWriters) {
    CoreTest::TempDir dir;
    QvTest::UninitializeAtEnd stop;
    std::string const path = dir.Dir();
    CoreTest::WriteFile(dir.File("def.xml"), QvTest::SeedText());
    CoreTest::WriteFile(dir.File("config.xml"), QvTest::ConfigText());
    // A child that exits at once supplies a process id that was real but is no longer in use. It
    // leaves through _exit so that it runs none of the exit handlers inherited from the test
    // process.
    pid_t const child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    // Reaping matters: until it is waited for, an ended child remains as a zombie and its id still
    // counts as existing.
    waitpid(child, &status, 0);
    std::string const stale = ".nur.xml.tmp." + std::to_string(child) + ".4";
    // The number after "tmp." is the writer's process id. Process 1 exists as long as the system
    // or container runs, so this file must be taken for one still being written.
    std::string const live = ".nur.xml.tmp.1.4";
    CoreTest::WriteFile(dir.File(stale), "half written");
    CoreTest::WriteFile(dir.File(live), "being written");
    QvInit const init{path.c_str(), "1.0", "d", "a", "en"};
    ASSERT_EQ(QvInitialize(&init), QvSuccess);
    EXPECT_EQ(QvUninitialize(), QvSuccess);
    EXPECT_NE(access(dir.File(stale).c_str(), F_OK), 0) << "the stale temporary stayed";
    EXPECT_EQ(CoreTest::ReadFile(dir.File(live)), "being written");
}

// A damaged configuration file does not stop the engine: it is kept aside as
// "config.xml.damaged" and the engine starts from an empty one.
TEST(QvLifecycleTest, DamagedConfigurationIsKeptAsideAndTheEngineStarts) {
    CoreTest::TempDir dir;
    QvTest::UninitializeAtEnd stop;
    std::string const path = dir.Dir();
    CoreTest::WriteFile(dir.File("def.xml"), QvTest::SeedText());
    // The text breaks off inside a malformed tag and never closes the root element, so it cannot
    // be parsed. It is kept in a variable so that the copy set aside can be compared with it in
    // full.
    std::string const damaged = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n<TraceEnabled <<<![CDATA[true]]>\n";
    CoreTest::WriteFile(dir.File("config.xml"), damaged);
    QvInit const init{path.c_str(), "1.0", "d", "a", "en"};
    ASSERT_EQ(QvInitialize(&init), QvSuccess);
    QvVersion version;
    EXPECT_EQ(QvGetVersion(&version), QvSuccess);
    EXPECT_EQ(QvUninitialize(), QvSuccess);
    EXPECT_EQ(CoreTest::ReadFile(dir.File("config.xml.damaged")), damaged);
}

TEST_F(EngineFixture, VersionAndDirectoryNetworks) {
    QvVersion version;
    EXPECT_EQ(QvGetVersion(nullptr), QvErrBadArgument);
    ASSERT_EQ(QvGetVersion(&version), QvSuccess);
    EXPECT_STREQ(version.engineVersion, "5.6.409.0");
    EXPECT_STREQ(version.configVersion, "17");

    QvNetwork network;
    // An unknown name is a general failure, whereas a null record is a bad argument, even for a
    // network that exists.
    EXPECT_EQ(QvGetNetwork("Nowhere", &network), QvErrGeneral);
    EXPECT_EQ(QvGetNetwork("Local", nullptr), QvErrBadArgument);
    ASSERT_EQ(QvGetNetwork("Secure", &network), QvSuccess);
    EXPECT_STREQ(network.ssid, "Secure");
    EXPECT_EQ(network.securityEnabled, 1);
    EXPECT_EQ(network.encryptionType, QvEncryptionWpa);
    EXPECT_EQ(network.associationType, 4);
    EXPECT_STREQ(network.keyValue, "k-63");
    EXPECT_STREQ(network.displayName, "Tamsel Hotspot");
    EXPECT_STREQ(network.serviceType, "operator");
    EXPECT_EQ(network.connectOrdinal, 3);
    EXPECT_EQ(network.hasProbe, 0);
    // The name matched exactly, so no pattern is reported; compare the wildcard case below.
    EXPECT_STREQ(network.matchedName, "");

    // A wildcard match names the SSID asked for and the pattern.
    ASSERT_EQ(QvGetNetwork("Venue-12", &network), QvSuccess);
    EXPECT_STREQ(network.ssid, "Venue-12");
    // The pattern comes back as the whole stored text, with its '!' and '~', and not just as
    // "Venue-*".
    EXPECT_STREQ(network.matchedName, "!Venue-*~");
    ASSERT_EQ(QvGetNetwork("Probe+", &network), QvSuccess);
    EXPECT_EQ(network.hasProbe, 1);
    ASSERT_EQ(QvGetNetwork("CityFree", &network), QvSuccess);
    EXPECT_STREQ(network.serviceType, "free");
}

// A text that fits its field with its NUL survives; a longer one leaves the field empty.
TEST_F(EngineFixture, LongestTextsSurviveTheRecord) {
    // 6 + 26 = 32 characters, the longest SSID that Wi-Fi allows. It matches the same wildcard
    // entry as "Venue-12", so the record has to carry the name asked for in full.
    std::string const ssid = "Venue-" + std::string(26, 'x');
    ASSERT_EQ(ssid.size(), 32u);
    QvNetwork network;
    ASSERT_EQ(QvGetNetwork(ssid.c_str(), &network), QvSuccess);
    EXPECT_EQ(std::string(network.ssid), ssid);

    ASSERT_EQ(QvGetNetwork("LongFields", &network), QvSuccess);
    EXPECT_EQ(std::string(network.keyValue), std::string(63, 'k'));
    EXPECT_EQ(std::string(network.displayName), std::string(255, 'n'));
    EXPECT_STREQ(network.serviceType, "");
    EXPECT_EQ(network.encryptionType, QvEncryptionWep);
    ASSERT_EQ(QvGetNetwork("TooLong", &network), QvSuccess);
    // The call succeeds although the key did not fit, and the other fields are still filled, as
    // the key index shows. The result code alone does not tell a caller that a text was dropped.
    EXPECT_STREQ(network.keyValue, "");
    EXPECT_EQ(network.keyIndex, 2);
}

TEST_F(EngineFixture, AllNetworksFollowTheArrayRule) {
    EXPECT_EQ(QvGetAllNetworks(nullptr, nullptr), QvErrBadArgument);
    int count = 0;
    ASSERT_EQ(QvGetAllNetworks(nullptr, &count), QvErrBufferTooSmall);
    ASSERT_EQ(count, 16);
    std::vector<QvNetwork> networks(static_cast<size_t>(count));
    // One record short: with room for 15 of 16 the call is refused and the count is raised to the
    // 16 needed, so a caller can allocate and call again.
    int small = count - 1;
    EXPECT_EQ(QvGetAllNetworks(networks.data(), &small), QvErrBufferTooSmall);
    EXPECT_EQ(small, count);
    ASSERT_EQ(QvGetAllNetworks(networks.data(), &count), QvSuccess);
    int withProbe = 0;
    bool sawFree = false;
    for (QvNetwork const& n : networks) {
        withProbe += n.hasProbe;
        sawFree = sawFree || std::string(n.ssid) == "CityFree";
    }
    EXPECT_EQ(withProbe, 3);
    EXPECT_TRUE(sawFree);
}

// A network whose profile is missing from the directory cannot be described: QvGetNetwork
// answers 1, and QvGetAllNetworks counts it but leaves its record zeroed.
TEST_F(EngineFixture, NetworkWithoutItsProfileIsCountedButNotDescribed) {
    // The extra list names profile 99, which the directory lacks. The macro is needed because a
    // fatal failure inside Start only returns from Start; without it the test would go on with no
    // proper engine.
    ASSERT_NO_FATAL_FAILURE(Start(QvTest::SeedOptions{true, true,
                                                      "<NetworkList proto=\"1\" id=\"9\" version=\"1\" profileid=\"99\">\n"
                                                      "<Network id=\"90\" name=\"Orphan\" rank=\"1\" scriptid=\"100\" "
                                                      "enctype=\"0\" security=\"0\"/>\n</NetworkList>\n"}));
    QvNetwork record;
    std::memset(&record, 0x5A, sizeof record);
    EXPECT_EQ(QvGetNetwork("Orphan", &record), QvErrGeneral);
    ASSERT_EQ(QvGetNetwork("Local", &record), QvSuccess);

    int count = 0;
    ASSERT_EQ(QvGetAllNetworks(nullptr, &count), QvErrBufferTooSmall);
    // One more than the 16 of the default directory: the orphan is counted.
    ASSERT_EQ(count, 17);
    std::vector<QvNetwork> networks(static_cast<size_t>(count));
    // The vector starts with value-initialised records, so a record the call never touched could
    // pass for a zeroed one. After this fill, zeros can only come from the call.
    std::memset(networks.data(), 0x5A, networks.size() * sizeof(QvNetwork));
    ASSERT_EQ(QvGetAllNetworks(networks.data(), &count), QvSuccess);
    EXPECT_EQ(count, 17);
    // Cleared with memset so that padding bytes are zero as well, because memcmp below compares
    // the whole record, padding included.
    QvNetwork zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    int zeroedRecords = 0;
    for (QvNetwork const& n : networks) {
        // strnlen keeps the read inside the field even if a record holds no NUL, as one left with
        // the fill pattern would not.
        EXPECT_NE(std::string(n.ssid, strnlen(n.ssid, sizeof n.ssid)), "Orphan");
        zeroedRecords += std::memcmp(&n, &zeroed, sizeof n) == 0 ? 1 : 0;
    }
    EXPECT_EQ(zeroedRecords, 1);
}

// The buffer rule of every text getter, on one getter with a known value.
TEST_F(EngineFixture, TextGettersFollowTheBufferRule) {
    char const* const value = "setting-value";
    // 13 characters and the NUL make 14. The sizes reported below count the NUL.
    int const needed = static_cast<int>(std::strlen(value)) + 1;
    char buffer[64];

    // 13 bytes would hold the characters but not the NUL, so the call is refused: the size becomes
    // 14 and the buffer keeps its '#'.
    int size = needed - 1;
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(QvGetServerSetting("/client/test-setting/", buffer, &size), QvErrBufferTooSmall);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(buffer[0], '#');

    // A null buffer with size 0 is a way to ask for the size needed; it is answered like a buffer
    // that is too small, not as a bad argument.
    size = 0;
    EXPECT_EQ(QvGetServerSetting("/client/test-setting/", nullptr, &size), QvErrBufferTooSmall);
    EXPECT_EQ(size, needed);

    size = needed;
    ASSERT_EQ(QvGetServerSetting("/client/test-setting/", buffer, &size), QvSuccess);
    EXPECT_STREQ(buffer, value);
    EXPECT_EQ(size, needed);

    EXPECT_EQ(QvGetServerSetting("/client/test-setting/", buffer, nullptr), QvErrBadArgument);
    EXPECT_EQ(QvGetServerSetting(nullptr, buffer, &size), QvErrBadArgument);
    EXPECT_EQ(QvGetServerSetting("", buffer, &size), QvErrBadArgument);
    EXPECT_EQ(QvGetServerSetting("/client/unknown/", buffer, &size), QvErrGeneral);

    // An empty value zeroes the buffer over the given size; a non-positive size zeroes nothing.
    std::memset(buffer, '#', sizeof buffer);
    // Only 8 of the 64 bytes are offered, so bytes 0 to 7 must become zero and byte 8 must keep
    // its '#'. The size comes back as 0, not 1: for an empty value the NUL is not counted.
    size = 8;
    ASSERT_EQ(QvGetPostAuthUrl(buffer, &size), QvSuccess);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
    EXPECT_EQ(buffer[8], '#');
    // With -5 the call still succeeds and sets the size to 0 but writes nothing, not even a NUL.
    // After such a call the buffer must not be read as a string.
    size = -5;
    buffer[0] = '#';
    EXPECT_EQ(QvGetPostAuthUrl(buffer, &size), QvSuccess);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(EngineFixture, ConfigurationAndDirectoryValues) {
    struct Case {
        char const* what;
        QvErrors (*getter)(char*, int*);
        char const* expected;
    } const cases[] = {
        {"group id", QvGetGroupId, "TSK-T"},
        {"SCC code", QvGetSCCCode, "SCC7"},
        {"brand", QvGetBrand, "Skylet"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[64];
        int size = sizeof buffer;
        ASSERT_EQ(c.getter(buffer, &size), QvSuccess);
        EXPECT_STREQ(buffer, c.expected);
    }
    char uas[512];
    int size = sizeof uas;
    ASSERT_EQ(QvGetUAS(uas, &size), QvSuccess);
    // Only the group id is looked for, so the rest of the text may change without breaking the
    // test.
    EXPECT_NE(std::string(uas).find("TSK-T"), std::string::npos) << uas;
    EXPECT_TRUE(QvGetEnableTracing());
    EXPECT_FALSE(QvGetCellularDataUsageEnable());
    EXPECT_EQ(QvEnableCellularDataUsage(true), QvSuccess);
    EXPECT_TRUE(QvGetCellularDataUsageEnable());
    EXPECT_EQ(QvSetFlushNUR(true), QvSuccess);
    int sequence = 0;
    EXPECT_EQ(QvGetLoginSequence(&sequence), QvErrGeneral);  // no RADIUS linkage configured
}

TEST_F(EngineFixture, MacAddressBufferRule) {
    char buffer[32];
    EXPECT_EQ(QvGetMacAddress(nullptr, 32), QvErrBadArgument);
    std::memset(buffer, '#', sizeof buffer);
    // The address has 17 characters, six pairs and five dashes, so 17 bytes lack room for the NUL
    // and 18 are just enough. The size is passed by value here, so unlike the text getters this
    // one cannot report how much it needs.
    EXPECT_EQ(QvGetMacAddress(buffer, 17), QvErrBufferTooSmall);
    EXPECT_EQ(QvGetMacAddress(buffer, 0), QvErrBufferTooSmall);
    ASSERT_EQ(QvGetMacAddress(buffer, 18), QvSuccess);
    EXPECT_STREQ(buffer, "02-00-00-00-00-00");
}

TEST_F(EngineFixture, PersistedEnvironmentGettersBeforeAnyRun) {
    char buffer[64];
    int size = sizeof buffer;
    EXPECT_EQ(QvGetReplyMessage(buffer, &size), QvErrGeneral);
    EXPECT_EQ(QvGetLogoutURL(buffer, &size), QvErrGeneral);
    EXPECT_EQ(QvGetCaptchaProxyDelay(buffer, &size), QvErrGeneral);
    // The captcha getters have an error code of their own for a missing value, where the getters
    // above answer QvErrGeneral.
    EXPECT_EQ(QvGetCaptchaChallenge(QvCaptchaText, buffer, &size), QvErrCaptchaValueMissing);
    // A type made from the bare number 4 gets the same answer as QvCaptchaText, not
    // QvErrBadArgument.
    EXPECT_EQ(QvGetCaptchaChallenge(static_cast<QvCaptchaType>(4), buffer, &size), QvErrCaptchaValueMissing);
    EXPECT_EQ(QvGetCaptchaChallengeRefresh(QvCaptchaImage, buffer, &size), QvErrCaptchaValueMissing);
    EXPECT_FALSE(QvHasLogoutUrlInPersistedEnv());
    // No IP configuration is known in the test: nothing kept from a probe applies.
    EXPECT_EQ(QvGetBMSExtendedParams(buffer, &size), QvErrGeneral);
}

}  // namespace

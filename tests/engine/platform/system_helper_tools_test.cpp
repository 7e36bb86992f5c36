// The VPN setup tools against python3-dbusmock's NetworkManager and polkitd templates on a
// private system bus the test starts: the setup right (allowed, denied, cancelled, no polkit),
// and finding, repairing, removing and describing VPN profiles added through NetworkManager's
// Settings interface. The shared preferences live in the test's own folder.

#include "platform/system_helper_tools.h"

#include <gtest/gtest.h>

#include "engine/platform/nm_mock_bus.h"
#include "platform/polkit_authority.h"
#include "support/temp_dir.h"

namespace {

using QV::QshtDictionary;
using QV::QVSystemHelperTools;
using QVTest::NmMockBus;
using Settings = std::map<std::string, std::map<std::string, sdbus::Variant>>;
using Tools = QVSystemHelperTools;

// Bus name, path and interface of the real polkit daemon. The mock answers under the same names on
// the private bus, so the checks made by the tools reach it without being told about a mock.
constexpr char kPolkitService[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kPolkitIface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
// The application id handed to the setup calls. It is also the key under which the tools remember
// a service id, which is why CopyVPNProfileServiceID is asked with it after a repair or an
// uninstall.
constexpr char kApp[] = "com.tamsel.skylet";

// Each test gets a new fixture from gtest, and so a new bus with no profiles and an empty
// preferences folder. Profiles are added and read back straight over D-Bus through the helpers
// below, so the expectations check what NetworkManager holds and not what the tools report about
// themselves.
class SystemHelperToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bool missing = false;
        std::string const why = bus_.Start(missing);
        // A missing mock package skips the test, while a bus that should start and doesn't fails
        // it. gtest still runs TearDown after a skip, so auth_ must already hold a null value by
        // then.
        if (missing) GTEST_SKIP() << why;
        ASSERT_EQ(why, "");
        ASSERT_TRUE(bus_.StartPolkit());
        ASSERT_TRUE(prefs_.Ok());
        // The tools keep their settings in static state, so they are set here before any call that
        // could read or store a service id.
        Tools::Settings settings;
        settings.sharedPreferencesFolder = prefs_.File("shared");
        settings.userCertificateFolder = prefs_.File("user");
        settings.systemCertificateFolder = prefs_.File("system");
        Tools::SetSettings(settings);
        auth_ = Tools::CreateAuthorization();
    }
    void TearDown() override {
        Tools::FreeAuthorization(auth_);
        // Back to the defaults, since the settings outlive the fixture and would otherwise go on
        // naming folders that belong to this test's prefs_.
        Tools::SetSettings({});
    }

    // Adds a profile through NetworkManager's Settings interface; its object path.
    std::string AddProfile(std::string const& id, std::string const& uuid, std::string const& serviceType,
                           int32_t priority = 0, std::string const& type = "vpn") {
        // A profile of type "vpn" gets a "vpn" section with its service type and data. For another
        // type that section is left out and serviceType is ignored, which is how the tests make a
        // Wi-Fi connection that shares a VPN profile's name.
        Settings s;
        s["connection"]["id"] = sdbus::Variant(id);
        s["connection"]["uuid"] = sdbus::Variant(uuid);
        s["connection"]["type"] = sdbus::Variant(type);
        // Stored as a signed 32-bit value, the type NetworkManager gives this setting. Priority()
        // reads it back as exactly that type.
        s["connection"]["autoconnect-priority"] = sdbus::Variant(priority);
        if (type == "vpn") {
            s["vpn"]["service-type"] = sdbus::Variant(serviceType);
            // The gateway comes from a block reserved for documentation, so it names no real host.
            s["vpn"]["data"] = sdbus::Variant(std::map<std::string, std::string>{{"gateway", "192.0.2.1"}});
        }
        return AddSettings(s);
    }
    // Adds whatever sections it is given, for tests that need more than AddProfile offers, such as
    // stored secrets. An error reply is thrown by sdbus-c++ and fails the test.
    std::string AddSettings(Settings const& s) {
        sdbus::ObjectPath path;
        bus_.Service(NmMockBus::kNmService, kSettingsPath)
            .callMethod("AddConnection")
            .onInterface("org.freedesktop.NetworkManager.Settings")
            .withArguments(s)
            .storeResultsTo(path);
        // An ObjectPath is a std::string underneath, so callers keep the path as plain text and
        // compare it with what the tools return.
        return path;
    }
    // Asks the service afresh on each call, so a test sees the profile as last saved. A result
    // kept from before a repair would still show the old priority.
    Settings ProfileSettings(std::string const& path) {
        Settings s;
        bus_.Service(NmMockBus::kNmService, path)
            .callMethod("GetSettings")
            .onInterface("org.freedesktop.NetworkManager.Settings.Connection")
            .storeResultsTo(s);
        return s;
    }
    // get names the exact D-Bus type, so a tool that saved the priority back as a 64-bit number
    // would fail here and not be quietly converted.
    int32_t Priority(std::string const& path) { return ProfileSettings(path)["connection"]["autoconnect-priority"].get<int32_t>(); }
    // Lists connections of every type, Wi-Fi included, so the counts taken from it cover more than
    // VPN profiles.
    std::vector<sdbus::ObjectPath> Profiles() {
        std::vector<sdbus::ObjectPath> paths;
        bus_.Service(NmMockBus::kNmService, kSettingsPath)
            .callMethod("ListConnections")
            .onInterface("org.freedesktop.NetworkManager.Settings")
            .storeResultsTo(paths);
        return paths;
    }
    // Replaces the template's list of allowed actions. No result is stored, but sdbus-c++ still
    // makes the call and waits for the reply when the statement ends, so the new list is in force
    // on the next line.
    void AllowPolkit(std::vector<std::string> const& actions) {
        bus_.Service(kPolkitService, kPolkitPath).callMethod("SetAllowed").onInterface(NmMockBus::kMockIface).withArguments(actions);
    }

    NmMockBus bus_;
    QVTest::TempDir prefs_;
    // Owned by the fixture: made at the end of SetUp and freed in TearDown. It stays null when
    // SetUp stops early.
    QV::AuthorizationRef auth_ = nullptr;
};

TEST_F(SystemHelperToolsTest, SetupRightFollowsPolkitsAnswer) {
    // Missing arguments are answered, not asserted.
    EXPECT_EQ(Tools::GetVPNProfileSetupRight(nullptr, kApp), Tools::kResultFailed);
    // An empty application id is refused in the same way as a null authorization, with
    // kResultFailed and not kResultDenied, so a caller can tell a bad call from a refusal.
    EXPECT_EQ(Tools::GetVPNProfileSetupRight(auth_, ""), Tools::kResultFailed);

    // The template denies every action until told otherwise.
    EXPECT_EQ(Tools::GetVPNProfileSetupRight(auth_, kApp), Tools::kResultDenied);
    // Some other action is allowed first, to show that the right is matched by its name and that a
    // non-empty list alone grants nothing.
    AllowPolkit({"some.other.action"});
    EXPECT_EQ(Tools::GetVPNProfileSetupRight(auth_, kApp), Tools::kResultDenied);
    AllowPolkit({Tools::kVPNSetupRight});
    EXPECT_EQ(Tools::GetVPNProfileSetupRight(auth_, kApp), Tools::kResultOk);

    // The check is interactive, for our own bus connection, with the application named.
    std::vector<sdbus::Struct<uint64_t, std::vector<sdbus::Variant>>> calls;
    // The mock keeps a record of each call as a timestamp and the list of arguments. Element 1 of
    // the struct is therefore the argument list, and calls.back() is the granted check.
    bus_.Service(kPolkitService, kPolkitPath)
        .callMethod("GetMethodCalls")
        .onInterface(NmMockBus::kMockIface)
        .withArguments(std::string("CheckAuthorization"))
        .storeResultsTo(calls);
    // Three checks are expected: the one with nothing allowed, the one with another action
    // allowed, and the granted one. ASSERT is used because the lines below index into the record.
    ASSERT_EQ(calls.size(), 3u);  // the missing-argument calls never reach polkit
    auto const& last = std::get<1>(calls.back());
    // CheckAuthorization takes the subject, the action id, the details, the flags and a
    // cancellation id, in that order. The indexes 0 to 3 below follow it.
    ASSERT_EQ(last.size(), 5u);
    EXPECT_EQ(last[1].get<std::string>(), Tools::kVPNSetupRight);
    auto const details = last[2].get<std::map<std::string, std::string>>();
    // The detail holds the display name and not the id passed in. Polkit puts it in place of
    // $(application) in the prompt, whose text the policy test at the end of the file checks.
    EXPECT_EQ(details.at("application"), "Tamsel");
    // Flag 1 allows user interaction. Without it polkit would answer at once and not ask the user
    // for a password.
    EXPECT_EQ(last[3].get<uint32_t>(), 1u);
    // A polkit subject is a kind and a dictionary of details. For "system-bus-name" the details
    // hold the bus name of the connection that is to be authorized.
    auto const subject = last[0].get<sdbus::Struct<std::string, std::map<std::string, sdbus::Variant>>>();
    EXPECT_EQ(std::get<0>(subject), "system-bus-name");
    // Unique connection names start with a colon, as in ":1.7", while well-known names do not. The
    // first character is enough to tell them apart, and the rest changes from run to run.
    EXPECT_EQ(std::get<1>(subject).at("name").get<std::string>().substr(0, 1), ":");
}

TEST_F(SystemHelperToolsTest, CancelledOrUnreachablePolkitIsDenied) {
    // The user dismissing the dialog comes back as polkit's Cancelled error.
    bus_.Service(kPolkitService, kPolkitPath)
        .callMethod("AddMethod")
        .onInterface(NmMockBus::kMockIface)
        .withArguments(std::string(kPolkitIface), std::string("CheckAuthorization"), std::string("(sa{sv})sa{ss}us"),
                       std::string("(bba{ss})"),
                       std::string("raise dbus.exceptions.DBusException('dismissed', "
                                   "name='org.freedesktop.PolicyKit1.Error.Cancelled')"));
    // The right is allowed on the template's list, so the denial that follows can come only from
    // the raised error.
    AllowPolkit({Tools::kVPNSetupRight});
    EXPECT_EQ(Tools::GetVPNProfileSetupRight(auth_, kApp), Tools::kResultDenied);
    std::string error;
    // The lower-level call keeps a dismissed dialog (Cancelled) apart from an unreachable service
    // (Failed, below). The setup right folds both into kResultDenied.
    EXPECT_EQ(QV::CheckPolkitAuthorization(Tools::kVPNSetupRight, {}, true, &error), QV::PolkitAnswer::Cancelled);

    // No bus at all.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + prefs_.File("no-bus")).c_str(), 1);
    // This needs the check to connect anew and read the variable at that moment. A connection kept
    // from the calls above would still reach the mock, and the test would not see a failed
    // connection.
    EXPECT_EQ(Tools::GetVPNProfileSetupRight(auth_, kApp), Tools::kResultDenied);
    EXPECT_EQ(QV::CheckPolkitAuthorization(Tools::kVPNSetupRight, {}, true, &error), QV::PolkitAnswer::Failed);
    EXPECT_NE(error, "");
    // The variable belongs to the whole process, so it is put back. The checks above are EXPECTs,
    // which carry on after a failure; an ASSERT among them could leave the test before this line.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
}

TEST_F(SystemHelperToolsTest, DescribesProfilesByServiceType) {
    // Each case adds one profile and looks it up twice, by uuid alone and by name alone. libreswan
    // and strongswan share type 3, so the type says less than the service name it came from.
    struct Case {
        char const* serviceType;
        int64_t expected;  // 0: not described
    };
    Case const cases[] = {
        {"org.freedesktop.NetworkManager.pptp", 1},      {"org.freedesktop.NetworkManager.l2tp", 2},
        {"org.freedesktop.NetworkManager.libreswan", 3}, {"org.freedesktop.NetworkManager.strongswan", 3},
        {"org.freedesktop.NetworkManager.openvpn", 0},   {"org.freedesktop.NetworkManager.wireguard", 0},
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.serviceType);
        std::string const id = "VPN " + std::to_string(n);
        // The name above has already used n, so the increment here gives both texts the same
        // digit: the first case is "VPN 0" with a uuid ending in 0. One digit is enough for up to
        // ten cases; beyond that the uuid would grow too long.
        std::string const uuid = "00000000-0000-4000-8000-00000000000" + std::to_string(n++);
        AddProfile(id, uuid, c.serviceType);
        for (QshtDictionary const& query : {QshtDictionary{{Tools::kVPNProfileServiceIDKey, uuid}},
                                            QshtDictionary{{Tools::kVPNProfileIDKey, id}}}) {
            QshtDictionary result;
            int const rc = Tools::GetInstalledVPNProfile(query, result);
            // HasVPNProfileInstalled has to agree with GetInstalledVPNProfile on the same query,
            // also for a profile that NetworkManager holds but the tools do not describe.
            EXPECT_EQ(Tools::HasVPNProfileInstalled(query), c.expected != 0);
            if (c.expected == 0) {
                // An unsupported service type fails exactly like a profile that does not exist.
                // The loop goes on to the next query, because there is no described type, uuid or
                // name to compare.
                EXPECT_EQ(rc, Tools::kResultFailed);
                continue;
            }
            ASSERT_EQ(rc, Tools::kResultOk);
            EXPECT_EQ(std::get<int64_t>(result.at(Tools::kVPNProfileTypeKey)), c.expected);
            EXPECT_EQ(std::get<std::string>(result.at(Tools::kVPNProfileServiceIDKey)), uuid);
            EXPECT_EQ(std::get<std::string>(result.at(Tools::kVPNProfileIDKey)), id);
        }
    }
    // A Wi-Fi connection of the same name is not a VPN profile.
    AddProfile("Office", "11111111-0000-4000-8000-000000000000", "", 0, "802-11-wireless");
    QshtDictionary result;
    EXPECT_EQ(Tools::GetInstalledVPNProfile({{Tools::kVPNProfileIDKey, std::string("Office")}}, result), Tools::kResultFailed);
    EXPECT_EQ(Tools::GetInstalledVPNProfile({{Tools::kVPNProfileIDKey, std::string("nobody")}}, result), Tools::kResultFailed);
}

// The starting priorities are 5, 7 and 3, so "Office" is neither first nor last and a repair has
// to look at the other profiles. They carry over from step to step: 8 after the first repair is
// what makes the last one reach 9.
TEST_F(SystemHelperToolsTest, RepairMovesTheProfileToTheFront) {
    std::string const pptp = AddProfile("Office", "aaaaaaaa-0000-4000-8000-000000000001", "org.freedesktop.NetworkManager.pptp", 5);
    std::string const l2tp = AddProfile("Home", "aaaaaaaa-0000-4000-8000-000000000002", "org.freedesktop.NetworkManager.l2tp", 7);
    std::string const other = AddProfile("Lab", "aaaaaaaa-0000-4000-8000-000000000003", "org.freedesktop.NetworkManager.openvpn", 3);

    struct Case {
        char const* what;
        QshtDictionary profile;
        int expected;
    };
    // A query without a usable uuid or name is kResultNoServiceKey, and an empty text counts as
    // absent. A usable query that matches nothing is kResultNoSuchService.
    Case const failures[] = {
        {"no service id or identifier", {{Tools::kVPNProfileTypeKey, int64_t{1}}}, Tools::kResultNoServiceKey},
        {"empty texts", {{Tools::kVPNProfileIDKey, std::string()}, {Tools::kVPNProfileServiceIDKey, std::string()}},
         Tools::kResultNoServiceKey},
        {"unknown uuid and name",
         {{Tools::kVPNProfileServiceIDKey, std::string("bbbbbbbb-0000-4000-8000-000000000000")},
          {Tools::kVPNProfileIDKey, std::string("Nowhere")}},
         Tools::kResultNoSuchService},
    };
    for (auto const& c : failures) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Tools::RepairVPNProfile(auth_, kApp, c.profile, nullptr), c.expected);
    }
    // "Office" exists, so these two fail because of the null authorization and the empty
    // application id and not because of the profile.
    EXPECT_EQ(Tools::RepairVPNProfile(nullptr, kApp, {{Tools::kVPNProfileIDKey, std::string("Office")}}, nullptr),
              Tools::kResultFailed);
    EXPECT_EQ(Tools::RepairVPNProfile(auth_, "", {{Tools::kVPNProfileIDKey, std::string("Office")}}, nullptr),
              Tools::kResultFailed);

    // By name (the uuid is unknown): raised above every other VPN profile and saved.
    QshtDictionary out;
    EXPECT_EQ(Tools::RepairVPNProfile(auth_, kApp,
                                      {{Tools::kVPNProfileServiceIDKey, std::string("cccccccc-0000-4000-8000-000000000000")},
                                       {Tools::kVPNProfileIDKey, std::string("Office")}},
                                      &out),
              Tools::kResultOk);
    // One above the highest of the others: they hold 7 and 3, so 5 becomes 8. The other two
    // priorities must stay as they were, since only the repaired profile is saved.
    EXPECT_EQ(Priority(pptp), 8);
    EXPECT_EQ(Priority(l2tp), 7);
    EXPECT_EQ(Priority(other), 3);
    // The uuid of the profile that was found, not the unknown one in the query. The same uuid is
    // then remembered for the application.
    EXPECT_EQ(std::get<std::string>(out.at(Tools::kVPNProfileServiceIDKey)), "aaaaaaaa-0000-4000-8000-000000000001");
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "aaaaaaaa-0000-4000-8000-000000000001");
    // The rest of the profile went back unchanged.
    EXPECT_EQ(ProfileSettings(pptp)["vpn"]["service-type"].get<std::string>(), "org.freedesktop.NetworkManager.pptp");
    EXPECT_EQ(ProfileSettings(pptp)["connection"]["id"].get<std::string>(), "Office");

    // Already in front: nothing is written again.
    bus_.ClearCalls(pptp);
    out.clear();
    // "Office" is at 8 and the next highest at 7, so there is nothing to raise. The call still
    // succeeds, and out is left empty to show that the profile was not changed.
    EXPECT_EQ(Tools::RepairVPNProfile(auth_, kApp, {{Tools::kVPNProfileIDKey, std::string("Office")}}, &out), Tools::kResultOk);
    EXPECT_TRUE(bus_.Calls(pptp, "Update").empty());
    EXPECT_TRUE(out.empty());

    // By uuid, even when the name would name another profile.
    EXPECT_EQ(Tools::RepairVPNProfile(auth_, kApp,
                                      {{Tools::kVPNProfileServiceIDKey, std::string("aaaaaaaa-0000-4000-8000-000000000002")},
                                       {Tools::kVPNProfileIDKey, std::string("Office")}},
                                      nullptr),
              Tools::kResultOk);
    // The uuid chose "Home", which goes from 7 to one above the 8 of "Office". Had the name won,
    // "Office" would already be in front and this would still read 7.
    EXPECT_EQ(Priority(l2tp), 9);
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "aaaaaaaa-0000-4000-8000-000000000002");
}

// 999 is the highest autoconnect priority NetworkManager accepts. With two profiles there, one
// above the other would be 1000, so the repair has to stop at the limit.
TEST_F(SystemHelperToolsTest, RepairAtTheTopPriorityStillSaves) {
    std::string const top = AddProfile("Top", "dddddddd-0000-4000-8000-000000000001", "org.freedesktop.NetworkManager.pptp", 999);
    std::string const tied = AddProfile("Tied", "dddddddd-0000-4000-8000-000000000002", "org.freedesktop.NetworkManager.l2tp", 999);
    // No room above 999: the order cannot change, the profile is still saved and remembered.
    EXPECT_EQ(Tools::RepairVPNProfile(auth_, kApp, {{Tools::kVPNProfileIDKey, std::string("Tied")}}, nullptr), Tools::kResultOk);
    EXPECT_EQ(Priority(tied), 999);
    EXPECT_EQ(Priority(top), 999);
    // A tie does not count as being in front, so one Update is sent even though the number stays
    // 999. Compare the repair above, where a clear lead leads to no write at all.
    EXPECT_EQ(bus_.Calls(tied, "Update").size(), 1u);
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "dddddddd-0000-4000-8000-000000000002");
}

TEST_F(SystemHelperToolsTest, UninstallDeletesEveryMatchingProfile) {
    AddProfile("Office", "eeeeeeee-0000-4000-8000-000000000001", "org.freedesktop.NetworkManager.pptp");
    AddProfile("Office", "eeeeeeee-0000-4000-8000-000000000002", "org.freedesktop.NetworkManager.l2tp");
    AddProfile("Home", "eeeeeeee-0000-4000-8000-000000000003", "org.freedesktop.NetworkManager.l2tp");
    std::string const keep = AddProfile("Lab", "eeeeeeee-0000-4000-8000-000000000004", "org.freedesktop.NetworkManager.l2tp");
    AddProfile("Office", "eeeeeeee-0000-4000-8000-000000000005", "", 0, "802-11-wireless");
    // The remembered id points at the first "Office" profile, one of those about to be deleted, so
    // that the uninstall has something to forget.
    ASSERT_TRUE(Tools::SetVPNProfileServiceID(kApp, "eeeeeeee-0000-4000-8000-000000000001"));

    // A type alone does not select a profile. The call fails and deletes nothing, where it might
    // otherwise have taken every PPTP profile; the count of five below confirms it.
    EXPECT_EQ(Tools::UninstallVPNProfile(auth_, kApp, {{Tools::kVPNProfileTypeKey, int64_t{1}}}), Tools::kResultFailed);
    EXPECT_EQ(Tools::UninstallVPNProfile(nullptr, kApp, {{Tools::kVPNProfileIDKey, std::string("Office")}}), Tools::kResultFailed);
    EXPECT_EQ(Profiles().size(), 5u);

    // Both "Office" VPN profiles by name, "Home" by uuid; the Wi-Fi "Office" and "Lab" stay.
    EXPECT_EQ(Tools::UninstallVPNProfile(auth_, kApp,
                                         {{Tools::kVPNProfileIDKey, std::string("Office")},
                                          {Tools::kVPNProfileServiceIDKey, std::string("eeeeeeee-0000-4000-8000-000000000003")}}),
              Tools::kResultOk);
    auto const left = Profiles();
    // Five were added and three removed: two by name and one by uuid. The name and the uuid are
    // alternatives here, so a profile needs to match just one of them.
    ASSERT_EQ(left.size(), 2u);
    // "Lab" was added before the Wi-Fi "Office", so it comes first in the list that is left.
    EXPECT_EQ(left[0], keep);
    // The profile behind the remembered id is gone, so the id is cleared with it.
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "");

    // Nothing left to match: still success, and the stored id is not touched.
    ASSERT_TRUE(Tools::SetVPNProfileServiceID(kApp, "kept"));
    // Removing what is already gone counts as done, so a repeated uninstall is harmless. The Wi-Fi
    // "Office" is still there but does not match.
    EXPECT_EQ(Tools::UninstallVPNProfile(auth_, kApp, {{Tools::kVPNProfileIDKey, std::string("Office")}}), Tools::kResultOk);
    EXPECT_EQ(Tools::CopyVPNProfileServiceID(kApp), "kept");
}

TEST_F(SystemHelperToolsTest, ServiceSettingsReadAndWrittenByName) {
    std::string const path = AddProfile("Office", "ffffffff-0000-4000-8000-000000000001", "org.freedesktop.NetworkManager.l2tp", 4);
    std::string const uuid = "ffffffff-0000-4000-8000-000000000001";
    // The lookup goes from uuid to D-Bus object path, and an unknown uuid gives an empty text and
    // no error.
    EXPECT_EQ(Tools::CopySerivcePathLink(uuid), path);
    EXPECT_EQ(Tools::CopySerivcePathLink("ffffffff-0000-4000-8000-00000000ffff"), "");

    QshtDictionary settings;
    // The settings come back flat: section and setting are joined by a dot, and an entry of a text
    // dictionary adds its key, so the gateway inside the vpn data becomes "vpn.data.gateway".
    ASSERT_EQ(Tools::GetServiceSettings(uuid, settings), Tools::kResultOk);
    EXPECT_EQ(std::get<std::string>(settings.at("connection.id")), "Office");
    // A 32-bit number on the bus is widened to int64_t, the one integer type these results use.
    EXPECT_EQ(std::get<int64_t>(settings.at("connection.autoconnect-priority")), 4);
    EXPECT_EQ(std::get<std::string>(settings.at("vpn.service-type")), "org.freedesktop.NetworkManager.l2tp");
    EXPECT_EQ(std::get<std::string>(settings.at("vpn.data.gateway")), "192.0.2.1");

    // Each value keeps its D-Bus type; new ones are text or 32-bit numbers.
    ASSERT_EQ(Tools::SetServiceSettings(auth_, uuid,
                                        {{"vpn.data.gateway", std::string("192.0.2.9")},
                                         {"vpn.data.user", std::string("alice")},
                                         {"connection.autoconnect-priority", int64_t{-5}},
                                         {"connection.zone", std::string("work")},
                                         {"connection.auth-retries", int64_t{2}}}),
              Tools::kResultOk);
    // Read once after the save. Being const it is searched with at(), which throws for a missing
    // setting where operator[] would add an empty one.
    Settings const after = ProfileSettings(path);
    auto const data = after.at("vpn").at("data").get<std::map<std::string, std::string>>();
    // The whole map is compared: the gateway is replaced, the user is added beside it, and no
    // other entry appears.
    EXPECT_EQ(data, (std::map<std::string, std::string>{{"gateway", "192.0.2.9"}, {"user", "alice"}}));
    EXPECT_EQ(after.at("connection").at("autoconnect-priority").get<int32_t>(), -5);
    EXPECT_EQ(after.at("connection").at("zone").get<std::string>(), "work");
    EXPECT_EQ(after.at("connection").at("auth-retries").get<int32_t>(), 2);
    EXPECT_EQ(after.at("connection").at("id").get<std::string>(), "Office");

    // A value that does not fit its setting changes nothing.
    struct Case {
        // One case for each way to be refused: a number for a text, a text for a number, a number
        // too large for 32 bits, a number in a text dictionary, a name without a dot, and a name
        // with an empty section.
        char const* key;
        QV::QshtValue value;
    } const refused[] = {
        {"connection.id", int64_t{7}},
        {"connection.autoconnect-priority", std::string("high")},
        {"connection.autoconnect-priority", int64_t{1} << 40},
        {"vpn.data.gateway", int64_t{1}},
        {"nodot", std::string("x")},
        {".name", std::string("x")},
    };
    // The successful save above was recorded too, so the record is emptied before counting writes
    // again.
    bus_.ClearCalls(path);
    for (auto const& c : refused) {
        SCOPED_TRACE(c.key);
        // Each value is sent in a call of its own, so one refusal cannot hide another that was
        // wrongly accepted.
        EXPECT_EQ(Tools::SetServiceSettings(auth_, uuid, {{c.key, c.value}}), Tools::kResultFailed);
    }
    EXPECT_TRUE(bus_.Calls(path, "Update").empty());
    EXPECT_EQ(Tools::SetServiceSettings(nullptr, uuid, {}), Tools::kResultFailed);
    EXPECT_EQ(Tools::SetServiceSettings(auth_, "ffffffff-0000-4000-8000-00000000ffff", {}), Tools::kResultFailed);
    EXPECT_EQ(Tools::GetServiceSettings("", settings), Tools::kResultFailed);
}

// Update replaces the whole connection, and GetSettings leaves secrets out of its answer. Saving
// just what GetSettings returned would drop the stored password, so the tool has to fetch the
// secrets and put them back before saving.
TEST_F(SystemHelperToolsTest, SavingAProfileKeepsItsStoredSecrets) {
    Settings s;
    s["connection"]["id"] = sdbus::Variant(std::string("Secret"));
    s["connection"]["uuid"] = sdbus::Variant(std::string("99999999-0000-4000-8000-000000000001"));
    s["connection"]["type"] = sdbus::Variant(std::string("vpn"));
    s["vpn"]["service-type"] = sdbus::Variant(std::string("org.freedesktop.NetworkManager.pptp"));
    s["vpn"]["secrets"] = sdbus::Variant(std::map<std::string, std::string>{{"password", "hunter2"}});
    std::string const path = AddSettings(s);
    // The other profile, at 10, makes the repair change something. A profile already in front
    // would not be saved, and there would be no Update to look at.
    AddProfile("Other", "99999999-0000-4000-8000-000000000002", "org.freedesktop.NetworkManager.pptp", 10);

    ASSERT_EQ(Tools::RepairVPNProfile(auth_, kApp, {{Tools::kVPNProfileIDKey, std::string("Secret")}}, nullptr), Tools::kResultOk);
    // The replacement sent to NetworkManager carries the secret it had stored.
    auto const updates = bus_.Calls(path, "Update");
    ASSERT_EQ(updates.size(), 1u);
    // The first argument of the first recorded Update is the full replacement connection.
    auto const sent = updates[0][0].get<Settings>();
    auto const secrets = sent.at("vpn").at("secrets").get<std::map<std::string, std::string>>();
    EXPECT_EQ(secrets.at("password"), "hunter2");
    // "Secret" was added without a priority. It is still raised to one above the 10 of "Other",
    // which gives 11.
    EXPECT_EQ(sent.at("connection").at("autoconnect-priority").get<int32_t>(), 11);
}

// The bus keeps running and only the service is gone. Repair must then answer kResultFailed and
// not kResultNoSuchService, because a list that could not be read does not show that the profile
// is missing.
TEST_F(SystemHelperToolsTest, NoNetworkManagerFailsEveryProfileOperation) {
    ASSERT_TRUE(bus_.KillNetworkManager());
    QshtDictionary const profile{{Tools::kVPNProfileIDKey, std::string("Office")}};
    QshtDictionary result;
    EXPECT_EQ(Tools::GetInstalledVPNProfile(profile, result), Tools::kResultFailed);
    EXPECT_EQ(Tools::RepairVPNProfile(auth_, kApp, profile, nullptr), Tools::kResultFailed);
    EXPECT_EQ(Tools::UninstallVPNProfile(auth_, kApp, profile), Tools::kResultFailed);
    EXPECT_EQ(Tools::InstallVPNProfile(auth_, kApp, profile), Tools::kResultFailed);
    EXPECT_EQ(Tools::GetServiceSettings("aaaaaaaa-0000-4000-8000-000000000001", result), Tools::kResultFailed);
    // This call has no result code, so a missing service looks the same as an unknown uuid: an
    // empty text.
    EXPECT_EQ(Tools::CopySerivcePathLink("aaaaaaaa-0000-4000-8000-000000000001"), "");
}

// The policy file shipped for polkit declares the action the code asks for, with the prompt
// that names the application.
TEST(SystemHelperToolsPolicy, ShippedActionMatchesTheCheckedRight) {
    // The source folder comes from the environment, and the test is skipped when it is not given.
    // No bus is needed, so this is a plain TEST outside the fixture.
    char const* source = std::getenv("TAMSEL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "TAMSEL_SOURCE_DIR is not set";
    // The file is named after the action id, so a renamed right without a renamed policy file
    // fails at the open below.
    std::string const path = std::string(source) + "/share/polkit-1/actions/" + Tools::kVPNSetupRight + ".policy";
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // Closed before the first check on the text, so no failing check can leave the file open.
    std::fclose(f);
    EXPECT_NE(text.find(std::string("<action id=\"") + Tools::kVPNSetupRight + "\">"), std::string::npos);
    // $(application) must stay in the text as it is: polkit fills it from the "application" detail
    // that the setup right sends with each check.
    EXPECT_NE(text.find("<message>$(application) needs your permission to setup the VPN service</message>"), std::string::npos);
}

}  // namespace

// The free-network exclusion list: what the stored document excludes, damaged files, run-time
// additions, and the refresh through the seed and the operator's server (a loopback server).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <unistd.h>

#include "applayer/free_networks_exclusion_list.h"
#include "foundation/clock.h"
#include "support/temp_dir.h"
#include "testserver/test_proxy.h"
#include "testserver/test_server.h"

using TamselAppLayer::FreeNetworksExclusionList;

namespace {

// Builds the stored file's bytes: the marker in bytes 0 to 7, the time in bytes 8 to 15, both in
// the machine's byte order, then the JSON text. DatFile(1, 5, "") is therefore exactly the 16-byte
// header.
std::string DatFile(uint64_t marker, int64_t time, std::string const& document) {
    uint64_t const header[2] = {marker, static_cast<uint64_t>(time)};
    return std::string(reinterpret_cast<char const*>(header), 16) + document;
}

QVTest::ScriptedResponse Reply(int status, std::string body) {
    QVTest::ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Whole seconds, the unit of the stored time. The clock moves on while a test runs, which is why
// comparisons with it allow 5 seconds.
int64_t Now() { return QV::SystemClock().NowWallMs() / 1000; }

// Reads the time back from where DatFile puts it. A text shorter than the header, such as the
// "<missing>" that stands for an absent file, gives 0 and so fails a comparison with the present
// instead of reading past the end.
int64_t StoredTime(std::string const& file) {
    int64_t t = 0;
    if (file.size() >= 16) std::memcpy(&t, file.data() + 8, 8);
    return t;
}

struct Net {
    std::string ssid;
    unsigned char bssid[6];
};

// The documents here name this network by SSID only, so when it is excluded the match comes from
// its name and not from its BSSID.
Net const kPlain{"Plain", {0, 0, 0, 0, 0, 1}};

// Gives each test an empty directory and a list that is not yet initialized. A test writes its
// files first and then calls Load, except where it checks what happens before that.
class ExclusionListTest : public ::testing::Test {
protected:
    QVTest::TempDir dir;
    FreeNetworksExclusionList list;

    QV::QvString DataPath() { return QV::QvString((dir.Path() + "/").c_str()); }
    QVRESULT Load() { return list.Initialize(DataPath(), "nwkexclusion.dat"); }
    bool Excluded(Net const& n) {
        return list.IsNetworkExcluded(reinterpret_cast<unsigned char const*>(n.ssid.data()),
                                      static_cast<int>(n.ssid.size()), n.bssid);
    }
};

TEST_F(ExclusionListTest, WhatTheDocumentExcludes) {
    // An entry between "!" and "~" is a pattern, so "!Cafe*~" covers "Cafe Corner"; "!~" has
    // nothing between the marks and counts as a plain name. The SSID rows below use an unlisted
    // BSSID and the BSSID rows the unlisted name "Any", so each row tests one rule.
    ASSERT_TRUE(dir.Write("nwkexclusion.dat",
                          DatFile(1, Now(), R"({"ssids":["Airport Free","!Cafe*~","!~"],)"
                                            R"("bssids":["00:11:22:AA:BB:CC","00:11:22:aa:bb:dd"],"other":["Plain"]})")));
    ASSERT_FALSE(QV::Failed(Load()));
    struct Case {
        char const* what;
        Net net;
        bool excluded;
    } const cases[] = {
        {"exact SSID", {"Airport Free", {1, 2, 3, 4, 5, 6}}, true},
        {"SSID differing in case", {"airport free", {1, 2, 3, 4, 5, 6}}, false},
        {"wildcard match", {"Cafe Corner", {1, 2, 3, 4, 5, 6}}, true},
        {"two-character entry is an exact SSID", {"!~", {1, 2, 3, 4, 5, 6}}, true},
        {"upper-case BSSID entry", {"Any", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}}, true},
        {"lower-case BSSID entry never matches", {"Any", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xDD}}, false},
        {"unknown members are ignored", kPlain, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.excluded, Excluded(c.net));
    }
}

TEST_F(ExclusionListTest, FullLengthSsidIsComparedByItsBytes) {
    // 32 bytes is the longest SSID that Wi-Fi allows, so there may be no room for a closing zero
    // and the length must decide.
    std::string const ssid32(32, 'Z');
    ASSERT_TRUE(dir.Write("nwkexclusion.dat", DatFile(1, Now(), "{\"ssids\":[\"" + ssid32 + "\"]}")));
    ASSERT_FALSE(QV::Failed(Load()));
    unsigned char raw[32 + 8];
    std::memset(raw, 'Z', sizeof raw);  // bytes beyond the SSID's length must not count
    unsigned char const bssid[6] = {};
    EXPECT_TRUE(list.IsNetworkExcluded(raw, 32, bssid));
    // The first 31 bytes are only a prefix of the 32-byte entry, which must not count as a match.
    EXPECT_FALSE(list.IsNetworkExcluded(raw, 31, bssid));
}

// A damaged file never stops start-up: it is kept aside as "nwkexclusion.dat.damaged" and the
// list is rebuilt from the seed "exclusion.txt", as for a missing file.
TEST_F(ExclusionListTest, LoadingDamagedFiles) {
    std::string random(300, '\0');
    // A fixed formula, so the bytes are the same on every run. At 300 bytes the file is longer
    // than the header and has to be rejected by its content, not its size.
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        char const* what;
        bool write;
        std::string contents;
        bool setAside;
    } const cases[] = {
        {"missing file: empty list", false, "", false},
        {"header only: empty list", true, DatFile(1, 5, ""), false},
        {"zero length", true, "", true},
        {"shorter than the header", true, std::string("\x01\x00\x00", 3), true},
        {"document that does not parse", true, DatFile(1, 5, "{\"ssids\":[\"Plain\""), true},
        {"another marker", true, DatFile(2, 5, R"({"ssids":["Plain"]})"), true},
        {"random bytes", true, random, true},
    };
    // Both files are removed first, or a row would find the stored or set-aside file of the row
    // before it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(dir.File("nwkexclusion.dat").c_str());
        ::unlink(dir.File("nwkexclusion.dat.damaged").c_str());
        if (c.write) {
            ASSERT_TRUE(dir.Write("nwkexclusion.dat", c.contents));
        }
        // Written anew for each row because an import removes the seed.
        ASSERT_TRUE(dir.Write("exclusion.txt", R"({"ssids":["Plain"]})"));
        FreeNetworksExclusionList fresh;
        QVRESULT const r = fresh.Initialize(DataPath(), "nwkexclusion.dat");
        EXPECT_FALSE(QV::Failed(r));
        EXPECT_TRUE(fresh.IsInitialized());
        // An absent file reads as "<missing>", which equals no row's contents. The zero-length row
        // thus passes only if an empty set-aside file really exists.
        EXPECT_EQ(c.setAside, dir.Read("nwkexclusion.dat.damaged") == c.contents);
        unsigned char const* ssid = reinterpret_cast<unsigned char const*>("Plain");
        // The seed is already in place, yet "Plain" is not excluded: Initialize leaves the seed
        // for Update to import.
        EXPECT_FALSE(fresh.IsNetworkExcluded(ssid, 5, kPlain.bssid));
        if (c.setAside) {
            // The seed import of a missing file rebuilds it.
            EXPECT_EQ("<missing>", dir.Read("nwkexclusion.dat"));
            bool updated = false;
            FreeNetworksExclusionList::UERDiagnostics diagnostics;
            // Nothing needs to answer at this address, since the seed is imported before a server
            // is asked.
            EXPECT_FALSE(QV::Failed(fresh.Update("http://127.0.0.1:1/exclusions", updated, diagnostics)));
            EXPECT_TRUE(updated);
            EXPECT_FALSE(QV::Failed(fresh.ReInitialize()));
            EXPECT_TRUE(fresh.IsNetworkExcluded(ssid, 5, kPlain.bssid));
        }
    }
}

TEST_F(ExclusionListTest, RunTimeAdditionsLastUntilReload) {
    ASSERT_FALSE(QV::Failed(Load()));
    // Its SSID is never added, so the verdict on it rests on the BSSID alone.
    Net const failedAp{"Other", {9, 9, 9, 9, 9, 9}};
    EXPECT_FALSE(Excluded(kPlain));
    list.AddSSID(reinterpret_cast<unsigned char const*>(kPlain.ssid.data()), 5);
    list.AddBSSID(failedAp.bssid);
    EXPECT_TRUE(Excluded(kPlain));
    EXPECT_TRUE(Excluded(failedAp));
    EXPECT_EQ("<missing>", dir.Read("nwkexclusion.dat"));  // never written to the file
    EXPECT_FALSE(QV::Failed(list.ReInitialize()));
    EXPECT_FALSE(Excluded(kPlain));
    EXPECT_FALSE(Excluded(failedAp));
}

// Adds a loopback server to the list fixture. The proxy settings are cleared first so that
// requests go straight to it, and a server that does not start ends the test before its body runs.
class ExclusionUpdateTest : public ExclusionListTest {
protected:
    void SetUp() override {
        QVTest::ClearProxyEnvironment();
        ASSERT_TRUE(server.Start());
        server.SetRoute("/list", Reply(200, R"({"ssids":["Served"]})"));
    }
    QVRESULT Update(bool& updated, FreeNetworksExclusionList::UERDiagnostics& d, std::string const& path = "/list") {
        return list.Update(QV::QvString(server.Url(path).c_str()), updated, d);
    }
    QVTest::TestServer server;
};

TEST_F(ExclusionUpdateTest, SeedIsImportedBackdatedThenTheServerIsAsked) {
    ASSERT_TRUE(dir.Write("exclusion.txt", R"({"ssids":["Seeded"]})"));
    ASSERT_FALSE(QV::Failed(Load()));
    bool updated = false;
    FreeNetworksExclusionList::UERDiagnostics d;
    ASSERT_EQ(0u, Update(updated, d));
    EXPECT_TRUE(updated);
    // The import ends the first update: no request goes out, and sent stays 0.
    EXPECT_EQ(0u, server.RequestCount());
    EXPECT_EQ(0, d.sent);
    EXPECT_EQ("<missing>", dir.Read("exclusion.txt"));
    std::string const stored = dir.Read("nwkexclusion.dat");
    EXPECT_EQ(R"({"ssids":["Seeded"]})", stored.substr(16));
    // 691200 seconds is eight days, one more than the 604800 of the refresh interval, so the
    // imported seed is already overdue at the next check.
    EXPECT_NEAR(Now() - 691200, StoredTime(stored), 5);
    ASSERT_FALSE(QV::Failed(list.ReInitialize()));
    EXPECT_TRUE(Excluded({"Seeded", {}}));

    // Eight days old: due at once.
    ASSERT_EQ(0u, Update(updated, d));
    EXPECT_TRUE(updated);
    EXPECT_EQ(1u, server.RequestCount());
    EXPECT_EQ(1, d.sent);
    EXPECT_EQ("SUCCESS", std::string(d.result));
    EXPECT_NEAR(Now(), d.checkTime, 5);
    EXPECT_EQ(d.checkTime + 604800, d.nextUpdate);
    ASSERT_FALSE(QV::Failed(list.ReInitialize()));
    EXPECT_TRUE(Excluded({"Served", {}}));
    // The served list replaces the seed's entries; the two are not merged.
    EXPECT_FALSE(Excluded({"Seeded", {}}));

    // Just refreshed: not due.
    FreeNetworksExclusionList::UERDiagnostics later;
    ASSERT_EQ(0u, Update(updated, later));
    EXPECT_FALSE(updated);
    EXPECT_EQ(1u, server.RequestCount());
    EXPECT_EQ(0, later.sent);
}

TEST_F(ExclusionUpdateTest, AnswersOtherThan200KeepTheStoredList) {
    server.SetRoute("/same", Reply(304, ""));
    server.SetRoute("/broken", Reply(500, "oops"));
    QVTest::ScriptedResponse cut = Reply(200, R"({"ssids":["Served","Second","Third"]})");
    // The first 20 bytes end just after the quote that opens "Second". "Served" arrives whole, and
    // still nothing of the cut list may be stored.
    cut.closeAfterBodyBytes = 20;  // the connection breaks part-way through the list
    server.SetRoute("/cut", cut);
    struct Case {
        char const* what;
        char const* path;
        QVRESULT result;
        char const* text;
    } const cases[] = {
        {"not modified", "/same", 0, "UPTODATE"},
        {"server error", "/broken", 0x80000000u, "FAILURE"},
        {"list cut short", "/cut", 0x80000000u, "FAILURE"},
    };
    // 700000 seconds is past the 604800 limit, so every row does send its request.
    int64_t const stamp = Now() - 700000;
    std::string const file = DatFile(1, stamp, R"({"ssids":["Kept"]})");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(dir.Write("nwkexclusion.dat", file));
        FreeNetworksExclusionList fresh;
        ASSERT_FALSE(QV::Failed(fresh.Initialize(DataPath(), "nwkexclusion.dat")));
        // Starts as true, so the check below shows that Update itself sets it to false.
        bool updated = true;
        FreeNetworksExclusionList::UERDiagnostics d;
        EXPECT_EQ(c.result, fresh.Update(QV::QvString(server.Url(c.path).c_str()), updated, d));
        EXPECT_FALSE(updated);
        EXPECT_EQ(1, d.sent);
        EXPECT_EQ(c.text, std::string(d.result));
        // Counted from the stored time, not from this check: the result is 95200 seconds in the
        // past, so the list stays due. Even after a 304 the file keeps its old time.
        EXPECT_EQ(stamp + 604800, d.nextUpdate);
        EXPECT_EQ(file, dir.Read("nwkexclusion.dat"));
    }
}

// A stored time in the future or before 1970 (a damaged header, a clock set back) makes the
// list due at every check: the next update is reported as now, without overflow.
TEST_F(ExclusionUpdateTest, StoredTimeOutsideThePastReportsTheNextUpdateAsNow) {
    server.SetRoute("/same", Reply(304, ""));
    // Adding the week to INT64_MAX would overflow, and adding it to -1 would give 604799, a moment
    // in January 1970. In all three cases the time of the check is reported instead.
    int64_t const stamps[] = {INT64_MAX, -1, Now() + 86400};
    for (int64_t const stamp : stamps) {
        SCOPED_TRACE(stamp);
        ASSERT_TRUE(dir.Write("nwkexclusion.dat", DatFile(1, stamp, R"({"ssids":["Kept"]})")));
        FreeNetworksExclusionList fresh;
        ASSERT_FALSE(QV::Failed(fresh.Initialize(DataPath(), "nwkexclusion.dat")));
        bool updated = true;
        FreeNetworksExclusionList::UERDiagnostics d;
        EXPECT_EQ(0u, fresh.Update(QV::QvString(server.Url("/same").c_str()), updated, d));
        EXPECT_EQ("UPTODATE", std::string(d.result));
        EXPECT_EQ(d.checkTime, d.nextUpdate);
    }
}

TEST_F(ExclusionUpdateTest, WhenARefreshIsDue) {
    struct Case {
        char const* what;
        int64_t age;  // seconds since the stored update; negative: in the future
        bool asks;
    } const cases[] = {
        {"six days old", 6 * 86400, false},
        {"seven days old", 604800 + 2, true},
        {"dated in the future", -86400, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is shared by the rows, so its count must start from zero for each; a due row
        // then has to make exactly one request.
        server.ClearRequests();
        ASSERT_TRUE(dir.Write("nwkexclusion.dat", DatFile(1, Now() - c.age, R"({"ssids":["Old"]})")));
        FreeNetworksExclusionList fresh;
        ASSERT_FALSE(QV::Failed(fresh.Initialize(DataPath(), "nwkexclusion.dat")));
        bool updated = false;
        FreeNetworksExclusionList::UERDiagnostics d;
        EXPECT_EQ(0u, fresh.Update(QV::QvString(server.Url("/list").c_str()), updated, d));
        EXPECT_EQ(c.asks, server.RequestCount() == 1);
        EXPECT_EQ(c.asks, updated);
    }
}

TEST_F(ExclusionUpdateTest, UnreachableServerLeavesEverythingAsItWas) {
    ASSERT_FALSE(QV::Failed(Load()));
    QVTest::RefusingPort refusing;
    bool updated = true;
    FreeNetworksExclusionList::UERDiagnostics d;
    QVRESULT const r = list.Update(QV::QvString(refusing.Url("/list").c_str()), updated, d);
    EXPECT_TRUE(QV::Failed(r));
    EXPECT_FALSE(updated);
    // No connection was made, so the request does not count as sent, unlike the failed answers
    // above, which report 1.
    EXPECT_EQ(0, d.sent);
    EXPECT_EQ("<missing>", dir.Read("nwkexclusion.dat"));
}

TEST_F(ExclusionUpdateTest, NothingToDoWithoutUrlOrBeforeInitialize) {
    bool updated = false;
    FreeNetworksExclusionList::UERDiagnostics d;
    // Comes before Load on purpose: a list that is not initialized refuses the update, and the
    // count at the end shows that it made no request.
    EXPECT_EQ(0x80000000u, Update(updated, d));
    ASSERT_FALSE(QV::Failed(Load()));
    EXPECT_EQ(0u, list.Update(QV::QvString(""), updated, d));
    EXPECT_EQ(0u, server.RequestCount());
}

TEST_F(ExclusionUpdateTest, RestoreDefaultsDropsTheStoredList) {
    ASSERT_TRUE(dir.Write("nwkexclusion.dat", DatFile(1, Now(), R"({"ssids":["Plain"]})")));
    // Refused before Load, and the stored file survives, as the Load that follows still finds
    // "Plain" in it.
    EXPECT_EQ(0x80000000u, list.RestoreDefaults());
    ASSERT_FALSE(QV::Failed(Load()));
    EXPECT_TRUE(Excluded(kPlain));
    EXPECT_FALSE(QV::Failed(list.RestoreDefaults()));
    // No ReInitialize is needed here: the entries in memory go together with the file.
    EXPECT_FALSE(Excluded(kPlain));
    EXPECT_FALSE(list.DoesNwkExclusionDatFileExist());
}

}  // namespace

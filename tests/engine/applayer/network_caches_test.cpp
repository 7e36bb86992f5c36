// The probe and rating caches and the file map under them: counting, file layout, damaged
// headers and tails, and recovery at start-up.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdio>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "applayer/network_caches.h"
#include "foundation/background_file_writes.h"
#include "support/temp_dir.h"

using TamselAppLayer::BssidRatingsCache;
using TamselAppLayer::NetworkCaches;
using TamselAppLayer::ProbeCache;
using TamselAppLayer::SsidRatingsCache;

namespace {

// The bytes include a zero, a leading-zero nibble and letters above 9, so the expected key text
// "001A2BC3D4FF" shows the rule: two upper-case hex digits for each byte, zeros kept, no
// separators. That makes 12 characters, the key width the BSSID caches are opened with.
unsigned char const kBssid[6] = {0x00, 0x1a, 0x2B, 0xc3, 0xD4, 0xff};
unsigned char const kSsid[] = "CoffeeNet";

// Lays the words out in memory order, as they stand in a cache file. Three of them make the
// 24-byte header: version, key width, value width. Words({1, 12, 8}) is thus version 1 with
// 12-byte keys and 8-byte values.
std::string Words(std::vector<uint64_t> const& words) {
    return std::string(reinterpret_cast<char const*>(words.data()), words.size() * 8);
}

// One file record: the key padded with zero bytes to the width, then the eight bytes of the value.
// Width 12 gives 20 bytes and width 32 gives 40. A key longer than the width would be cut by the
// resize.
std::string Record(std::string key, int width, int64_t value) {
    key.resize(static_cast<size_t>(width), '\0');
    return key + std::string(reinterpret_cast<char const*>(&value), 8);
}

// The caches save through the background writer: the test reads or replaces a file only once
// the writes handed over have landed.
class SettledDir : public QVTest::TempDir {
public:
    std::string Read(std::string const& name) const {
        QV::FlushBackgroundWrites();
        return TempDir::Read(name);
    }
    bool Write(std::string const& name, std::string const& contents) const {
        QV::FlushBackgroundWrites();
        return TempDir::Write(name, contents);
    }
    // Runs before the TempDir destructor, so saves still pending land before the base class ends
    // the folder's life.
    ~SettledDir() { QV::FlushBackgroundWrites(); }
};

class CachesTest : public ::testing::Test {
protected:
    SettledDir dir;
    QV::QvString Path(char const* name) { return QV::QvString(dir.File(name).c_str()); }
    // Open takes a folder rather than a file name, and the tests pass it with a trailing slash;
    // the three cache files are then found directly in that folder.
    QV::QvString DataPath() { return QV::QvString((dir.Path() + "/").c_str()); }
};

TEST_F(CachesTest, SsidRatingIsSuccessPercentageAndSurvivesReload) {
    SsidRatingsCache cache;
    ASSERT_EQ(0u, cache.Initialize(Path("ssidratings.dat"), 32));
    EXPECT_FLOAT_EQ(0.0f, cache.GetCurrentSsidRating(kSsid, 9));  // never seen
    // Three successes in four attempts: 3 / 4 gives 75 percent.
    for (bool success : {true, true, false, true}) cache.SetSsidRating(kSsid, 9, success);
    EXPECT_FLOAT_EQ(75.0f, cache.GetCurrentSsidRating(kSsid, 9));

    // The first cache is still open and nothing was saved explicitly, so the second can know the
    // rating only because each change is written to the file as it is made.
    SsidRatingsCache reloaded;
    ASSERT_EQ(0u, reloaded.Initialize(Path("ssidratings.dat"), 32));
    EXPECT_FLOAT_EQ(75.0f, reloaded.GetCurrentSsidRating(kSsid, 9));
    // The 8-byte prefix is another SSID: its padded key must not meet the 9-byte one.
    EXPECT_FLOAT_EQ(0.0f, reloaded.GetCurrentSsidRating(kSsid, 8));
}

// Both counts share one stored value: successes in bits 16 to 31, failures in bits 0 to 15. A
// plain increment of a full failure count would carry: 3 successes and 65535 failures would turn
// into 4 successes and 0 failures.
TEST_F(CachesTest, SsidCountsSaturateInsteadOfCarrying) {
    struct Case {
        char const* what;
        int64_t stored;
        bool success;
        int64_t expected;
    } const cases[] = {
        {"failures stop at 65535, successes untouched", (3 << 16) | 0xFFFF, false, (3 << 16) | 0xFFFF},
        {"successes stop at 65535, failures untouched", (int64_t{0xFFFF} << 16) | 7, true, (int64_t{0xFFFF} << 16) | 7},
        {"ordinary failure", (2 << 16) | 1, false, (2 << 16) | 2},
        {"ordinary success", (2 << 16) | 1, true, (3 << 16) | 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        SsidRatingsCache cache;
        ASSERT_EQ(0u, cache.Initialize(Path("s.dat"), 32));
        QV::QvString const key = SsidRatingsCache::SsidToString(kSsid, 9);
        // The cases share one file, so a cache may load what the case before it left. Setting the
        // packed value first makes each case start from its own counts.
        cache.SetAt(key, c.stored);
        cache.SetSsidRating(kSsid, 9, c.success);
        // Compares the packed value and not the percentage, which could hide a small change in
        // either count.
        EXPECT_EQ(c.expected, cache.GetCurrentSsidRatingInternal(key));
    }
}

TEST_F(CachesTest, FullLengthSsidKeyKeepsAll32Bytes) {
    unsigned char ssid[32];
    std::memset(ssid, 'A', sizeof ssid);  // no terminator anywhere
    SsidRatingsCache cache;
    ASSERT_EQ(0u, cache.Initialize(Path("ssidratings.dat"), 32));
    cache.SetSsidRating(ssid, 32, true);
    SsidRatingsCache reloaded;
    ASSERT_EQ(0u, reloaded.Initialize(Path("ssidratings.dat"), 32));
    EXPECT_FLOAT_EQ(100.0f, reloaded.GetCurrentSsidRating(ssid, 32));
    // 31 bytes are padded with a zero to 32, so the last key byte differs from the stored 'A' and
    // the lookup finds nothing.
    EXPECT_FLOAT_EQ(0.0f, reloaded.GetCurrentSsidRating(ssid, 31));
    // A 24-byte header and one record of 32 key bytes and 8 value bytes: 64 bytes.
    EXPECT_EQ(static_cast<size_t>(24 + 40), dir.Read("ssidratings.dat").size());
}

TEST_F(CachesTest, BssidRatingFileLayout) {
    BssidRatingsCache cache;
    ASSERT_EQ(0u, cache.Initialize(Path("bssidratings.dat"), 12));
    // Each failure takes one off a signed count that starts at 0. The three changes hit the same
    // key, so the file ends with one record holding -3, not three records.
    for (int i = 0; i < 3; ++i) cache.ModifyBssidRating(kBssid, false);
    EXPECT_EQ(-3, cache.GetCurrentBssidRating(kBssid));
    EXPECT_EQ(Words({1, 12, 8}) + Record("001A2BC3D4FF", 12, -3), dir.Read("bssidratings.dat"));
}

TEST_F(CachesTest, ProbeVerdicts) {
    ProbeCache cache;
    ASSERT_EQ(0u, cache.Initialize(Path("probecache.dat"), 12));
    EXPECT_EQ(ProbeCache::ProbeCacheNone, cache.GetBssidProbeCacheResult(kBssid));
    cache.SetBssidProbeCacheResult(kBssid, ProbeCache::ProbeCacheNegative);
    EXPECT_EQ(ProbeCache::ProbeCacheNegative, cache.GetBssidProbeCacheResult(kBssid));
    cache.SetBssidProbeCacheResult(kBssid, ProbeCache::ProbeCacheNone);  // changes nothing
    EXPECT_EQ(ProbeCache::ProbeCacheNegative, cache.GetBssidProbeCacheResult(kBssid));
    // A negative verdict is a record with value 0, while an unknown network has no record at all.
    // Code that took 0 for "not found" would lose negative verdicts. The file also shows that
    // setting ProbeCacheNone neither removed nor changed the record.
    EXPECT_EQ(Words({1, 12, 8}) + Record("001A2BC3D4FF", 12, 0), dir.Read("probecache.dat"));
    cache.SetBssidProbeCacheResult(kBssid, ProbeCache::ProbeCachePositive);
    ProbeCache reloaded;
    ASSERT_EQ(0u, reloaded.Initialize(Path("probecache.dat"), 12));
    EXPECT_EQ(ProbeCache::ProbeCachePositive, reloaded.GetBssidProbeCacheResult(kBssid));
}

// A file may be wider than the configured 12-byte key but not narrower, since a 6-byte key could
// not hold a BSSID's text. Version and value width must match exactly. An empty file is a valid
// empty cache, but one with a partial header is refused.
TEST_F(CachesTest, HeadersThatLoadAndHeadersThatDoNot) {
    std::string const rec = Record("001A2BC3D4FF", 12, 5);
    struct Case {
        char const* what;
        std::string contents;
        QVRESULT expected;
        int entries;
    } const cases[] = {
        {"empty file holds nothing", "", 0, 0},
        {"good header and one record", Words({1, 12, 8}) + rec, 0, 1},
        {"short tail dropped", Words({1, 12, 8}) + rec + rec.substr(0, 10), 0, 1},
        {"wider key width of an older file", Words({1, 32, 8}) + Record("001A2BC3D4FF", 32, 5), 0, 1},
        {"version 2", Words({2, 12, 8}) + rec, 0x80000004u, 0},
        {"value width 4", Words({1, 12, 4}) + rec, 0x80000004u, 0},
        {"key width 0", Words({1, 0, 8}) + rec, 0x80000004u, 0},
        {"key width below the configured one", Words({1, 6, 8}) + rec, 0x80000004u, 0},
        {"key width absurdly large", Words({1, uint64_t{1} << 40, 8}) + rec, 0x80000004u, 0},
        {"file shorter than its header", Words({1}), 0x80000004u, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(dir.Write("probecache.dat", c.contents));
        ProbeCache cache;
        EXPECT_EQ(c.expected, cache.Initialize(Path("probecache.dat"), 12));
        // A refused file must leave no entries behind, even where a well-formed record follows the
        // bad header. The short-tail case has 10 of a record's 20 bytes after the whole one, and
        // only those are dropped.
        EXPECT_EQ(c.entries, cache.Count());
        if (c.entries) {
            // The stored value is 5, so a positive verdict is not tied to the value 1.
            EXPECT_EQ(ProbeCache::ProbeCachePositive, cache.GetBssidProbeCacheResult(kBssid));
        }
    }
}

// Stored values come from a file that may be damaged: any 64-bit value must read as a sane
// rating and step without overflow.
TEST_F(CachesTest, DamagedStoredValuesGiveSaneRatings) {
    // An SSID rating uses only the low 32 bits: 1 << 32 and INT64_MIN leave both counts 0, which
    // must give 0 without dividing by zero, and INT64_MAX leaves 65535 of each, so 50 percent. A
    // BSSID rating is held within the int range instead, so 1 << 32 reads as INT32_MAX.
    struct Case {
        char const* what;
        int64_t stored;
        float ssidRating;
        int bssidAfterUp;
        int bssidAfterDown;
    } const cases[] = {
        {"bits only above both counts", int64_t{1} << 32, 0.0f, INT32_MAX, INT32_MAX - 1},
        {"largest value", INT64_MAX, 50.0f, INT32_MAX, INT32_MAX - 1},
        {"smallest value", INT64_MIN, 0.0f, INT32_MIN + 1, INT32_MIN},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(dir.Write("ssidratings.dat", Words({1, 32, 8}) + Record("CoffeeNet", 32, c.stored)));
        ASSERT_TRUE(dir.Write("bssidratings.dat", Words({1, 12, 8}) + Record("001A2BC3D4FF", 12, c.stored)));
        NetworkCaches caches;
        ASSERT_TRUE(caches.Open(DataPath()));
        EXPECT_FLOAT_EQ(c.ssidRating, caches.ssidRatings.GetCurrentSsidRating(kSsid, 9));
        caches.bssidRatings.ModifyBssidRating(kBssid, true);
        EXPECT_EQ(c.bssidAfterUp, caches.bssidRatings.GetCurrentBssidRating(kBssid));
        // This step starts from the result of the one above. At the top, up stays at INT32_MAX and
        // down gives INT32_MAX - 1; at the bottom, up gives INT32_MIN + 1 and down returns to
        // INT32_MIN.
        caches.bssidRatings.ModifyBssidRating(kBssid, false);
        EXPECT_EQ(c.bssidAfterDown, caches.bssidRatings.GetCurrentBssidRating(kBssid));
    }
}

// The width read from the file wins over the configured one on save. Writing 12-byte keys under a
// header that says 32 would make the file unreadable.
TEST_F(CachesTest, OlderWiderFileKeepsItsWidthOnSave) {
    ASSERT_TRUE(dir.Write("bssidratings.dat", Words({1, 32, 8}) + Record("001A2BC3D4FF", 32, 4)));
    BssidRatingsCache cache;
    ASSERT_EQ(0u, cache.Initialize(Path("bssidratings.dat"), 12));
    cache.ModifyBssidRating(kBssid, true);
    EXPECT_EQ(Words({1, 32, 8}) + Record("001A2BC3D4FF", 32, 5), dir.Read("bssidratings.dat"));
}

TEST_F(CachesTest, OpenRecreatesDamagedFilesAndWritesFreshHeaders) {
    ASSERT_TRUE(dir.Write("probecache.dat", Words({2, 12, 8}) + Record("001A2BC3D4FF", 12, 1)));
    ASSERT_TRUE(dir.Write("ssidratings.dat", ""));
    NetworkCaches caches;
    ASSERT_TRUE(caches.Open(DataPath()));
    EXPECT_EQ(ProbeCache::ProbeCacheNone, caches.probe.GetBssidProbeCacheResult(kBssid));
    // Recreated means zero bytes long, without a header. The header appears with the first save,
    // as the checks after the rating change show.
    EXPECT_EQ("", dir.Read("probecache.dat"));  // recreated empty
    EXPECT_EQ("", dir.Read("bssidratings.dat"));  // created when missing

    // One call updates both ratings: the SSID value gains a success, 1 << 16, and the BSSID value
    // goes from 0 to 1.
    caches.ModifyBssidSsidRatings(kBssid, kSsid, 9, true);
    EXPECT_EQ(Words({1, 32, 8}) + Record("CoffeeNet", 32, 1 << 16), dir.Read("ssidratings.dat"));
    EXPECT_EQ(Words({1, 12, 8}) + Record("001A2BC3D4FF", 12, 1), dir.Read("bssidratings.dat"));

    caches.probe.SetBssidProbeCacheResult(kBssid, ProbeCache::ProbeCachePositive);
    caches.ClearProbeCache();
    // Clearing saves a header with no records, unlike the zero-byte file Open creates. Both load
    // as an empty cache.
    EXPECT_EQ(Words({1, 12, 8}), dir.Read("probecache.dat"));
}

TEST_F(CachesTest, OpenFailsWhenTheFolderCannotHoldTheFiles) {
    NetworkCaches caches;
    EXPECT_FALSE(caches.Open(QV::QvString((dir.Path() + "/missing/").c_str())));
}

TEST_F(CachesTest, FailedSaveKeepsTheOldFileAndTheValueInMemory) {
    std::string const sub = dir.File("sub"), moved = dir.File("moved");
    ASSERT_EQ(0, ::mkdir(sub.c_str(), 0700));
    BssidRatingsCache cache;
    ASSERT_EQ(0u, cache.Initialize(QV::QvString((sub + "/bssidratings.dat").c_str()), 12));
    cache.ModifyBssidRating(kBssid, true);
    // The first save has to be on disk before the folder is moved, because the test later expects
    // the file to hold 1.
    QV::FlushBackgroundWrites();
    // The folder goes away for a moment: the save cannot even start its temporary file.
    ASSERT_EQ(0, ::rename(sub.c_str(), moved.c_str()));
    cache.ModifyBssidRating(kBssid, true);
    EXPECT_NE(0u, cache.Save());
    ASSERT_EQ(0, ::rename(moved.c_str(), sub.c_str()));
    EXPECT_EQ(Words({1, 12, 8}) + Record("001A2BC3D4FF", 12, 1), dir.Read("sub/bssidratings.dat"));
    // The failed save did not roll back the change: memory holds 2 while the file holds 1. A later
    // Save is enough to bring the file up to date, without repeating the change.
    EXPECT_EQ(2, cache.GetCurrentBssidRating(kBssid));
    EXPECT_EQ(0u, cache.Save());
    EXPECT_EQ(Words({1, 12, 8}) + Record("001A2BC3D4FF", 12, 2), dir.Read("sub/bssidratings.dat"));
}

}  // namespace

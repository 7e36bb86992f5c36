// The directory files after damage and after a stop at any step of their replacement:
// a damaged "config.dat" is never taken for an empty directory nor rotated over an intact
// backup, and the store recovers from the backup, then "default.dat", then the seed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/data_store.h"
#include "core/serializer.h"
#include "core/unserializer.h"
#include "engine/core/core_test_files.h"
#include "foundation/atomic_file.h"
#include "support/test_clocks.h"

namespace {

using CoreTest::ReadFile;
using CoreTest::TempDir;
using CoreTest::WriteFile;
using QVTest::ReplaceAll;
using QV::DataStore;
using QV::QvString;

bool Negative(QVRESULT r) { return static_cast<int32_t>(r) < 0; }

std::string I32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

bool ReadsWhole(std::string const& bytes) {
    DataStore::Data d;
    QV::Unserializer in(bytes.data(), bytes.size());
    return DataStore::Unserialize(in, d) == 0;
}

std::string RandomBytes(size_t n, unsigned seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return out;
}

std::string Registration(DataStore& store) {
    QV::Configuration header;
    store.GetConfigurationData(header);
    return std::string(header.registrationNumber);
}

size_t NetworkCount(DataStore& store) {
    QV::QvArray<QV::Network> list;
    store.GetNetworks(list);
    return static_cast<size_t>(list.Size());
}

class DataStoreRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir.File("def.xml"), CoreTest::SeedText());
        // A first start from the seed, then two saves: "config.dat" holds R2, its backup R1.
        DataStore store;
        ASSERT_FALSE(Negative(store.Init(QvString(dir.Dir().c_str()))));
        ASSERT_EQ(store.SetRegistrationNumber("R1"), 0u);
        ASSERT_EQ(store.SetRegistrationNumber("R2"), 0u);
        seedNetworks = NetworkCount(store);
        ASSERT_GT(seedNetworks, 0u);
    }

    TempDir dir;
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped{clock};
    size_t seedNetworks = 0;
};

// Every kind of damage, with each fallback in turn: the backup, the factory file, the seed.
TEST_F(DataStoreRecoveryTest, DamagedWorkingFileIsRecoveredInOrderAndNoIntactCopyIsLost) {
    std::string const good = ReadFile(dir.File("config.dat"));
    std::string const backup = ReadFile(dir.File("config.datbak"));
    std::string const factory = ReadFile(dir.File("default.dat"));
    ASSERT_TRUE(ReadsWhole(good));
    ASSERT_TRUE(ReadsWhole(backup));
    struct Damage {
        char const* what;
        std::string bytes;
    } const damages[] = {
        {"cut to 10 bytes", good.substr(0, 10)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut by one byte", good.substr(0, good.size() - 1)},
        {"zero length", ""},
        {"random bytes", RandomBytes(good.size(), 7)},
        {"wrong version", I32(2) + I32(-9) + good.substr(8)},
        {"huge count", [] {
             DataStore::Data empty;
             std::string b;
             QV::Serializer o(&b);
             empty.configuration.Write(o);
             return b + I32(DataStore::kNetworks) + I32(0x7FFFFFF0);
         }()},
    };
    enum class From { Backup, Factory, Seed };
    for (From const from : {From::Backup, From::Factory, From::Seed}) {
        for (Damage const& damage : damages) {
            SCOPED_TRACE(std::string(damage.what) + (from == From::Backup    ? ", from the backup"
                                                     : from == From::Factory ? ", from default.dat"
                                                                             : ", from the seed"));
            WriteFile(dir.File("config.dat"), damage.bytes);
            WriteFile(dir.File("config.datbak"), from == From::Backup ? backup : RandomBytes(300, 3));
            WriteFile(dir.File("default.dat"), from == From::Seed ? factory.substr(0, factory.size() / 2) : factory);

            DataStore store;
            QVRESULT const r = store.Init(QvString(dir.Dir().c_str()));
            ASSERT_FALSE(Negative(r)) << std::hex << r;
            EXPECT_EQ(NetworkCount(store), seedNetworks);
            // The backup keeps its installation registration; a factory directory has none yet.
            EXPECT_EQ(Registration(store), from == From::Backup ? "R1" : "");
            // The damaged file is kept aside, and what stands in its place reads whole.
            EXPECT_EQ(ReadFile(dir.File("config.dat.damaged")), damage.bytes);
            EXPECT_TRUE(ReadsWhole(ReadFile(dir.File("config.dat"))));
            if (from == From::Backup) {
                EXPECT_EQ(ReadFile(dir.File("config.datbak")), backup);
            }
            if (from == From::Seed) {
                EXPECT_EQ(ReadFile(dir.File("default.dat.damaged")), factory.substr(0, factory.size() / 2));
            }
            // The next save rotates an intact file into the backup, never the damaged one.
            ASSERT_EQ(store.SetRegistrationNumber("R3"), 0u);
            EXPECT_TRUE(ReadsWhole(ReadFile(dir.File("config.datbak"))));
            WriteFile(dir.File("config.dat"), good);
            ::unlink(dir.File("config.dat.damaged").c_str());
            ::unlink(dir.File("default.dat.damaged").c_str());
        }
    }
}

// A seed cut in half is an error: nothing is written from it, so the repaired seed is read
// on the next start.
TEST(DataStoreSeedTest, TruncatedSeedFailsAndWritesNothing) {
    TempDir dir;
    QVTest::ManualClock clock;
    QVTest::ScopedClock scoped{clock};
    std::string const seed = CoreTest::SeedText();
    for (size_t cut : {seed.size() / 2, seed.size() - 12, size_t{200}}) {
        SCOPED_TRACE(cut);
        WriteFile(dir.File("def.xml"), seed.substr(0, cut));
        DataStore store;
        EXPECT_TRUE(Negative(store.Init(QvString(dir.Dir().c_str()))));
        EXPECT_EQ(NetworkCount(store), 0u);
        EXPECT_NE(::access(dir.File("config.dat").c_str(), F_OK), 0);
        EXPECT_NE(::access(dir.File("default.dat").c_str(), F_OK), 0);
    }
    WriteFile(dir.File("def.xml"), seed);
    DataStore store;
    EXPECT_FALSE(Negative(store.Init(QvString(dir.Dir().c_str()))));
    EXPECT_GT(NetworkCount(store), 0u);
}

// A stop at every step of a directory update's two file replacements: an intact backup of
// "config.dat" exists at every instant, and a new working directory never stands beside an
// old factory file.
int g_stopAt = -1;
int g_steps = 0;
void StopAtStep(char const*, char const*) {
    if (g_steps++ == g_stopAt) ::_exit(0);
}

TEST_F(DataStoreRecoveryTest, StopAtEveryReplacementStepLeavesAnIntactBackup) {
    std::string const newer = ReplaceAll(ReplaceAll(CoreTest::SeedText(), "ver=\"12\"", "ver=\"13\""),
                                         "valid=\"30\"", "valid=\"31\"");
    ASSERT_NE(newer, CoreTest::SeedText());
    std::string const oldConfig = ReadFile(dir.File("config.dat"));
    std::string const oldFactory = ReadFile(dir.File("default.dat"));
    bool finished = false;
    for (int step = 0; step < 64 && !finished; ++step) {
        SCOPED_TRACE("stopped before step " + std::to_string(step));
        WriteFile(dir.File("config.dat"), oldConfig);
        WriteFile(dir.File("default.dat"), oldFactory);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_stopAt = step;
            QV::SetFileStepHook(&StopAtStep);
            DataStore store;
            store.Init(QvString(dir.Dir().c_str()));
            g_steps = 0;  // count the update's steps only
            store.ApplyFullUpdate(QvString(newer.c_str()), false);
            ::_exit(3);  // ran to the end without reaching the step
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        finished = WEXITSTATUS(status) == 3;

        EXPECT_TRUE(ReadsWhole(ReadFile(dir.File("config.dat"))));
        EXPECT_TRUE(ReadsWhole(ReadFile(dir.File("config.datbak"))));
        DataStore store;
        ASSERT_FALSE(Negative(store.Init(QvString(dir.Dir().c_str()))));
        QV::Configuration header;
        store.GetConfigurationData(header);
        EXPECT_TRUE(header.ver == 12 || header.ver == 13) << header.ver;
        if (header.ver == 13) {
            // The working directory is new only once the factory file is.
            QV::DefaultConfiguration defaults;
            std::string const bytes = ReadFile(dir.File("default.dat"));
            QvString text;
            text.SetString(bytes.data(), static_cast<uint32_t>(bytes.size()));
            ASSERT_EQ(DataStore::UnserializeDefaults(text, defaults), 0u);
            EXPECT_EQ(defaults.valid, 31);
        }
    }
    EXPECT_TRUE(finished);
}

}  // namespace

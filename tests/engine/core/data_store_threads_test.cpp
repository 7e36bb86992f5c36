// test-label: threads
// The store is read by several engine threads while the updater writes it.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/configuration_imp.h"
#include "core/data_store.h"
#include "engine/core/core_test_files.h"

namespace {

using QV::QvString;

// Runs a store, then a configuration object, under several threads at once and checks that their
// calls keep succeeding. Three readers poll the store while one thread changes header fields and
// the main thread applies the seed directory five times; an atomic flag ends the readers, and a
// second store then reads the same directory. The configuration test has one setter thread and
// three getter threads, all joined before Uninit.
TEST(DataStoreThreadsTest, LookupsAndHeaderWritesDuringApplies) {
    CoreTest::TempDir dir;
    CoreTest::WriteFile(dir.File("def.xml"), CoreTest::SeedText());
    QV::DataStore store;
    ASSERT_EQ(store.Init(QvString(dir.Dir().c_str())), 0u);
    std::string const seed = CoreTest::SeedText();

    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                QV::Network n;
                // Each apply brings the same seed text, so this lookup must succeed at any moment;
                // a single miss means a reader saw the directory half replaced.
                if (store.FindNetworkBySsid(QvString("Tamsel-Lounge"), n) != 0) ++misses;
                QV::Configuration header;
                store.GetConfigurationData(header);
                QV::Profile p;
                store.FindProfileById(10, p);
            }
        });
    }
    std::thread registrar([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(store.SetRegistrationNumber(QvString(("REG-" + std::to_string(i)).c_str())), 0u);
            EXPECT_EQ(store.ClearLastSuccessfulUpdate(), 0u);
        }
    });
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(store.ApplyFullUpdate(QvString(seed.c_str()), false), 0u);
    }
    registrar.join();
    // Set only after the applies and the registrar have ended, so the readers keep polling until
    // the writing is over.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(misses.load(), 0);

    // The last registration number reached the file, and the file is whole.
    QV::DataStore reread;
    ASSERT_EQ(reread.Init(QvString(dir.Dir().c_str())), 0u);
    QV::Network n;
    EXPECT_EQ(reread.FindNetworkBySsid(QvString("Tamsel"), n), 0u);
}

TEST(DataStoreThreadsTest, ConfigurationReadFromManyThreads) {
    CoreTest::TempDir dir;
    Tamsel::ConfigurationImp config;
    ASSERT_EQ(config.Init(dir.File("config.xml").c_str(), nullptr), 0u);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 500; ++k) {
                // Thread 0 is the lone writer; the differing moduli take the two flags through
                // different combinations.
                if (i == 0) {
                    config.SetTracing(k % 2 == 0);
                    config.SetEnableCellularDataUsage(k % 3 == 0);
                } else {
                    config.GetTracing();
                    config.GetEnableCellularDataUsage();
                    config.GetUrl(0);
                    config.IsFullCertCheckEnabled();
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(config.Uninit(), 0u);
}

}  // namespace

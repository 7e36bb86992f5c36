// test-label: threads
// The caches shared between the engine thread (verdicts, ratings) and the updater thread (probe
// cache cleared after a directory update): every update is whole and the file always loads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "applayer/network_caches.h"
#include "support/temp_dir.h"

using TamselAppLayer::NetworkCaches;
using TamselAppLayer::ProbeCache;

TEST(NetworkCachesThreadsTest, RatingsAndProbeClearsFromTwoThreads) {
    QVTest::TempDir dir;
    NetworkCaches caches;
    ASSERT_TRUE(caches.Open(QV::QvString((dir.Path() + "/").c_str())));
    unsigned char const ssid[] = "Shared";
    constexpr int kRounds = 25;  // every change is an fsynced save
    std::atomic<bool> done{false};
    std::thread updater([&] {
        while (!done) caches.ClearProbeCache();
    });
    for (int i = 0; i < kRounds; ++i) {
        unsigned char bssid[6] = {2, 0, 0, 0, 0, static_cast<unsigned char>(i % 8)};
        caches.probe.SetBssidProbeCacheResult(bssid, ProbeCache::ProbeCachePositive);
        caches.ModifyBssidSsidRatings(bssid, ssid, 6, true);
    }
    done = true;
    updater.join();

    // Every success was counted once, none lost to an interleaved read-modify-write.
    EXPECT_FLOAT_EQ(100.0f, caches.ssidRatings.GetCurrentSsidRating(ssid, 6));
    EXPECT_EQ(kRounds, caches.ssidRatings.GetCurrentSsidRatingInternal(QV::QvString("Shared")) >> 16);
    NetworkCaches reloaded;
    ASSERT_TRUE(reloaded.Open(QV::QvString((dir.Path() + "/").c_str())));
    EXPECT_EQ(kRounds, reloaded.ssidRatings.GetCurrentSsidRatingInternal(QV::QvString("Shared")) >> 16);
    EXPECT_EQ(0u, reloaded.probe.Initialize(QV::QvString(dir.File("probecache.dat").c_str()), 12));
}

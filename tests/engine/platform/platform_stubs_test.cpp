// test-label: threads
// The desktop's answers for cellular data, geolocation and advertising: fixed, on every thread.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/advertising_info.h"
#include "platform/cellular_info.h"
#include "platform/linux_geocode_finder.h"

namespace {

// Runs the same checks on four threads at once, each with its own finder and records, so an answer
// that varied by thread would fail an expectation.
TEST(PlatformStubsTest, EveryCallGivesTheSameAnswerOnAnyThread) {
    auto check = [] {
        QV::LinuxGeocodeFinder finder;
        QV::GeocodeFinder& g = finder;
        QV::GeocodeFinder::ClientGeocodeData geo;
        // Non-default values make a write visible: a call that cleared the record would lose 1.5
        // or "untouched".
        geo.latitude = 1.5;
        geo.city = "untouched";
        QV::GeocodeFinder::ClientLocationData where;
        where.longitude = 2.5;
        EXPECT_EQ(g.Initialize(), 0xE0000005u);
        EXPECT_EQ(g.FetchClientGeocode(geo), 0xE0000005u);
        EXPECT_EQ(g.FetchClientLocation(where), 0xE0000005u);
        // Matching the number is not enough; Failed must also class it as a failure.
        EXPECT_TRUE(QV::Failed(g.Initialize()));
        EXPECT_EQ(geo.latitude, 1.5);  // the records are not touched
        EXPECT_EQ(std::string(geo.city), "untouched");
        EXPECT_EQ(where.longitude, 2.5);
        EXPECT_EQ(QV::CellularInfo::CarrierName().GetLength(), 0u);
        EXPECT_EQ(QV::CellularInfo::MobileCountryCode().GetLength(), 0u);
        EXPECT_EQ(QV::CellularInfo::MobileNetworkCode().GetLength(), 0u);
        EXPECT_EQ(QV::AdvertisingInfo::GetId().GetLength(), 0u);
        EXPECT_TRUE(QV::AdvertisingInfo::GetTrackingEnabled());
    };
    std::vector<std::thread> threads;
    // The lambda captures nothing, so each thread runs its own copy with no shared locals.
    for (int i = 0; i < 4; ++i) threads.emplace_back(check);
    // Destroying a joinable std::thread calls std::terminate, so join before the vector goes.
    for (auto& t : threads) t.join();
}

}  // namespace

// Feeds arbitrary bytes to the probe and rating caches as their files ("probecache.dat",
// "ssidratings.dat", "bssidratings.dat", each given the same bytes), as a damaged or foreign
// file would reach them. The network of the file's first record is then looked up and rated
// up and down, the way selection and the connect steps use stored values. No crash, no
// arithmetic fault on any stored value, and a map written back reads again the same.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "applayer/network_caches.h"
#include "temp_folder.h"

namespace {

using TamselAppLayer::BssidRatingsCache;
using TamselAppLayer::NetworkCaches;
using TamselAppLayer::ProbeCache;
using TamselAppLayer::SsidRatingsCache;

char const* const kFiles[] = {ProbeCache::kFileName, SsidRatingsCache::kFileName, BssidRatingsCache::kFileName};

// The key text of the file's first record (as the map reads it), or empty.
std::string FirstKey(uint8_t const* data, size_t size) {
    uint64_t header[3];
    if (size < sizeof header) {
        return std::string();
    }
    std::memcpy(header, data, sizeof header);
    if (header[1] == 0 || header[1] > QV::StringToLongFileMap::kMaxKeyWidth || sizeof header + header[1] > size) {
        return std::string();
    }
    char const* key = reinterpret_cast<char const*>(data) + sizeof header;
    return std::string(key, ::strnlen(key, static_cast<size_t>(header[1])));
}

// 12 hex digits as the six bytes they spell; a fixed address otherwise.
void KeyToBssid(std::string const& key, unsigned char bssid[6]) {
    static unsigned char const kDefault[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(bssid, kDefault, 6);
    if (key.size() != 12) {
        return;
    }
    for (char c : key) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return;
        }
    }
    for (int i = 0; i < 6; ++i) {
        bssid[i] = static_cast<unsigned char>(std::stoul(key.substr(static_cast<size_t>(2 * i), 2), nullptr, 16));
    }
}

// Load, save, load again: the same entries.
void CheckRoundTrip(QV::StringToLongFileMap& map, int keyWidth, std::string const& key) {
    if (map.Count() == 0) {
        return;
    }
    int64_t before = 0;
    bool const had = map.Lookup(QV::QvString(key.c_str()), before);
    int const count = map.Count();
    if (QV::Failed(map.Save())) {
        return;
    }
    QV::StringToLongFileMap again;
    int64_t after = 0;
    if (QV::Failed(again.Initialize(map.Path(), keyWidth)) || again.Count() != count ||
        again.Lookup(QV::QvString(key.c_str()), after) != had || after != before) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const folder = TamselFuzz::Folder();
    TamselFuzz::EmptyFolder();
    for (char const* name : kFiles) {
        TamselFuzz::WriteFile(folder + name, data, size);
    }
    NetworkCaches caches;
    if (!caches.Open(QV::QvString(folder.c_str()))) {
        return 0;
    }
    std::string const key = FirstKey(data, size);
    unsigned char bssid[6];
    KeyToBssid(key, bssid);

    CheckRoundTrip(caches.probe, ProbeCache::kKeyWidth, key);
    CheckRoundTrip(caches.ssidRatings, SsidRatingsCache::kKeyWidth, key);
    CheckRoundTrip(caches.bssidRatings, BssidRatingsCache::kKeyWidth, key);

    (void)caches.probe.GetBssidProbeCacheResult(bssid);
    auto const* ssid = reinterpret_cast<unsigned char const*>(key.data());
    int const ssidLength = static_cast<int>(key.size());
    float const rating = caches.ssidRatings.GetCurrentSsidRating(ssid, ssidLength);
    if (!(rating >= 0.0f && rating <= 100.0f)) {
        std::abort();  // a percentage, also for stored counts that add up to nothing
    }
    (void)caches.bssidRatings.GetCurrentBssidRating(bssid);
    caches.ModifyBssidSsidRatings(bssid, ssid, ssidLength, true);
    caches.ModifyBssidSsidRatings(bssid, ssid, ssidLength, false);
    caches.probe.SetBssidProbeCacheResult(bssid, ProbeCache::ProbeCacheNegative);
    caches.ClearProbeCache();
    caches.Close();
    return 0;
}

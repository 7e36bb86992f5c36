#pragma once
// The connection manager's memory of networks across runs, each cache in its own file of the
// data folder (QV::StringToLongFileMap):
//   ProbeCache         "probecache.dat"   BSSID (12 upper-case hex digits) -> 1 positive, 0 negative
//   SsidRatingsCache   "ssidratings.dat"  SSID bytes -> successes in bits 16-31, failures in bits 0-15
//   BssidRatingsCache  "bssidratings.dat" BSSID (12 upper-case hex digits) -> signed rating
// NetworkCaches owns one of each and opens them together.
//
// Every change is saved at once, through the background writer (a connect does not wait for
// the disk; a crash loses at most the newest change, never the file). Counters stop at 65535 instead of wrapping or carrying into
// the other count; BSSID ratings stay within the 32-bit range callers read.
//
// Threads: safe from any thread (the map's lock makes each read-modify-write whole). Selection
// and the connect steps run on the engine thread; the directory update clears the probe cache
// from the updater thread.

#include <cstdint>

#include "applayer/string_to_long_file_map.h"
#include "foundation/qv_string.h"

namespace TamselAppLayer {

class ProbeCache : public QV::StringToLongFileMap {
public:
    enum ProbeCacheResults { ProbeCacheNone = 0, ProbeCachePositive = 1, ProbeCacheNegative = 2 };
    static constexpr char const* kFileName = "probecache.dat";
    static constexpr int kKeyWidth = 12;

    // None does nothing; otherwise stores the verdict and saves the file.
    void SetBssidProbeCacheResult(unsigned char const bssid[6], ProbeCacheResults result);
    ProbeCacheResults GetBssidProbeCacheResult(unsigned char const bssid[6]) const;
    static QV::QvString BssidToString(unsigned char const bssid[6]);
};

class SsidRatingsCache : public QV::StringToLongFileMap {
public:
    static constexpr char const* kFileName = "ssidratings.dat";
    static constexpr int kKeyWidth = 32;
    static constexpr int64_t kCountLimit = 0xFFFF;

    // The SSID's bytes, exactly `length` of them (at most 32).
    static QV::QvString SsidToString(unsigned char const* ssid, int length);
    int64_t GetCurrentSsidRatingInternal(QV::QvString const& key) const;
    // One more success or failure (each count stops at 65535), then saves the file.
    void SetSsidRating(unsigned char const* ssid, int length, bool success);
    // Successes as a percentage of all attempts, 0 when nothing is known.
    float GetCurrentSsidRating(unsigned char const* ssid, int length) const;
};

class BssidRatingsCache : public QV::StringToLongFileMap {
public:
    static constexpr char const* kFileName = "bssidratings.dat";
    static constexpr int kKeyWidth = 12;

    static QV::QvString BssidToString(unsigned char const bssid[6]) { return ProbeCache::BssidToString(bssid); }
    // One up or down, kept within the 32-bit range; then saves the file.
    void ModifyBssidRating(unsigned char const bssid[6], bool up);
    int GetCurrentBssidRating(unsigned char const bssid[6]) const;
};

class NetworkCaches {
public:
    // Opens the three files in `dataPath` (which ends with "/"). A file that does not load is
    // deleted and opened once more (so it starts empty). False, with the failing file's result
    // traced, when a file cannot be opened even then; the later caches are then not opened.
    bool Open(QV::QvString const& dataPath);
    // After a run's attempt: the BSSID's rating and the SSID's count go up or down.
    void ModifyBssidSsidRatings(unsigned char const bssid[6], unsigned char const* ssid, int ssidLength,
                                bool success);
    // Forgets every probe verdict and saves the file (after a directory update).
    void ClearProbeCache();
    // Empties the three maps in memory; the files stay as last saved.
    void Close();

    ProbeCache probe;
    SsidRatingsCache ssidRatings;
    BssidRatingsCache bssidRatings;
};

// Loads `map` from dataPath + fileName; on failure deletes the file and tries once more.
// True on failure (both attempts failed), as the connection manager's start-up expects.
bool InitStringToLongDatFile(QV::StringToLongFileMap& map, QV::QvString const& dataPath, char const* fileName,
                             int keyWidth);

}  // namespace TamselAppLayer

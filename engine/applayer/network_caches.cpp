/*
 * Remembers how networks behaved in three maps from a text key to a 64-bit number, each saved to
 * its own file. Setters build the key from raw BSSID or SSID bytes, change the entry and ask for a
 * background save; getters build the same key and turn the number back into a verdict, a
 * percentage or a rating. Open has to load the maps before a lookup can see earlier runs, and
 * Close empties them again.
 */
#include "applayer/network_caches.h"

#include <algorithm>
#include <climits>

#include "foundation/damaged_file.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

// Two fixed digits per byte keep leading zeros, so 00 1A 2B 3C 4D 5E becomes "001A2B3C4D5E",
// exactly kKeyWidth characters. BssidRatingsCache uses the same text, and another format would no
// longer find the stored entries.
QV::QvString ProbeCache::BssidToString(unsigned char const bssid[6]) {
    QV::QvString text;
    text.Format("%02X%02X%02X%02X%02X%02X", bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]);
    return text;
}

void ProbeCache::SetBssidProbeCacheResult(unsigned char const bssid[6], ProbeCacheResults result) {
    // None stands for a missing entry, so it is not stored and an earlier verdict stays.
    if (result == ProbeCacheNone) return;
    QV::QvString const key = BssidToString(bssid);
    QV_TRACE_INFO("PRB", "ProbeCache::SetBssidProbeCacheResult( %s, %s ) ", (char const*)key,
                  result == ProbeCachePositive ? "ProbeCachePositive" : "ProbeCacheNegative");
    SetAt(key, result == ProbeCachePositive ? 1 : 0);
    SaveInBackground();
}

ProbeCache::ProbeCacheResults ProbeCache::GetBssidProbeCacheResult(unsigned char const bssid[6]) const {
    int64_t value = 0;
    // Negative is stored as 0, so only the result of Lookup tells it from an absent entry.
    if (!Lookup(BssidToString(bssid), value)) return ProbeCacheNone;
    return value > 0 ? ProbeCachePositive : ProbeCacheNegative;
}

QV::QvString SsidRatingsCache::SsidToString(unsigned char const* ssid, int length) {
    QV::QvString text;
    if (ssid && length > 0) text.SetString(reinterpret_cast<char const*>(ssid), static_cast<uint32_t>(std::min(length, 32)));
    return text;
}

// Gives the packed pair of counts, not a percentage; an absent key reads as no successes and no
// failures.
int64_t SsidRatingsCache::GetCurrentSsidRatingInternal(QV::QvString const& key) const {
    int64_t value = 0;
    return Lookup(key, value) ? value : 0;
}

void SsidRatingsCache::SetSsidRating(unsigned char const* ssid, int length, bool success) {
    Update(SsidToString(ssid, length), [success](int64_t old) {
        // With 3 successes and 1 failure the record is 0x00030001; one more success makes it
        // 0x00040001. The mask drops bits above the two counts.
        int64_t s = (old >> 16) & kCountLimit;
        int64_t f = old & kCountLimit;
        if (success) {
            s = std::min(s + 1, kCountLimit);
        } else {
            f = std::min(f + 1, kCountLimit);
        }
        return (s << 16) | f;
    });
    SaveInBackground();
}

float SsidRatingsCache::GetCurrentSsidRating(unsigned char const* ssid, int length) const {
    int64_t const value = GetCurrentSsidRatingInternal(SsidToString(ssid, length));
    float const s = static_cast<float>((value >> 16) & kCountLimit);
    float const f = static_cast<float>(value & kCountLimit);
    // A damaged record may hold bits outside both counts: no attempts, not 0/0 (which would
    // break the ordering of candidates).
    if (s + f == 0.0f) return 0.0f;
    return s / (s + f) * 100.0f;
}

void BssidRatingsCache::ModifyBssidRating(unsigned char const bssid[6], bool up) {
    Update(BssidToString(bssid), [up](int64_t old) {
        // Clamped before the step: a damaged file may hold any 64-bit value.
        int64_t const current = std::clamp<int64_t>(old, INT_MIN, INT_MAX);
        return std::clamp<int64_t>(current + (up ? 1 : -1), INT_MIN, INT_MAX);
    });
    SaveInBackground();
}

int BssidRatingsCache::GetCurrentBssidRating(unsigned char const bssid[6]) const {
    int64_t value = 0;
    if (!Lookup(BssidToString(bssid), value)) return 0;
    // Clamped before the narrowing, which would turn an out-of-range value from the file into an
    // unrelated rating.
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

bool InitStringToLongDatFile(QV::StringToLongFileMap& map, QV::QvString const& dataPath, char const* fileName,
                             int keyWidth) {
    QV::QvString const path = dataPath + fileName;
    // False means success here, so Open stops on true.
    if (QV::Succeeded(map.Initialize(path, keyWidth))) return false;
    // A cache is only ever rebuilt: a damaged one is kept aside for a look and started afresh.
    QV::SetAsideDamagedFile(std::string(path.View()));
    QV_TRACE_WARNING(QV::QV_E_FAIL, "TAL", "TalEngine::InitStringToLongDatFile %s is damaged: kept aside as %s%s, "
                     "starting empty", fileName, fileName, QV::kDamagedSuffix);
    QVRESULT const r = map.Initialize(path, keyWidth);
    if (QV::Succeeded(r)) return false;
    QV_TRACE_ERROR(r, "TAL", "TalEngine::InitStringToLongDatFile cannot open %s", fileName);
    return true;
}

bool NetworkCaches::Open(QV::QvString const& dataPath) {
    if (InitStringToLongDatFile(probe, dataPath, ProbeCache::kFileName, ProbeCache::kKeyWidth)) return false;
    if (InitStringToLongDatFile(ssidRatings, dataPath, SsidRatingsCache::kFileName, SsidRatingsCache::kKeyWidth))
        return false;
    if (InitStringToLongDatFile(bssidRatings, dataPath, BssidRatingsCache::kFileName, BssidRatingsCache::kKeyWidth))
        return false;
    return true;
}

void NetworkCaches::ModifyBssidSsidRatings(unsigned char const bssid[6], unsigned char const* ssid, int ssidLength,
                                           bool success) {
    // The two scores differ in kind: starting from 0, two successes and two failures bring the
    // BSSID rating back to 0 but leave the SSID at 50 percent.
    bssidRatings.ModifyBssidRating(bssid, success);
    ssidRatings.SetSsidRating(ssid, ssidLength, success);
}

void NetworkCaches::ClearProbeCache() {
    probe.Clear();
    probe.Save();
}

void NetworkCaches::Close() {
    // No save follows, because it would write the emptied maps over the stored history.
    probe.Clear();
    ssidRatings.Clear();
    bssidRatings.Clear();
}

}  // namespace TamselAppLayer

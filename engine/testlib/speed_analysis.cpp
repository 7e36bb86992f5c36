/*
 * Estimates line speed, packet size, evenness of flow and speed per bucket from an array of timed
 * samples, logging most steps on the way. For the line speed, GetLineSpeedKbps uses EstimateMTU to
 * spot coalesced data, files the gaps between the other samples in a pause table with AddPause,
 * and GetMaxSpeedFromPauseTab rates the pauses near the most likely one or falls back to the
 * average pause. That table has to stay in ascending order, which AddPause ensures. AnalyseSpeed
 * is separate: it fills one SpeedBuckets through setBuckets and then calls ShowSpeedAnalysis,
 * whose shares need the finished totals.
 */
#include "testlib/speed_analysis.h"

#include <algorithm>
#include <climits>

#include "testlib/audit_log.h"

namespace Trevanta {

// Must stay ascending: setBuckets takes the first limit that is not below the rate.
const uint32_t maxBits[kSpeedBuckets] = {5000000,  10000000, 20000000,  30000000,  40000000,
                                         60000000, 80000000, 100000000, 1000000000};

namespace {

constexpr uint32_t kUnknownMtu = 1520;

bool CarriesBytes(const DataTime& s) { return s.bytes > 0; }

// Calls `gap(ms)` for each gap between consecutive samples that carry bytes.
template <typename Gap>
void ForEachGap(const DataTime* samples, int count, Gap gap) {
    if (!samples) return;
    bool havePrevious = false;
    int64_t previous = 0;
    for (int i = 0; i < count; ++i) {
        // Samples without bytes do not move `previous`, so a gap reaches across them: bytes at 10
        // and 35 ms with an empty sample at 20 give one gap of 25.
        if (!CarriesBytes(samples[i])) continue;
        if (havePrevious) gap(samples[i].ms - previous);
        previous = samples[i].ms;
        havePrevious = true;
    }
}

struct Considered {
    uint64_t bytes = 0;
    int64_t timeMs = 0;
    int64_t count = 0;
};

// Adds up the entries that `take` accepts. Each pause counts as often as it occurred, so 4500
// bytes in 3 samples after 10 ms stand for 30 ms, or 1200 kbit/s.
template <typename Take>
Considered Consider(const PauseTable& table, Take take) {
    Considered c;
    for (const Pause& p : table) {
        if (!take(p)) continue;
        c.bytes += p.bytes;
        c.timeMs += static_cast<int64_t>(p.pause) * p.count;
        c.count += p.count;
    }
    return c;
}

// Rates the pauses of at most twice the average, so long idle times do not drag the speed down:
// nine pauses of 10 ms and one of 110 average 20, and the 110 is left out. `totalCount` must be
// above 0; the caller has checked it.
int AverageMethod(const PauseTable& table, int64_t weightedTime, int64_t totalCount) {
    const int64_t averagePause = weightedTime / totalCount;
    AuditLog("Estimating line speed from average pause [%lld]\n", static_cast<long long>(averagePause));
    Considered c = Consider(table, [&](const Pause& p) { return p.pause <= 2 * averagePause; });
    int speed = RoundedRateKbps(c.bytes, c.timeMs);
    AuditLog("MaxLineSpeedKbps = %d (Data=%llu, Time=%lld (%lld of %lld samples considered))\n", speed,
             static_cast<unsigned long long>(c.bytes), static_cast<long long>(c.timeMs),
             static_cast<long long>(c.count), static_cast<long long>(totalCount));
    return speed;
}

// The most frequent pause when the weighted pick is too thin: each entry scores its own count
// and those of the following entries within its window. Only those within it: crediting the
// next entry whatever its distance would let a lone pause borrow a distant cluster's count and
// outscore the cluster itself.
size_t UnweightedModal(const PauseTable& table, int64_t* strength) {
    // The table size means "no pick" and is what an empty table returns.
    size_t modal = table.size();
    *strength = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        // The window grows with the pause but is at least 3 ms: a pause of 20 reaches up to 26, a
        // pause of 4 up to 7.
        const int64_t window = std::max<int64_t>(3, table[i].pause / 4 + 1);
        int64_t score = table[i].count;
        // Stopping at the first entry outside the window is right only because the table is
        // ascending.
        for (size_t j = i + 1; j < table.size() && table[j].pause - table[i].pause <= window; ++j) {
            score += table[j].count;
        }
        // On equal scores the shorter pause stays.
        if (score > *strength) {
            *strength = score;
            modal = i;
        }
    }
    return modal;
}

}  // namespace

uint32_t NormalDiv(uint32_t value, uint32_t multiplier, uint32_t divisor) {
    if (divisor == 0) return multiplier == 0 ? 2147483647u : 2147483647u / multiplier;
    const uint64_t product = static_cast<uint64_t>(value) * (multiplier == 0 ? 1 : multiplier);
    // Half the divisor rounds to nearest: 7 x 100 / 8 is (4 + 700) / 8 = 88. Even the largest
    // 32-bit operands leave room for that half in 64 bits.
    const uint64_t result = (divisor / 2 + product) / divisor;
    return result > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(result);
}

int RoundedRateKbps(uint64_t bytes, int64_t timeMs) {
    if (timeMs <= 0) return -1;
    // bytes below 2^61 keep bytes x 8 in range; more than that never reaches a test.
    const uint64_t bits = std::min<uint64_t>(bytes, UINT64_MAX / 16) * 8;
    // Bits per millisecond equal kbit/s. 1000 bytes in 3 ms give (1 + 8000) / 3 = 2667.
    const uint64_t rate = (static_cast<uint64_t>(timeMs) / 2 + bits) / static_cast<uint64_t>(timeMs);
    return rate > INT_MAX ? INT_MAX : static_cast<int>(rate);
}

uint64_t PktInfoGetBytes(const DataTime* samples, int count, int32_t from, int32_t to) {
    uint64_t total = 0;
    for (int i = 0; samples && i < count; ++i) {
        // Both ends are included, so ranges that share an end both count a sample lying on it.
        if (samples[i].ms >= from && samples[i].ms <= to) total += samples[i].bytes;
    }
    return total;
}

int GetMaxPause(const DataTime* samples, int count) {
    int64_t longest = -1;
    ForEachGap(samples, count, [&](int64_t gap) { longest = std::max(longest, gap); });
    return static_cast<int>(std::min<int64_t>(longest, INT_MAX));
}

int GetAvPause(const DataTime* samples, int count) {
    int64_t sum = 0;
    int64_t gaps = 0;
    ForEachGap(samples, count, [&](int64_t gap) {
        sum += gap;
        ++gaps;
    });
    // The division truncates: gaps of 10 and 15 ms average 12.
    return gaps ? static_cast<int>(sum / gaps) : 0;
}

// The count keeps its default of 1, so a new entry already stands for the sample that made it.
Pause NewPause(int32_t pause, uint32_t bytes) {
    Pause p;
    p.pause = pause;
    p.bytes = bytes;
    return p;
}

void AddPause(PauseTable* table, int32_t pause, uint32_t bytes) {
    // The binary search relies on the ascending order, and inserting at the place it finds
    // preserves that order.
    auto at = std::lower_bound(table->begin(), table->end(), pause,
                               [](const Pause& p, int32_t value) { return p.pause < value; });
    if (at != table->end() && at->pause == pause) {
        at->bytes += bytes;
        ++at->count;
        return;
    }
    table->insert(at, NewPause(pause, bytes));
}

// Each pass averages the samples within the limit, then lowers the limit to one and a half times
// that average, which sheds coalesced reads. Sizes 1500, 1500, 1500 and 9000 average 3375, giving
// a limit of 5062; the second pass averages 1500, the third confirms it, and the result is 1500.
uint32_t EstimateMTU(const DataTime* samples, int count) {
    AuditLog("Estimating MTU\n");
    uint32_t limit = 65535;
    uint32_t previous = 0;
    uint32_t average = 0;
    uint32_t largest = 0;
    for (int pass = 1;; ++pass) {
        uint64_t sum = 0;
        uint64_t taken = 0;
        largest = 0;
        for (int i = 0; samples && i < count; ++i) {
            if (samples[i].bytes > limit) continue;
            sum += samples[i].bytes;
            ++taken;
            largest = std::max(largest, samples[i].bytes);
        }
        if (taken) average = static_cast<uint32_t>(sum / taken);
        AuditLog("Pass %d: Average packet size less than or equal to %u is %u bytes\n", pass, limit, average);
        limit = average + average / 2;
        // With no samples the average is still 0, equal to the initial `previous`, so the first
        // pass ends the loop.
        if (average == previous || pass >= 5) break;
        previous = average;
    }
    const uint32_t mtu = average == 0 ? kUnknownMtu : largest;
    AuditLog("Maximum packet size less than or equal to %u is %u\nMTU is around %u bytes\n", limit, largest, mtu);
    return mtu;
}

int GetLineSpeedKbps(const DataTime* samples, int count, int floorKbps) {
    const uint64_t big = 2ull * EstimateMTU(samples, count);
    PauseTable table;
    bool havePrevious = false;
    int32_t previous = 0;
    for (int i = 0; samples && i < count; ++i) {
        const DataTime& s = samples[i];
        if (s.bytes == 0) continue;
        if (s.bytes >= big) {
            // Coalesced data: the burst that follows starts no pause.
            havePrevious = false;
            continue;
        }
        // A sample's bytes go to the pause before it, so the first sample, having none, adds
        // nothing. With 1500 bytes at 0, 10, 30 and 40 ms and 4500 at 20, the table gets one
        // entry: 10 ms, 3000 bytes, count 2.
        if (havePrevious) AddPause(&table, s.ms - previous, s.bytes);
        previous = s.ms;
        havePrevious = true;
    }
    const int speed = GetMaxSpeedFromPauseTab(table, floorKbps);
    return speed < 0 ? 0 : speed;
}

int GetMaxSpeedFromPauseTab(const PauseTable& table, int floorKbps) {
    if (table.empty()) return -1;
    int64_t weightedTime = 0;
    int64_t totalCount = 0;
    uint64_t totalBytes = 0;
    size_t modal = table.size();
    int64_t strength = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const Pause& p = table[i];
        weightedTime += static_cast<int64_t>(p.pause) * p.count;
        totalCount += p.count;
        totalBytes += p.bytes;
        // Favours short pauses: 4 samples at 2 ms weigh 800, 10 samples at 20 ms only 500. The
        // minimum of 5 avoids dividing by 0 and keeps tiny pauses from dominating.
        const int64_t weight = static_cast<int64_t>(p.count) * 1000 / std::max<int32_t>(p.pause, 5);
        if (weight > strength) {
            strength = weight;
            modal = i;
        }
    }
    // Later steps, AverageMethod included, divide by this count.
    if (totalCount <= 0) {
        AuditLog("Insufficient data to estimate line speed\n");
        return -1;
    }
    if (modal < table.size()) {
        AuditLog("Weighted modal pause is %dms, count %d\n", table[modal].pause, table[modal].count);
    }
    // From here `strength` may be a sample count from UnweightedModal instead of a weight.
    if (modal == table.size() || table[modal].count < 4) {
        modal = UnweightedModal(table, &strength);
        if (modal < table.size()) {
            AuditLog("Unweighted modal pause is %dms, count %d\n", table[modal].pause, table[modal].count);
        }
    }
    AuditLog("Pause frequencies\n");
    for (const Pause& p : table) {
        AuditLog("%4dms | %3d | (%6llubytes)", p.pause, p.count, static_cast<unsigned long long>(p.bytes));
        // A full bar is 20 marks, so a quarter of the samples draws 5.
        for (int64_t bar = static_cast<int64_t>(p.count) * 20 / totalCount; bar > 0; --bar) AuditLogStr("#");
        AuditLogNewline();
    }

    int speed = -1;
    bool useAverage = true;
    // After the unweighted pick this asks for 4 samples close together. A weighted pick fails it
    // only for long pauses: 4 samples at 1001 ms weigh 3.
    if (modal == table.size() || strength < 4) {
        AuditLog("Could not establish most likely pause\n");
    } else {
        const int64_t most = table[modal].pause;
        const int64_t q = most / 4;
        int64_t low = most - (q + 1);
        int64_t high = most + q + 1;
        // A modal pause of 20 considers 14 to 26. For 0 or 1 the lower end would reach 0, and
        // pauses of 0 ms add bytes but no time, so the range starts at 1: for 1 it is 1 to 4.
        if (low <= 0) {
            low = 1;
            high = most + q + 3;
        }
        AuditLog("Most likely pause is %lldms\n", static_cast<long long>(most));
        AuditLog("Considering pauses between %lldms and %lldms...\n", static_cast<long long>(low),
                 static_cast<long long>(high));
        Considered c = Consider(table, [&](const Pause& p) { return p.pause >= low && p.pause <= high; });
        // More than an eighth of the samples must lie in the range: of 20, 2 are too few and 3
        // suffice.
        if (c.count <= totalCount / 8) {
            AuditLog("Insufficient valid samples (%lld of %lld)\n", static_cast<long long>(c.count),
                     static_cast<long long>(totalCount));
        } else {
            speed = RoundedRateKbps(c.bytes, c.timeMs);
            AuditLog("MaxLineSpeedKbps = %d (Data=%llu of %llu, Time=%lld (%lld of %lld samples considered))\n", speed,
                     static_cast<unsigned long long>(c.bytes), static_cast<unsigned long long>(totalBytes),
                     static_cast<long long>(c.timeMs), static_cast<long long>(c.count),
                     static_cast<long long>(totalCount));
            useAverage = speed <= 0;
        }
    }
    if (useAverage) speed = AverageMethod(table, weightedTime, totalCount);
    // The floor lifts only a real estimate; -1 and 0 pass through unchanged.
    if (speed > 0 && speed < floorKbps) speed = floorKbps;
    return speed;
}

int GetQosX10(const DataTime* samples, int count, int minSpanMs, int slices) {
    if (!samples || count < 1 || slices < 1) return -1;
    int first = -1;
    int last = -1;
    for (int i = 0; i < count; ++i) {
        // A time of 0 marks a sample to ignore, here and in the slice sums below.
        if (samples[i].ms == 0) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (first < 0 && minSpanMs <= 0) return -1;
    const int64_t start = first < 0 ? 0 : samples[first].ms;
    const int64_t span = std::max<int64_t>(first < 0 ? 0 : samples[last].ms - start, minSpanMs);
    if (span <= 0) return -1;
    // A span shorter than `slices` gives length 0; no slice then holds a sample and the result is
    // -1.
    const int64_t length = span / slices;
    uint64_t largest = 0;
    uint64_t smallest = UINT64_MAX;
    for (int k = 0; k < slices; ++k) {
        const int64_t from = start + k * length;
        // Ending 1 ms before the next slice starts keeps a sample on the border from counting
        // twice.
        const int64_t to = from + length - 1;
        uint64_t bytes = 0;
        for (int i = 0; i < count; ++i) {
            if (samples[i].ms != 0 && samples[i].ms >= from && samples[i].ms <= to) bytes += samples[i].bytes;
        }
        AuditLog("[%4lld,%4lld] = %llu bytes (%dKbps)\n", static_cast<long long>(from - start),
                 static_cast<long long>(to - start), static_cast<unsigned long long>(bytes),
                 RoundedRateKbps(bytes, length));
        largest = std::max(largest, bytes);
        smallest = std::min(smallest, bytes);
    }
    if (largest == 0) return -1;
    // smallest <= largest, so smallest x 1000 stays far inside 64 bits for any real transfer.
    const uint64_t qos = (largest / 2 + std::min<uint64_t>(smallest, UINT64_MAX / 1000) * 1000) / largest;
    AuditLog("Qos = %llu.%llu%% [%llu/%llu]\n", static_cast<unsigned long long>(qos / 10),
             static_cast<unsigned long long>(qos % 10), static_cast<unsigned long long>(smallest),
             static_cast<unsigned long long>(largest));
    // With 900 bytes in the smallest slice and 1200 in the largest this is 750, logged as 75.0%.
    return static_cast<int>(qos);
}

void setBuckets(SpeedBuckets* buckets, uint64_t bytes, int64_t intervalMs) {
    if (intervalMs <= 0) return;
    // Bytes x 8000 / ms is bit/s: 125000 bytes in 100 ms make 10000000, which still fits the
    // second bucket because limits are inclusive.
    const uint64_t rate = std::min<uint64_t>(bytes, UINT64_MAX / 8000) * 8000 / static_cast<uint64_t>(intervalMs);
    for (int i = 0; i < kSpeedBuckets; ++i) {
        if (rate > maxBits[i]) continue;
        ++buckets->count[i];
        buckets->timeMs[i] += static_cast<uint64_t>(intervalMs);
        buckets->speedSum[i] += static_cast<double>(rate);
        // Counted only for intervals that found a bucket, so the shares add up to 100%.
        buckets->totalMs += static_cast<uint64_t>(intervalMs);
        return;
    }
}

void highestAverage(SpeedBuckets* buckets, int32_t mbps) {
    int32_t* high = buckets->high;  // third, second, first
    if (mbps > high[2]) {
        // Lower places move first, or a value would be overwritten before it is passed down.
        // Feeding 30, 80, 50 leaves 30, 50, 80.
        high[0] = high[1];
        high[1] = high[2];
        high[2] = mbps;
    } else if (mbps > high[1]) {
        high[0] = high[1];
        high[1] = mbps;
    } else if (mbps > high[0]) {
        high[0] = mbps;
    }
}

double calcHighAvg(const SpeedBuckets* buckets) {
    const int32_t* high = buckets->high;
    // highestAverage fills from the top place down, so a filled third place implies the other two.
    if (high[0] >= 1) return (high[0] + high[1] + high[2]) / 3.0;
    if (high[1] >= 1) return (high[1] + high[2]) / 2.0;
    if (high[2] >= 1) return high[2];
    return 0.0;
}

void ShowSpeedAnalysis(SpeedBuckets* buckets) {
    for (int i = 0; i < kSpeedBuckets; ++i) {
        float share = 0;
        double average = 0;
        if (buckets->count[i] > 0) {
            // `totalMs` is above 0 here, since setBuckets adds at least 1 ms with each count.
            share = static_cast<float>(buckets->timeMs[i]) / static_cast<float>(buckets->totalMs) * 100.0f;
            average = buckets->speedSum[i] / buckets->count[i] / 1000000.0;
            // Buckets with under 5% of the time are too brief to count as achieved. `high` is not
            // reset first, so show a record once.
            if (share >= 5.0f) highestAverage(buckets, static_cast<int32_t>(average));
        }
        AuditLog("Up to %dMbps: count is %u. Speed %0.1fMbps, %0.1f%%\n", static_cast<int>(maxBits[i] / 1000000),
                 buckets->count[i], average, static_cast<double>(share));
    }
    buckets->highAverage = calcHighAvg(buckets);
    AuditLog("Highest achieved = %0.1f\n\n", buckets->highAverage);
}

void AnalyseSpeed(const DataTime* samples, int count, const char* title) {
    if (!samples || count < 1) return;
    SpeedBuckets buckets;
    AuditLog("\nSpeed analysis - (%s)\n--------------\n", title ? title : "");
    int64_t previousTime = 0;
    bool havePrevious = false;
    for (int i = 0; i < count;) {
        const int64_t time = samples[i].ms;
        uint64_t bytes = 0;
        // Samples of the same millisecond are merged, as setBuckets would drop their 0 ms
        // intervals and the bytes with them. The first group only sets the start time: 1000 bytes
        // at 10 ms, then 500 and 700 at 20, rate 1200 bytes over 10 ms.
        for (; i < count && samples[i].ms == time; ++i) bytes += samples[i].bytes;
        if (havePrevious) setBuckets(&buckets, bytes, time - previousTime);
        previousTime = time;
        havePrevious = true;
    }
    ShowSpeedAnalysis(&buckets);
}

}  // namespace Trevanta

/*
 * Records when one stream's numbered packets arrive and turns the times into loss, jitter, order
 * and consistency figures. Reset must succeed first, as it sizes the table that TakePayload fills
 * by sequence number. Maximum jitter, reordering and duplicates are counted on arrival, because
 * the table does not keep the arrival order. Analyse derives the rest from the table and merges
 * the result into the run's aggregates.
 */
#include "testlib/plc_interval.h"

#include <algorithm>

#include "testlib/data_streams.h"

namespace Trevanta {

namespace {

uint32_t Distance(int64_t a, int64_t b) {
    int64_t d = a > b ? a - b : b - a;
    return d > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(d);
}

}  // namespace

bool PlcInterval::Reset(const PlcSettings& settings, uint16_t streamId, int64_t nowMs) {
    // Checked before anything is assigned, so a refused call keeps the previous interval as it
    // was.
    if (settings.packetsPerInterval == 0 || settings.packetsPerInterval > kPlcMaxPacketsPerInterval) return false;
    settings_ = settings;
    streamId_ = streamId;
    startMs_ = nowMs;
    arrivals_.assign(settings.packetsPerInterval, PlcArrival{});
    figures_ = PlcFigures{};
    received_ = 0;
    havePrevious_ = false;
    previousSequence_ = 0;
    previousInTable_ = false;
    lastDuplicateJitter_ = 0;
    lastMs_ = 0;
    return true;
}

bool PlcInterval::TakePayload(const uint8_t* data, size_t length, int64_t nowMs) {
    if (data == nullptr || arrivals_.empty()) return false;
    DataInputStream in;
    // Three 16-bit fields take 6 bytes; the cap also keeps the cast to int in range.
    InitDataInputStream(&in, data, static_cast<int>(std::min<size_t>(length, 6)));
    uint16_t type = 0, stream = 0, sequence16 = 0;
    if (!DSreadUShort(&in, &type) || !DSreadUShort(&in, &stream) || !DSreadUShort(&in, &sequence16)) return false;
    if (type != kPlcDataMessage || stream != streamId_) return false;
    uint32_t sequence = sequence16;
    // Packet 0 sets the time origin; until it arrives, times count from Reset.
    if (sequence == 0) startMs_ = nowMs;
    // Strictly less, so a repeat straight after its original is not out of order. Arrivals 3, 5,
    // 4, 6 count one, for 4.
    if (havePrevious_ && sequence < previousSequence_) ++figures_.outOfOrder;
    int64_t t = std::max<int64_t>(0, nowMs - startMs_);
    uint32_t ms = t > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t);
    bool inTable = sequence < arrivals_.size();
    if (inTable) {
        PlcArrival& entry = arrivals_[sequence];
        uint32_t jitter = 0;
        // Without a table entry the previous sequence number would index past the end. At a
        // spacing of 200, arrivals at 400 and 650 give a jitter of 50.
        if (havePrevious_ && previousInTable_) {
            const PlcArrival& previous = arrivals_[previousSequence_];
            jitter = Distance(static_cast<int64_t>(ms) - previous.ms, settings_.spacingMs);
            if (jitter > figures_.maxJitter) {
                figures_.maxJitter = jitter;
                figures_.maxJitterPacket = sequence;
            }
        }
        if (entry.received) {
            entry.duplicate = true;
            ++figures_.duplicates;
        } else {
            entry.received = true;
            entry.ms = ms;
        }
        if (entry.duplicate) lastDuplicateJitter_ = jitter;
    }
    ++received_;
    lastMs_ = ms;
    havePrevious_ = true;
    previousSequence_ = sequence;
    previousInTable_ = inTable;
    return sequence >= arrivals_.size();
}

PlcFigures PlcInterval::Analyse(PlcAggregates* aggregates) {
    // The copy keeps what TakePayload counted. Call once per interval: a second call would add the
    // same counts to the aggregates again.
    PlcFigures f = figures_;
    f.lost = 0;
    f.longestRun = 0;
    uint64_t jitterSum = 0;
    uint64_t gaps = 0;
    bool havePrevious = false;
    uint32_t previousMs = 0;
    uint32_t run = 0;
    for (const PlcArrival& a : arrivals_) {
        if (a.received) {
            // Pairs are taken in sequence order, unless the later packet did not arrive later. At
            // a spacing of 200, arrivals 0, 210, 405 give 10 and 5, a mean of 75 tenths.
            if (havePrevious && a.ms > previousMs) {
                jitterSum += Distance(static_cast<int64_t>(a.ms) - previousMs, settings_.spacingMs);
                ++gaps;
            }
            havePrevious = true;
            previousMs = a.ms;
            run = 0;
        } else {
            ++f.lost;
            f.longestRun = std::max(f.longestRun, ++run);
        }
    }
    f.meanJitterX10 = gaps == 0 ? 0 : static_cast<int32_t>(std::min<uint64_t>(jitterSum * 10 / gaps, INT32_MAX));

    // Worst window: every start from 0 to packets - window, the last included.
    f.worstWindow = 0;
    size_t n = arrivals_.size();
    size_t window = settings_.window;
    if (window > 0 && window < n) {
        uint32_t missing = 0;
        for (size_t i = 0; i < window; ++i) missing += arrivals_[i].received ? 0 : 1;
        f.worstWindow = missing;
        // Each step drops the packet left behind and adds the one entered. With 5 packets, a
        // window of 2 and packets 1 and 2 lost, the windows miss 1, 2, 1, 0: the worst is 2.
        for (size_t start = 1; start + window <= n; ++start) {
            missing -= arrivals_[start - 1].received ? 0 : 1;
            missing += arrivals_[start + window - 1].received ? 0 : 1;
            f.worstWindow = std::max(f.worstWindow, missing);
        }
    }
    f.cosX10 = PlcCosX10(arrivals_, settings_.spacingMs);

    if (aggregates != nullptr) {
        aggregates->lost += f.lost;
        aggregates->duplicates += f.duplicates;
        aggregates->outOfOrder += f.outOfOrder;
        aggregates->longestRun = std::max(aggregates->longestRun, f.longestRun);
        aggregates->worstWindow = std::max(aggregates->worstWindow, f.worstWindow);
        aggregates->maxJitter = std::max(aggregates->maxJitter, f.maxJitter);
        // Negative values mark a figure that was not computed and must stay out of the extremes.
        if (f.cosX10 >= 0) {
            aggregates->highestCosX10 = std::max(aggregates->highestCosX10, f.cosX10);
            aggregates->lowestCosX10 =
                aggregates->lowestCosX10 < 0 ? f.cosX10 : std::min(aggregates->lowestCosX10, f.cosX10);
        }
    }
    figures_ = f;
    return f;
}

bool PlcCosPeriodCounts(const std::vector<PlcArrival>& arrivals, uint32_t spacingMs, uint64_t counts[5]) {
    std::fill(counts, counts + 5, 0);
    uint64_t packets = arrivals.size();
    if (packets < 5) return false;
    // 1003 packets at 200 ms give periods of 40120 ms, with the first 1000 packets counted. An
    // arrival at 85000 falls in index 2; one at 200600 or later is left out.
    uint64_t period = packets * spacingMs / 5;
    if (period == 0) return false;
    size_t counted = static_cast<size_t>(packets / 5 * 5);
    for (size_t i = 0; i < counted; ++i) {
        if (!arrivals[i].received) continue;
        uint64_t index = arrivals[i].ms / period;
        if (index < 5) ++counts[index];
    }
    return true;
}

int32_t PlcCosX10(const std::vector<PlcArrival>& arrivals, uint32_t spacingMs) {
    uint64_t counts[5];
    if (!PlcCosPeriodCounts(arrivals, spacingMs, counts)) return kPlcCosNotComputed;
    uint64_t least = *std::min_element(counts, counts + 5);
    uint64_t most = *std::max_element(counts, counts + 5);
    // Guards the division; an empty period alone gives 0. Counts between 150 and 200 give 750,
    // that is 75.0%.
    if (most == 0) return kPlcCosNotComputed;
    return static_cast<int32_t>(least * 1000 / most);
}

std::string PlcTenthsText(int64_t tenths) {
    if (tenths < 0) return "-1.0";
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace Trevanta

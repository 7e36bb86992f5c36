/*
 * Derives a direction's figures from its send and receive times and formats them.
 * ProcessVoipResults is the centre: it takes the packet order while the list still holds arrivals,
 * then overwrites each arrival with its transit time, and from those gets the mean delay, jitter
 * and discards. The scores, detail getters and VoipProcessReport work on that finished result, so
 * they come after it. Throughout, kVoipNoPacket marks a missing packet and must survive each step.
 * Figures are scaled integers, tenths or hundredths, and become floating point only for the score.
 */
#include "testlib/voip_results.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "testlib/audit_log.h"
#include "testlib/report_stream.h"
#include "testlib/test_errors.h"

namespace Trevanta {
namespace {

constexpr int64_t kSumHalvingLimit = 0x40000000;

// Rounded quotient of a signed sum, halves away from zero.
int64_t RoundedMean(int64_t sum, int64_t n) {
    return sum >= 0 ? (sum + n / 2) / n : -((-sum + n / 2) / n);
}

// Hundredths of a percent, rounded down: 1 of 3 gives 3333. An empty whole gives 0.
int Ratio(int64_t part, int64_t whole) { return whole > 0 ? static_cast<int>(part * 10000 / whole) : 0; }

int32_t ClampTo32(int64_t v) {
    // The lower bound is one above INT32_MIN, because INT32_MIN is kVoipNoPacket and a clamped
    // transit would otherwise turn into a missing packet.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX));
}

}  // namespace

std::vector<int64_t> CorrectedSendTimes(const VoipDirectionResult& r, int packets) {
    packets = std::min<int>(packets, static_cast<int>(std::min(r.sent.size(), r.received.size())));
    std::vector<int64_t> out(static_cast<size_t>(std::max(packets, 0)), 0);
    int64_t correction = 0;
    bool havePrevious = false;
    uint32_t previousSent = 0;
    for (int i = 0; i < packets; ++i) {
        if (r.received[i] == kVoipNoPacket) continue;
        uint32_t sent = r.sent[i];
        // A stamp of 4 after 65530 is below it, so it becomes 65540. The mask keeps stamps wider
        // than 16 bits from being corrected: after 70000 the comparison is with 4464, and 70020
        // passes. Send times must not step back from packet to packet, as a small step back also
        // counts as a wrap.
        if (havePrevious && sent < (previousSent & 0xFFFF)) correction += 65536;
        previousSent = sent;
        havePrevious = true;
        out[i] = static_cast<int64_t>(sent) + correction;
    }
    return out;
}

// Works on arrival times, not transits. For 10, 30, 20, 40 only the 20 is behind an earlier
// arrival, so 3 of 4 are in order and the result is 7500.
int GetPktOrderMetric(const int32_t* received, int n) {
    if (!received || n <= 0) return 10000;
    int64_t out = 0;
    int32_t prev = 0;
    for (int i = 0, k = 0; i < n; ++i, ++k) {
        int32_t v = received[k];
        if (v == kVoipNoPacket) {
            v = prev;
        } else if (v < prev) {
            // Everything from here up to the next packet not behind `prev` arrived out of turn.
            int j = i;
            while (j < n && (received[j] == kVoipNoPacket || received[j] < prev)) {
                ++out;
                ++j;
            }
            i = j;
        }
        prev = v;
    }
    return static_cast<int>(std::clamp<int64_t>((n - out) * 10000 / n, 0, 10000));
}

int WorstWindowLoss(const int32_t* received, int n, int window) {
    if (!received || n <= 0 || window <= 0) return 0;
    int span = std::min(window, n);
    int missing = 0;
    for (int i = 0; i < span; ++i) missing += received[i] == kVoipNoPacket;
    int worst = missing;
    for (int i = span; i < n; ++i) {
        // The window slides by one: packet i enters and packet i - span leaves, so each step costs
        // the same whatever the window size.
        missing += (received[i] == kVoipNoPacket) - (received[i - span] == kVoipNoPacket);
        worst = std::max(worst, missing);
    }
    return worst;
}

// Run it once per result: a second pass would subtract the send times from values that are already
// transits.
void ProcessVoipResults(VoipDirectionResult* r, const char* title, int packets, int window, int discardMs) {
    if (!r || packets <= 0) return;
    // Only these first entries become transits; later ones in a longer list keep their arrival
    // times.
    packets = std::min<int>(packets, static_cast<int>(std::min(r->sent.size(), r->received.size())));
    if (packets <= 0) return;
    int32_t* received = r->received.data();
    // This has to come before the loop below, which replaces the arrival times it compares.
    r->order = GetPktOrderMetric(received, packets);
    r->windowLoss = WorstWindowLoss(received, packets, window);

    std::vector<int64_t> sent = CorrectedSendTimes(*r, packets);
    int64_t sum = 0, sumAbs = 0, counted = 0;
    int received_count = 0, missing = 0;
    for (int i = 0; i < packets; ++i) {
        if (received[i] == kVoipNoPacket) {
            ++missing;
            continue;
        }
        int64_t transit = static_cast<int64_t>(received[i]) - sent[i];
        received[i] = ClampTo32(transit);
        // Keeps the sums small by halving them together with the count, which leaves the mean
        // nearly unchanged but gives earlier packets less weight. Since it happens before the add,
        // counted is at least 1 after any received packet, as the division in RoundedMean needs.
        if (sumAbs > kSumHalvingLimit) {
            counted /= 2;
            sum /= 2;
            sumAbs /= 2;
        }
        sum += received[i];
        sumAbs += std::llabs(received[i]);
        ++counted;
        ++received_count;
    }
    r->loss = Ratio(missing, packets);
    r->analysed = true;
    // Losing every packet still counts as analysed: the loss is 10000, and the jitter of -1 tells
    // later code that there was nothing to measure.
    if (received_count == 0) {
        r->meanJitter = r->maxJitter = -1;
        r->discards = 0;
        r->meanDelay = 0;
    } else {
        // Scaled before dividing to keep the tenth: transits of 50 and 51 give 1010 / 2 = 505, or
        // 50.5 ms.
        int64_t delay = RoundedMean(sum * 10, counted);
        VoipJitter jitter = GetJitter(received, packets, delay, discardMs);
        r->meanDelay = ClampTo32(delay);
        r->meanJitter = jitter.mean;
        r->maxJitter = jitter.max;
        // Measured against all packets of the call, not just those received: 5 of 200 gives 250,
        // or 2.50 %.
        r->discards = Ratio(jitter.discarded, packets);
    }
    AuditLog("\n%s:", title ? title : "");
    AuditLog("\nPacket Order = %02d.%02d%%\n", r->order / 100, r->order % 100);
    AuditLog("Packet Loss  = %02d.%02d%%\n", r->loss / 100, r->loss % 100);
    AuditLog("Discards     = %02d.%02d%%\n", r->discards / 100, r->discards % 100);
    AuditLog("Jitter Max.  = %sms\n", FormatTenths(r->maxJitter).c_str());
    AuditLog("Jitter Ave.  = %sms\n", FormatTenths(r->meanJitter).c_str());
    AuditLog("Delay Ave.   = %sms\n\n", FormatTenths(r->meanDelay).c_str());
}

double getMOSScore(double jitterMs, double lossPercent) {
    if (jitterMs < 0 || lossPercent == -1) return 0;
    // The pieces of each curve meet at their limits: 1.5 at 100 ms and 1.0 at 200 ms here, 3.0 at
    // 1 % and 1.0 at 5 % below. The worse curve decides: 20 ms gives 3.74 and 2 % gives 2.5, so
    // the score is 2.5.
    double s1 = jitterMs <= 100 ? 4.3 - 0.028 * jitterMs : jitterMs <= 200 ? 2.0 - 0.005 * jitterMs : 1.0;
    double s2 = lossPercent <= 1 ? 4.3 - 1.3 * lossPercent : lossPercent <= 5 ? 3.5 - 0.5 * lossPercent : 1.0;
    return std::min(s1, s2);
}

int GetMOSScoreX10(const VoipDirectionResult& up, const VoipDirectionResult& down, bool downDone) {
    auto score = [](const VoipDirectionResult& r) {
        if (r.meanJitter < 0) return 0.0;
        // Jitter is stored in tenths of a ms and loss in hundredths of a percent, hence the
        // different divisors.
        return getMOSScore(r.meanJitter / 10.0, r.loss / 100.0);
    };
    double s = score(up);
    if (downDone) s = std::min(s, score(down));
    // A hair above the product so 4.3 x 10 is 43, not 42.99...
    return static_cast<int>(s * 10 + 1e-9);
}

int GetJitterDetail(const VoipDirectionResult& r, int* out, int first, int count) {
    int n = static_cast<int>(r.received.size());
    if (!r.analysed || !out || first < 0 || first >= n || count < 0) return kNoData;
    for (int i = 0; i < count; ++i) {
        int p = first + i;
        // The out array must have room for count values, since entries past the last packet are
        // filled too. A transit of 52 with a mean of 505 gives 15.
        out[i] = p < n && r.received[p] != kVoipNoPacket
                     ? ClampTo32(static_cast<int64_t>(r.received[p]) * 10 - r.meanDelay)
                     : 0;
    }
    return 0;
}

int GetLossDetail(const VoipDirectionResult& r, int* out, int first, int count) {
    int n = static_cast<int>(r.received.size());
    if (!r.analysed || !out || first < 0 || first >= n || count < 0) return kNoData;
    for (int i = 0; i < count; ++i) {
        int p = first + i;
        out[i] = p < n ? (r.received[p] == kVoipNoPacket ? 1 : 0) : -1;
    }
    return 0;
}

std::string FormatTenths(int64_t tenths, int wholeDigits) {
    // The magnitude is taken unsigned so that even INT64_MIN can be negated. The sign is printed
    // on its own, since the whole part of -5 tenths is 0 and would lose it.
    uint64_t a = tenths < 0 ? 0 - static_cast<uint64_t>(tenths) : static_cast<uint64_t>(tenths);
    return FormatC("%s%0*" PRIu64 ".%" PRIu64, tenths < 0 ? "-" : "", std::clamp(wholeDigits, 1, 20), a / 10, a % 10);
}

std::string FormatHundredths(int64_t hundredths, int wholeDigits) {
    uint64_t a = hundredths < 0 ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
    return FormatC("%s%0*" PRIu64 ".%02" PRIu64, hundredths < 0 ? "-" : "", std::clamp(wholeDigits, 1, 20), a / 100,
                   a % 100);
}

VoipJitter GetJitter(const int32_t* transits, int n, int64_t meanDelayX10, int discardMs) {
    VoipJitter j;
    if (!transits || n <= 0) return j;
    int64_t sum = 0, max = 0;
    for (int i = 0; i < n; ++i) {
        if (transits[i] == kVoipNoPacket) continue;
        // The mean is in tenths, so the transit is scaled to match. Transits of 40 and 60 around a
        // mean of 500 both deviate by 100, giving a mean jitter of 10.0 ms.
        int64_t d = std::llabs(static_cast<int64_t>(transits[i]) * 10 - meanDelayX10);
        sum += d;
        max = std::max(max, d);
        // Only a deviation above the limit counts: with 50 ms, 500 is kept and 501 is discarded.
        // Discarded packets still count in the mean and maximum.
        if (d > static_cast<int64_t>(discardMs) * 10) ++j.discarded;
        ++j.received;
    }
    if (j.received > 0) {
        j.mean = ClampTo32(sum / j.received);
        j.max = ClampTo32(max);
    }
    return j;
}

int RemoveNoResponses(int32_t* received, uint32_t* sent, int n) {
    if (!received || n <= 0) return 0;
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (received[i] == kVoipNoPacket) continue;
        // kept never passes i, so no unread entry is overwritten. Entries from the returned count
        // on keep their old contents, and a position no longer equals the packet number.
        received[kept] = received[i];
        if (sent) sent[kept] = sent[i];
        ++kept;
    }
    return kept;
}

namespace {

// Sorts v[lo, hi) through `scratch` and returns the pairs it found out of order.
int64_t VoipCountInversions(std::vector<int32_t>& v, std::vector<int32_t>& scratch, size_t lo, size_t hi) {
    if (hi - lo < 2) return 0;
    size_t mid = lo + (hi - lo) / 2;
    int64_t count = VoipCountInversions(v, scratch, lo, mid) + VoipCountInversions(v, scratch, mid, hi);
    size_t a = lo, b = mid, k = lo;
    while (a < mid && b < hi) {
        // The strict comparison takes equal times from the first half, so they do not count as out
        // of order.
        if (v[b] < v[a]) {
            count += static_cast<int64_t>(mid - a);  // v[b] passes every entry left in the first half
            scratch[k++] = v[b++];
        } else {
            scratch[k++] = v[a++];
        }
    }
    while (a < mid) scratch[k++] = v[a++];
    while (b < hi) scratch[k++] = v[b++];
    // The caller one level up merges from v, so the sorted range has to be back there before
    // returning.
    std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(lo), scratch.begin() + static_cast<std::ptrdiff_t>(hi),
              v.begin() + static_cast<std::ptrdiff_t>(lo));
    return count;
}

}  // namespace

int64_t getOrderMetric(const int32_t* received, int n) {
    if (!received || n <= 0) return 0;
    std::vector<int32_t> times;
    // Works on a copy, so the caller's list keeps its order. A kept marker, being the smallest
    // value, would count against each packet before it.
    for (int i = 0; i < n; ++i)
        if (received[i] != kVoipNoPacket) times.push_back(received[i]);
    std::vector<int32_t> scratch(times.size());
    return VoipCountInversions(times, scratch, 0, times.size());
}

int ShowMOSScore(const char* title, int jitterX10, int lossX10) {
    // Both signs are tested here because getMOSScore refuses only a loss of exactly -1, and a
    // lossX10 of -1 would reach it as -0.1. Loss is in tenths here, not the hundredths of
    // VoipDirectionResult: 200 and 20 mean 20 ms and 2 %, which score 25.
    int mosX10 = jitterX10 < 0 || lossX10 < 0 ? 0 : static_cast<int>(getMOSScore(jitterX10 / 10.0, lossX10 / 10.0) * 10 + 1e-9);
    AuditLog("%s Jitter = %s, Loss = %s, MOS = %s\n", title ? title : "", FormatTenths(jitterX10, 2).c_str(),
             FormatTenths(lossX10, 2).c_str(), FormatTenths(mosX10).c_str());
    return mosX10;
}

std::string VoipProcessReport(const VoipDirectionResult& up, int discardMs) {
    if (!up.analysed) return "";
    int n = static_cast<int>(up.received.size());
    // Taken over the whole received list. Only the mean and maximum are used, so discardMs does
    // not change the line.
    VoipJitter jitter = GetJitter(up.received.data(), n, up.meanDelay, discardMs);
    std::string line = "VOIPTestReport: Jitter = " + FormatTenths(jitter.mean) + "ms, Max = " +
                       FormatTenths(jitter.max) + "ms, Delay = " + FormatTenths(up.meanDelay) + "ms, Loss = " +
                       FormatHundredths(up.loss) + "%, Order = " + FormatHundredths(up.order) + "%\n";
    AuditLogStr(line.c_str());
    return line;
}

}  // namespace Trevanta

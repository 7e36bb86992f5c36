/*
 * Turns the tick stamps and byte counts of a finished GET into one fetch's figures, and a list of
 * such figures into a summary. Stamps are ordered and clamped before they are subtracted, so the
 * unsigned parts cannot wrap and always add up to the total.
 */
#include "testlib/http_page_figures.h"

#include <algorithm>

#include "testlib/dns_figures.h"
#include "testlib/speed_analysis.h"

namespace Trevanta {

namespace {

// Ticks compare by unsigned difference; a stamp before `from` counts as no time.
uint32_t PageTicksBetween(uint32_t from, uint32_t to) {
    // Correct across the counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. From 100 back to 90
    // gives a difference above 0x80000000 and so counts as 0.
    uint32_t d = to - from;
    return d > 0x80000000u ? 0 : d;
}

// The reports carry whole-number averages with the fraction dropped.
uint32_t PageMean(uint64_t sum, uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(sum / n); }

}  // namespace

HttpFetchResult HttpPageFetchResult(int status, const HttpSessionInfo& info, uint32_t startTicks, int timeoutMs) {
    HttpFetchResult r;
    if (status != 200) return r;
    uint32_t end = info.bytesReceived > 0 ? info.lastDataMs : startTicks;
    uint32_t first = info.bytesReceived > 0 ? info.firstDataMs : startTicks;
    r.totalMs = PageTicksBetween(startTicks, end);
    r.connectMs = std::min(info.connectMs, r.totalMs);
    // Started at 1000 with first data at 1120, last data at 1200 and a connect of 40: the total is
    // 200, find is 120 - 40 = 80 and read is 200 - 120 = 80.
    uint32_t toFirst = std::min(PageTicksBetween(startTicks, first), r.totalMs);
    // Without this second limit a connect time longer than the time to the first data would make
    // findMs wrap.
    r.connectMs = std::min(r.connectMs, toFirst);
    r.findMs = toFirst - r.connectMs;
    r.readMs = r.totalMs - toFirst;
    r.redirects = static_cast<uint32_t>(std::max(info.redirectCount, 0));
    r.bytes = static_cast<uint32_t>(std::clamp<int64_t>(info.bodySeen, 0, UINT32_MAX));
    // Tenths of kbit/s: bytes x 8 x 10 / ms, in 64 bits.
    r.rateX10 = r.readMs == 0 ? 0 : NormalDiv(r.bytes, 80, r.readMs);
    r.failure = r.bytes == 0 || r.totalMs >= static_cast<uint32_t>(std::max(timeoutMs, 0)) ? 100 : 0;
    return r;
}

HttpFetchResult HttpPageSummary(const std::vector<HttpFetchResult>& fetches) {
    HttpFetchResult s;
    uint64_t total = 0, connect = 0, find = 0, read = 0, bytes = 0, rate = 0, failure = 0, redirects = 0, good = 0;
    for (const HttpFetchResult& f : fetches) {
        failure += f.failure;
        // A failed fetch counts towards the failure rate only. With one failure in three, the
        // failure is 100 / 3 = 33 and the averages are taken over the other two.
        if (f.failure != 0) continue;
        ++good;
        total += f.totalMs;
        connect += f.connectMs;
        find += f.findMs;
        read += f.readMs;
        bytes += f.bytes;
        rate += f.rateX10;
        redirects += f.redirects;
    }
    s.totalMs = PageMean(total, good);
    s.connectMs = PageMean(connect, good);
    s.findMs = PageMean(find, good);
    s.readMs = PageMean(read, good);
    s.bytes = PageMean(bytes, good);
    s.rateX10 = PageMean(rate, good);
    s.redirects = static_cast<uint32_t>(std::min<uint64_t>(redirects, UINT32_MAX));
    s.failure = fetches.empty() ? 100 : PageMean(failure, fetches.size());
    return s;
}

uint32_t HttpPagePlannedFetches(int64_t count, int64_t durationMinutes, int64_t intervalMs) {
    if (count > 0) return static_cast<uint32_t>(std::min<int64_t>(count, kDnsMaxPlannedQueries));
    return DnsPlannedQueries(durationMinutes, intervalMs);
}

// Rounds to the nearest: 1499 bytes give 1 and 1500 give 2. The sum is done in 64 bits so that
// adding 500 cannot overflow.
uint32_t HttpPageKilobytes(uint32_t bytes) { return static_cast<uint32_t>((uint64_t{bytes} + 500) / 1000); }

}  // namespace Trevanta

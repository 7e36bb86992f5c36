// Drives one packet-loss interval from arbitrary bytes: the first 6 bytes choose packets per
// interval, spacing and window; the rest is a series of records (2-byte time step, 1-byte
// length, that many payload bytes). Then the analysis and the report's texts. The whole input
// also goes to the control message readers. No read outside the input or the arrival table;
// the figures stay within the interval's packet count.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "testlib/plc_interval.h"
#include "testlib/plc_messages.h"
#include "testlib/plc_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint16_t streamId = 0;
    Trevanta::ReadPlcServerHere(data, size);
    Trevanta::ReadPlcStreamStarted(data, size, &streamId);
    if (size < 6) return 0;
    Trevanta::PlcSettings settings;
    settings.packetsPerInterval = static_cast<uint32_t>((data[0] << 8) | data[1]) % 2048;
    settings.spacingMs = static_cast<uint32_t>((data[2] << 8) | data[3]);
    settings.window = static_cast<uint32_t>((data[4] << 8) | data[5]);
    Trevanta::PlcInterval interval;
    if (!interval.Reset(settings, 0x4242, 0)) return 0;
    size_t pos = 6;
    int64_t now = 0;
    while (pos + 3 <= size) {
        now += (data[pos] << 8) | data[pos + 1];
        size_t length = data[pos + 2];
        pos += 3;
        if (length > size - pos) length = size - pos;
        interval.TakePayload(data + pos, length, now);
        pos += length;
    }
    Trevanta::PlcTestRecord record;
    record.settings = settings;
    record.interval = interval;
    Trevanta::PlcAggregates& aggregates = record.aggregates;
    Trevanta::PlcFigures f = record.interval.Analyse(&aggregates);
    record.figures = f;
    // The report's texts from what arrived (no division by a zero window or spacing).
    Trevanta::FormatPLCSummaryReport(record);
    Trevanta::FormatPLCAggregateReport(record);
    Trevanta::FormatPLCDownloadJitterReport(record);
    Trevanta::FormatPLCDownloadLossReport(record);
    Trevanta::FormatPLCLogDetail(record);
    if (f.lost > settings.packetsPerInterval || f.longestRun > f.lost || f.worstWindow > f.lost) abort();
    if (f.cosX10 > 1000 || (f.cosX10 < 0 && f.cosX10 != Trevanta::kPlcCosNotComputed)) abort();
    return 0;
}

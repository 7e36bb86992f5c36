// A test server's TCP quality text on arbitrary input, in arbitrary pieces: the key walker, the
// event lists it fills, their sum and every writer over the result. No crash, no out-of-bounds
// access, event lists never past their bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "testlib/event_list.h"
#include "testlib/quality_metrics.h"
#include "testlib/report_stream.h"

namespace {

void Drain(Trevanta::ReportSectionCallback writer, Trevanta::QualityMetrics* record) {
    char piece[Trevanta::kReportBufferSize];
    for (int index = 0; index <= Trevanta::kMaxEventListCapacity; ++index) {
        if (writer(index, piece, sizeof piece, record) < 0) return;
    }
    std::abort();  // a section longer than its list
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    if (size < 1) return 0;
    // The first byte sets the piece length (1 to 32) the text is fed in.
    const size_t step = data[0] % 32 + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    QualityMetrics record;
    KeyValState state;
    ResetKeyVal(&state);
    for (size_t at = 0; at < length; at += step) {
        const size_t n = length - at < step ? length - at : step;
        ProcessQualityKeyVals(&record, &state, text + at, static_cast<int>(n));
    }
    FinishQualityKeyVals(&record, &state);
    for (const EventList* list : {&record.txEvents, &record.rxEvents}) {
        if (list->capacity > kMaxEventListCapacity) std::abort();
        if (static_cast<int>(list->times.size()) >= list->capacity && !list->times.empty()) std::abort();
    }
    EventList total;
    InitEventList(&total, 64);
    EventListSum(&total, record.txEvents);
    EventListSum(&total, record.rxEvents);
    Drain(FormatQualityXms, &record);
    Drain(FormatQualityXby, &record);
    Drain(FormatQualityUXms, &record);
    Drain(FormatQualityUXby, &record);
    (void)FormatReceivedQuality("d", record);
    (void)FormatSentQuality("", record);
    return 0;
}

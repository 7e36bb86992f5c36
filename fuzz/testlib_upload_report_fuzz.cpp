// The upload report readers on arbitrary input in arbitrary pieces: the socket form and the HTTP
// form with the quality keys after it. No crash, no write outside the counts.

#include <cstddef>
#include <cstdint>

#include "testlib/upload_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    if (size < 1) return 0;
    const size_t step = data[0] % 16 + 1;
    PerMsCounts counts(64);
    Trevanta::QualityMetrics metrics;
    UploadReportReader socketForm(&counts);
    HttpUploadReportReader httpForm(&counts, &metrics);
    for (size_t at = 1; at < size; at += step) {
        const size_t n = size - at < step ? size - at : step;
        socketForm.Feed(data + at, static_cast<int>(n));
        httpForm.Feed(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
    }
    httpForm.Finish();
    return 0;
}

#pragma once
// Readers of the upload report a speed test server returns after an upload: the socket form (a
// stream of 32-bit big-endian words: a count N, then N pairs of millisecond index and bytes) and
// the HTTP form (a line "len=N", then N lines "ms,bytes", then the server's quality keys). Both
// are fed in pieces of any size and add each pair to the test's per-millisecond counts; an index
// outside the counts is ignored. Adds are atomic: parallel sessions share the counts. A reader
// belongs to one session's thread.

#include <atomic>
#include <cstdint>
#include <vector>

#include "testlib/key_values.h"
#include "testlib/quality_metrics.h"

namespace Trevanta {

using PerMsCounts = std::vector<std::atomic<uint32_t>>;

// A count of this or more is no report: it is dropped and the next word read as the count.
constexpr uint32_t kMaxUploadReportCount = 0x100000;
// HTTP report lines longer than this are dropped.
constexpr int kMaxUploadReportLine = 39;

class UploadReportReader {
public:
    explicit UploadReportReader(PerMsCounts* counts) : counts_(counts) {}
    // Feeds the socket form; true once the N-th pair was read.
    bool Feed(const uint8_t* bytes, int length);
    bool Complete() const { return complete_; }
    uint32_t Expected() const { return expected_; }
    uint32_t Received() const { return received_; }

private:
    PerMsCounts* counts_;
    uint8_t word_[4] = {};
    int have_ = 0;
    bool haveCount_ = false;
    bool haveIndex_ = false;
    uint32_t index_ = 0;
    uint32_t expected_ = 0;
    uint32_t received_ = 0;
    bool complete_ = false;
};

class HttpUploadReportReader {
public:
    HttpUploadReportReader(PerMsCounts* counts, QualityMetrics* metrics);
    // Feeds the body; true once the N-th line was read (later text goes to the metrics).
    bool Feed(const char* text, int length);
    // Ends the body (a last metric pair without terminator).
    void Finish();
    bool Complete() const { return complete_; }
    int Received() const { return received_; }

private:
    void EndLine();
    PerMsCounts* counts_;
    QualityMetrics* metrics_;
    KeyValState keys_;
    char line_[kMaxUploadReportLine + 1] = {};
    int length_ = 0;
    bool tooLong_ = false;
    bool haveCount_ = false;
    int expected_ = 0;
    int received_ = 0;
    bool complete_ = false;
};

void AddToPerMs(PerMsCounts* counts, uint32_t index, uint32_t bytes);

}  // namespace Trevanta

/*
 * Turns the bytes of an upload report into additions to shared per-millisecond counts, one reader
 * for the binary form and one for the text form. Both keep their parse state in members, so a word
 * or line may be split between Feed calls. Each first looks for a usable count, then takes pairs
 * until that many were received; the HTTP reader then passes the remaining text to the quality
 * metrics and needs Finish at the end of the body.
 */
#include "testlib/upload_report.h"

#include <cstdlib>
#include <cstring>

#include "testlib/audit_log.h"

namespace Trevanta {

namespace {

// A whole decimal number in `text` (optionally signed), within int range.
bool ReadInt(const char* text, const char* end, long long* out) {
    // An empty text or a lone minus sign is no number, and `out` is left unset on failure.
    if (text == end) return false;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        if (++text == end) return false;
    }
    long long value = 0;
    for (; text < end; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        // Checked after each digit, so the value stays far below the long long limit however many
        // digits follow.
        if (value > 0x7FFFFFFFLL) return false;
    }
    *out = negative ? -value : value;
    return true;
}

}  // namespace

void AddToPerMs(PerMsCounts* counts, uint32_t index, uint32_t bytes) {
    // A relaxed add is enough for a sum whose order doesn't matter; it wraps past 32 bits.
    if (counts && index < counts->size()) (*counts)[index].fetch_add(bytes, std::memory_order_relaxed);
}

bool UploadReportReader::Feed(const uint8_t* bytes, int length) {
    // Bytes after the last pair are ignored. The words 2, 0, 1500, 7, 300 add 1500 at index 0 and
    // 300 at index 7, then complete the report.
    for (int i = 0; i < length && bytes && !complete_; ++i) {
        word_[have_++] = bytes[i];
        if (have_ < 4) continue;
        have_ = 0;
        const uint32_t value = static_cast<uint32_t>(word_[0]) << 24 | static_cast<uint32_t>(word_[1]) << 16 |
                               static_cast<uint32_t>(word_[2]) << 8 | word_[3];
        if (!haveCount_) {
            if (value >= kMaxUploadReportCount) {
                AuditLog("Upload report rejected - bad size\n");
                continue;
            }
            haveCount_ = true;
            expected_ = value;
        } else if (!haveIndex_) {
            index_ = value;
            haveIndex_ = true;
            continue;
        } else {
            AddToPerMs(counts_, index_, value);
            haveIndex_ = false;
            // Counts pairs read, including those whose index was out of range, or the report could
            // never complete.
            ++received_;
        }
        // Also reached right after the count, so a count of 0 completes at once.
        if (received_ == expected_) complete_ = true;
    }
    return complete_;
}

HttpUploadReportReader::HttpUploadReportReader(PerMsCounts* counts, QualityMetrics* metrics)
    : counts_(counts), metrics_(metrics) {
    ResetKeyVal(&keys_);
}

bool HttpUploadReportReader::Feed(const char* text, int length) {
    for (int i = 0; i < length && text; ++i) {
        if (complete_) {
            // The rest of the body is the server's quality text.
            if (metrics_) ProcessQualityKeyVals(metrics_, &keys_, text + i, length - i);
            break;
        }
        const char c = text[i];
        // Either character ends a line; with "\r\n" the second one ends an empty line, which
        // EndLine drops.
        if (c == '\r' || c == '\n') {
            EndLine();
            continue;
        }
        // A line of 39 characters is kept; the 40th marks the whole line to be dropped instead of
        // parsed in part.
        if (length_ >= kMaxUploadReportLine) {
            tooLong_ = true;
            continue;
        }
        line_[length_++] = c;
    }
    return complete_;
}

void HttpUploadReportReader::Finish() {
    // A last report line may lack its line end and is parsed here.
    if (!complete_) EndLine();
    if (metrics_) FinishQualityKeyVals(metrics_, &keys_);
}

void HttpUploadReportReader::EndLine() {
    const int length = length_;
    const bool drop = tooLong_ || length == 0;
    // Cleared before parsing because the returns below would otherwise leave this line's state to
    // the next; `length` keeps the size.
    length_ = 0;
    tooLong_ = false;
    if (drop) return;
    const char* begin = line_;
    const char* end = line_ + length;
    long long a = 0;
    long long b = 0;
    if (!haveCount_) {
        // Until a valid "len=" line arrives, other lines are skipped without being counted.
        if (length > 4 && strncmp(begin, "len=", 4) == 0 && ReadInt(begin + 4, end, &a) && a >= 0 &&
            a < kMaxUploadReportCount) {
            haveCount_ = true;
            expected_ = static_cast<int>(a);
        }
    } else {
        const char* comma = static_cast<const char*>(memchr(begin, ',', static_cast<size_t>(length)));
        // "12,1460" gives index 12 and 1460 bytes. A line that isn't exactly two numbers is not
        // counted, while a negative number is counted but adds nothing.
        if (!comma || !ReadInt(begin, comma, &a) || !ReadInt(comma + 1, end, &b)) return;
        if (a >= 0 && b >= 0) AddToPerMs(counts_, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        ++received_;
    }
    if (haveCount_ && received_ == expected_) complete_ = true;
}

}  // namespace Trevanta

/*
 * Limits log lines per uid and sums up the rest. An interval starts with the first line after a
 * flush, not on a fixed clock, and flushing clears all counts.
 */
#include "refusal_log.h"

#include <limits>

namespace TamselHelper {

void RefusalLog::Write(uid_t uid, const std::string& line, int64_t nowMs) {
    Flush(nowMs);
    if (counts_.empty()) intervalStartMs_ = nowMs;
    // Once 256 entries exist, a new uid falls under the shared one, so the map cannot grow with
    // the number of uids. Uids already counted keep their own entry.
    if (counts_.size() >= kRefusalTrackedUids && counts_.count(uid) == 0) uid = kUnknownUid;
    Count& count = counts_[uid];
    if (count.written < kRefusalLinesPerUid) {
        ++count.written;
        sink_(line);
        return;
    }
    ++count.leftOut;
    leftOut_ = true;
}

void RefusalLog::Flush(int64_t nowMs, bool force) {
    if (counts_.empty() || (!force && nowMs < intervalStartMs_ + kRefusalIntervalMs)) return;
    for (auto const& [uid, count] : counts_) {
        if (count.leftOut == 0) continue;
        std::string const who = uid == kUnknownUid ? "other peers" : "uid " + std::to_string(uid);
        sink_(std::to_string(count.leftOut) + " more refused or silent connections of " + who + " not logged (at most " +
              std::to_string(kRefusalLinesPerUid) + " lines per uid in " + std::to_string(kRefusalIntervalMs / 1000) +
              " s)");
    }
    counts_.clear();
    leftOut_ = false;
}

int64_t RefusalLog::NextFlushMs() const {
    // Without left-out lines there is nothing to wake up for; Write then ends an old interval
    // itself.
    return leftOut_ ? intervalStartMs_ + kRefusalIntervalMs : std::numeric_limits<int64_t>::max();
}

}  // namespace TamselHelper

#pragma once
// The lines about refused requests and connections that sent nothing in time. Any local user can
// cause them at will (connect and close, as fast as the helper accepts), so they are bounded: in
// each interval at most kRefusalLinesPerUid lines of one uid are written, the rest only counted,
// and when the interval ends one summary line per uid gives the count left out. Lines about an
// update being carried out never pass through here, so they stay visible.
//
// Owned by the service loop; called on the helper's one thread.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "patchling.h"

namespace TamselHelper {

inline constexpr int64_t kRefusalIntervalMs = 10000;
inline constexpr int kRefusalLinesPerUid = 10;
// Uids counted apart in one interval; beyond them, lines count under one shared entry.
inline constexpr size_t kRefusalTrackedUids = 256;
// The uid a line is counted under when the peer's ids are unknown (and the shared entry).
inline constexpr uid_t kUnknownUid = static_cast<uid_t>(-1);

class RefusalLog {
public:
    explicit RefusalLog(LogSink sink) : sink_(std::move(sink)) {}

    // Writes `line` (caused by `uid`) unless that uid's lines for this interval are used up.
    // `nowMs` is the loop's monotonic time.
    void Write(uid_t uid, const std::string& line, int64_t nowMs);
    // Ends the interval when it is over at `nowMs` (or at once with `force`), writing the summary
    // of what it left out.
    void Flush(int64_t nowMs, bool force = false);
    // When Flush has a summary to write; INT64_MAX while nothing is left out.
    int64_t NextFlushMs() const;

private:
    struct Count {
        int written = 0;
        int64_t leftOut = 0;
    };

    LogSink sink_;
    int64_t intervalStartMs_ = 0;
    bool leftOut_ = false;
    std::map<uid_t, Count> counts_;
};

}  // namespace TamselHelper

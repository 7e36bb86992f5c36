/*
 * Moves report text from callbacks through a stack buffer to a socket, or just counts it.
 * SendReportBody passes each stored section to SendReportSection with PieceOf as its callback,
 * which finds its piece from the index alone. The formatting helpers below are independent of that
 * path.
 */
#include "testlib/report_stream.h"

#include <locale.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "testlib/audit_log.h"
#include "testlib/run_clock.h"
#include "testlib/sockets.h"

namespace Trevanta {

namespace {

// Must not exceed the room left just below the flush limit, 1280 - 960 = 320. PieceOf computes
// offsets from whole pieces, so a piece cut short would lose bytes.
constexpr size_t kPiece = 320;

struct BodyWalk {
    const std::string* text;
};

int PieceOf(int index, char* out, int room, void* context) {
    const std::string& text = *static_cast<BodyWalk*>(context)->text;
    // A section of 700 bytes gives 320, 320 and 60 bytes at offsets 0, 320 and 640, then -1.
    size_t at = static_cast<size_t>(index) * kPiece;
    if (at >= text.size() || room <= 0) return -1;
    size_t n = std::min({kPiece, text.size() - at, static_cast<size_t>(room)});
    memcpy(out, text.data() + at, n);
    return static_cast<int>(n);
}

}  // namespace

int SendReportSection(SOCK* sock, ReportSectionCallback callback, void* context) {
    if (!callback) return 0;
    char buffer[kReportBufferSize];
    int waiting = 0;
    int total = 0;
    for (int index = 0;; ++index) {
        int room = kReportBufferSize - waiting;
        int n = room > 0 ? callback(index, buffer + waiting, room, context) : -1;
        bool end = n < 0;
        if (n > room) n = room;
        if (n > 0) waiting += n;
        // The end also flushes, so a remainder below the limit still goes out.
        if (end || n > kReportFlushAfterWrite || waiting >= kReportFlushWaiting) {
            if (sock && waiting > 0) {
                int sent = SendToSock(sock, buffer, waiting);
                total += sent;
                if (sent != waiting) {
                    AuditLog("ReportSection send failed [%d of %d]\n", sent, waiting);
                    return total;
                }
                Suspend(20);
            } else {
                total += waiting;
            }
            waiting = 0;
        }
        if (end) return total;
    }
}

int SendReportBody(SOCK* sock, void* body) {
    int total = 0;
    for (const std::string& section : static_cast<ReportBody*>(body)->sections) {
        BodyWalk walk{&section};
        int n = SendReportSection(sock, PieceOf, &walk);
        total += n;
        // A short count means a failed send; going on would put later sections after a gap.
        if (sock && n != static_cast<int>(section.size())) break;
    }
    return total;
}

int FormatIntDetailElement(bool notFirst, char* out, int size, int value, int position) {
    if (!out || position < 0 || position >= size) return position;
    int n = snprintf(out + position, static_cast<size_t>(size - position), notFirst ? ",%d" : "%d", value);
    // snprintf may have written a cut number, so the terminator is put back where the text ended
    // before.
    if (n < 0 || n >= size - position) {
        out[position] = 0;
        return position;
    }
    return position + n;
}

std::string FormatC(const char* format, ...) {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // uselocale changes the calling thread only, so the old locale must be restored before
    // returning.
    locale_t old = uselocale(cLocale);
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring call uses up its argument list, so the second call needs its own.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    uselocale(old);
    return text;
}

}  // namespace Trevanta

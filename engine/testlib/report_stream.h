#pragma once
// Report bodies streamed through a 1280-byte buffer. A section callback is asked for index 0,
// 1, 2 ... with the room left in the buffer and writes at most that much; -1 ends the section.
// The buffer is flushed after a call that wrote more than 511 bytes, after the end, or once
// 961 bytes wait. Without a socket (the length pass) only the total is counted, so a callback
// must write the same text in both passes: the report senders stream from a snapshot taken
// once (ReportBody), never from live state. Used on the reporting thread only.

#include <string>
#include <vector>

namespace Trevanta {

struct SOCK;

constexpr int kReportBufferSize = 1280;
constexpr int kReportFlushAfterWrite = 511;
constexpr int kReportFlushWaiting = 961;

// Writes at most `room` bytes at `out` for `index`; returns the bytes written, or -1 when it
// has nothing more (a larger count is taken as `room`).
using ReportSectionCallback = int (*)(int index, char* out, int room, void* context);

// Streams one section; returns the bytes produced (sent, with a socket), stopping at a failed
// send (logged "ReportSection send failed [sent of wanted]").
int SendReportSection(SOCK* sock, ReportSectionCallback callback, void* context);

// A report body made once: its texts are streamed in pieces of at most 320 bytes, so both
// passes of a POST give the same bytes whatever changes meanwhile.
struct ReportBody {
    std::vector<std::string> sections;
};
// The section callback of the POST (HttpSectionCallback): the length, or the bytes sent.
int SendReportBody(SOCK* sock, void* body);

// Writes "," (unless first) and the number at `position` of `out` (of `size` bytes); returns
// the new position (unchanged when it does not fit).
int FormatIntDetailElement(bool notFirst, char* out, int size, int value, int position);

// printf in the C locale (a decimal point, whatever the process's locale).
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Trevanta

/*
 * Builds one trace line: the type bits pick the severity letter, then the fields are formatted
 * twice, first to measure and then to write.
 */
#include "foundation/trace_line.h"

#include <cstdio>

namespace QV {

char TraceSeverityLetter(TraceEventTypes type) {
    // The error bit is tested first, so type 6 (error and warning) gives 'E'.
    if (type & kTraceError) return 'E';
    if (type & kTraceWarning) return 'W';
    return 'I';
}

std::string DoubleTraceQuotes(const char* message) {
    std::string out;
    if (!message) return out;
    for (const char* p = message; *p; ++p) {
        out += *p;
        if (*p == '"') out += '"';
    }
    return out;
}

std::string FormatTraceLine(const TraceLineFields& f) {
    char location[512];
    std::snprintf(location, sizeof location, "(%s::%d)", f.file ? f.file : "", f.line);
    // The module "AB" is padded to "AB " and "STRUTL" is cut to "STRU".
    const char* format = "%s,%-3.4s,%c,0x%08x,0x%08x,\"%s\",%s\r\n";
    const char* timestamp = f.timestamp ? f.timestamp : "";
    const char* module = f.module ? f.module : "";
    const char* message = f.message ? f.message : "";
    const char severity = TraceSeverityLetter(f.type);
    const int n = std::snprintf(nullptr, 0, format, timestamp, module, severity, f.code, f.thread, message, location);
    if (n <= 0) return std::string();
    // The extra byte holds the NUL that snprintf writes; the resize below drops it.
    std::string line(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, timestamp, module, severity, f.code, f.thread, message, location);
    line.resize(static_cast<std::size_t>(n));
    return line;
}

}  // namespace QV

/*
 * Formats trace events as single lines and writes them to a system-log sink. An event first has to
 * pass the type mask and the thread filter; its message is then masked and joined with the time,
 * module and source position. The setters take the same lock as OnTrace, so filters and masks stay
 * fixed while a line is being made.
 */
#include "foundation/debug_trace_listener.h"

#include <syslog.h>

#include <string>

#include "foundation/date_time.h"
#include "foundation/trace_line.h"

namespace QV {

// The fallback is chosen once here, so OnTrace can use sink_ without a null check.
DebugTraceListener::DebugTraceListener(SyslogSink* sink) : sink_(sink ? sink : &SystemSyslogSink()) {}

DebugTraceListener::~DebugTraceListener() { Tracer::GetInstance()->RemoveTraceListener(this); }

void DebugTraceListener::OnTrace(int code, QvString module, TraceEventTypes type, const char* file, int line,
                                 const char* message) {
    TraceLock lock;
    // Both filters come before masking and formatting, so a dropped event costs little.
    if ((type & eventTypeMask_) == 0) return;
    const uint32_t thread = QvGetThreadID();
    if (static_cast<int>(thread) == threadFilter_) return;
    // A null message becomes empty text, so the event is still logged with its other fields.
    const std::string text = masks_.Apply(message ? message : "");
    const QvString timestamp = DateTime::GetTimestamp();
    TraceLineFields fields;
    fields.timestamp = timestamp;
    fields.module = module;
    fields.type = type;
    fields.code = static_cast<uint32_t>(code);
    fields.thread = thread;
    fields.message = text.c_str();
    fields.file = file;
    fields.line = line;
    std::string traceLine = FormatTraceLine(fields);
    // The system log keeps records of its own; a trailing CR LF would show up as junk there.
    while (!traceLine.empty() && (traceLine.back() == '\n' || traceLine.back() == '\r')) traceLine.pop_back();
    sink_->Write(LOG_INFO, traceLine.c_str());
}

void DebugTraceListener::SetFilter(const char* text, const char* replacement) {
    TraceLock lock;
    masks_.Set(text, replacement);
}

void DebugTraceListener::SetThreadIdFilter(int thread) {
    TraceLock lock;
    threadFilter_ = thread;
}

void DebugTraceListener::SetTracingEventType(int mask) {
    TraceLock lock;
    eventTypeMask_ = mask;
}

}  // namespace QV

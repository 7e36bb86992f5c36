#pragma once
// The system-log trace listener: the same line as the trace log (without the quote doubling
// of the file), with the secret texts of SetFilter hidden, sent to a SyslogSink at
// informational priority.

#include "foundation/qv_string.h"
#include "foundation/syslog_sink.h"
#include "foundation/trace_listener.h"
#include "foundation/trace_masks.h"

namespace QV {

// Every operation is safe from any thread and holds the trace lock. The owner registers it
// with the Tracer; the destructor removes it from the Tracer.
class DebugTraceListener : public TraceListener {
public:
    // `sink` must outlive the listener; null selects SystemSyslogSink().
    explicit DebugTraceListener(SyslogSink* sink = nullptr);
    virtual ~DebugTraceListener();
    DebugTraceListener(const DebugTraceListener&) = delete;
    DebugTraceListener& operator=(const DebugTraceListener&) = delete;

    void OnTrace(int code, QvString module, TraceEventTypes type, const char* file, int line,
                 const char* message) override;
    // Hides `text` raw, URL-encoded and form-encoded behind `replacement` in later lines; a
    // null text removes every hidden text. No password may reach the system log either.
    void SetFilter(const char* text, const char* replacement) override;

    // Events of thread `thread` (-1 matches no thread) are dropped, whatever their module.
    void SetThreadIdFilter(int thread);
    // Does nothing: this listener has no module exception, and a thread filter given with one
    // is meant for the trace log.
    void SetThreadIdAndModuleFilter(int thread, const char* module) {}
    // Event types written: an event passes when (type & mask) != 0. Starts at 0xFFFF.
    void SetTracingEventType(int mask);

private:
    SyslogSink* const sink_;
    // Guarded by the trace lock.
    TraceMasks masks_;
    int eventTypeMask_ = 0xFFFF;
    int threadFilter_ = -1;
};

}  // namespace QV

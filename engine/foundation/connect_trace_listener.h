#pragma once
// The listener the engine registers around each login to collect a connection trace. This
// platform collects none: every operation does nothing.

#include "foundation/qv_string.h"
#include "foundation/trace_listener.h"

namespace QV {

// Safe from any thread (it has no state that changes).
class ConnectTraceListener : public TraceListener {
public:
    ConnectTraceListener() = default;
    virtual ~ConnectTraceListener() { Tracer::GetInstance()->RemoveTraceListener(this); }

    bool Init(const char* path) { return true; }
    void StartTraceListener(const QvString& first, const QvString& second, const QvString& third, double latitude,
                            double longitude) {}
    void StopTraceListener(signed char flag) {}
    void OnTrace(int code, QvString module, TraceEventTypes type, const char* file, int line,
                 const char* message) override {}
    void SetFilter(const char* text, const char* replacement) override {}
    void SetThreadIdFilter(int thread) {}
    void SetTracingEventType(int mask) {}
};

}  // namespace QV

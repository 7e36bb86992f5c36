#pragma once
// The interface through which the Tracer hands each event to a sink.

#include "foundation/qv_string.h"
#include "foundation/tracer.h"

namespace QV {

// A sink of trace events. The Tracer calls OnTrace under its lock, one event at a time, on
// the thread that traced. Listeners are never deleted through this interface; a listener
// must be removed from the Tracer before it is destroyed (the listeners of this library
// remove themselves in their destructors).
class TraceListener {
public:
    // `module` is the caller's tag, `file` the source file name without folders, `message`
    // the formatted text; none is null.
    virtual void OnTrace(int code, QvString module, TraceEventTypes type, const char* file, int line,
                         const char* message) = 0;
    // Hides `text` (and its URL-encoded spellings) in later messages behind `replacement`;
    // a null text removes every hidden text.
    virtual void SetFilter(const char* text, const char* replacement) = 0;

protected:
    ~TraceListener() = default;
};

}  // namespace QV

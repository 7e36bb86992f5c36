#pragma once
// Process-wide tracing. A call site names its source file and line, a result code, a module
// tag of a few letters, a severity and a message; the one Tracer hands the event, under its
// recursive lock, to every registered TraceListener in registration order.
//
// Usual call sites:
//   QV_TRACE(code, "HTTP", QV::kTraceError, "Send failed: %s", text);
//   QV_TRACE_INFO("INT", "Executing %s", name);
//   QV_TRACE_CODE(result);                 // module "ALL", error, empty message
//   QV_TRACE_TEXT("CAPS", text);           // information, text taken as it is (not a format)

#include <cstdint>
#include <mutex>
#include <vector>

namespace QV {

class TraceListener;

// Bit set of event types. A listener takes an event when (type & its mask) != 0.
typedef int TraceEventTypes;
inline constexpr TraceEventTypes kTraceInformation = 1;
inline constexpr TraceEventTypes kTraceWarning = 2;
inline constexpr TraceEventTypes kTraceError = 4;
inline constexpr TraceEventTypes kTraceAll = 0xFFFF;

// Kernel thread id of the calling thread (gettid), the id the thread filters compare with.
// Safe from any thread.
uint32_t QvGetThreadID();

// The one process-wide tracer. Created on first use and never destroyed, so threads that are
// still tracing while the process exits find it alive. Every operation is safe from any thread.
class Tracer {
public:
    // Never null.
    static Tracer* GetInstance();

    // Hands one event to every listener, in registration order, under the trace lock (which is
    // recursive: a listener may trace from inside OnTrace on the same thread). Null texts are
    // passed on as "". Events nested deeper than a few levels on one thread are dropped, so a
    // listener that traces about every event cannot recurse without end.
    void Trace(int code, const char* module, TraceEventTypes type, const char* file, int line,
               const char* message);

    // Registration takes the trace lock: once RemoveTraceListener returns, no thread is inside
    // that listener and none will enter it again, so the caller may destroy it. The tracer
    // never owns a listener. Adding a listener twice makes it receive every event twice;
    // removing takes out the first entry equal to the pointer (nothing when absent).
    void AddTraceListener(TraceListener* listener);
    void RemoveTraceListener(TraceListener* listener);
    void ClearListeners();
    int ListenerCount();

    // The trace lock. Listener setters hold it so that they never change a listener while
    // another thread is inside its OnTrace.
    std::recursive_mutex& Lock() { return lock_; }

private:
    Tracer() = default;
    ~Tracer() = delete;  // lives until process exit

    std::recursive_mutex lock_;
    // Guarded by lock_. While a dispatch walks the list, removed entries become null and are
    // dropped when the outermost dispatch ends.
    std::vector<TraceListener*> listeners_;
    int dispatching_ = 0;
    bool hasRemoved_ = false;
};

// Holds the trace lock for a scope.
class TraceLock {
public:
    TraceLock() : guard_(Tracer::GetInstance()->Lock()) {}

private:
    std::lock_guard<std::recursive_mutex> guard_;
};

void ADDTRACELISTENER(TraceListener* listener);
void REMOVETRACELISTENER(TraceListener* listener);

// One trace call site. Construct it as a temporary with the source file and line; each call
// operator sends one event through Tracer::GetInstance() and returns the helper itself.
class TracerHelper {
public:
    // `file` must outlive the helper (the call site passes __FILE__); only the part after the
    // last '/' or '\' is kept as the file name.
    TracerHelper(const char* file, int line);

    // Formats with vsnprintf into a 2048-byte buffer: at most 2046 characters, longer messages
    // are cut. A null format traces nothing.
    TracerHelper& operator()(int code, const char* module, TraceEventTypes type, const char* format,
                             ...) __attribute__((format(printf, 5, 6)));
    // Module "ALL", type error, empty message.
    TracerHelper& operator()(int code);
    // Code 0, type information, `message` taken as it is; a null message traces nothing.
    TracerHelper& operator()(const char* module, const char* message);

    const char* FileName() const { return file_; }
    int Line() const { return line_; }

private:
    const char* file_;  // points into the caller's text
    int line_;
};

// Maximum characters of one formatted trace message.
inline constexpr int kMaxTraceMessage = 2046;

}  // namespace QV

#define QVTRACE QV::TracerHelper(__FILE__, __LINE__)
#define QV_TRACE(code, module, type, ...) QVTRACE((int)(code), module, type, __VA_ARGS__)
#define QV_TRACE_ERROR(code, module, ...) QV_TRACE(code, module, QV::kTraceError, __VA_ARGS__)
#define QV_TRACE_WARNING(code, module, ...) QV_TRACE(code, module, QV::kTraceWarning, __VA_ARGS__)
#define QV_TRACE_INFO(module, ...) QV_TRACE(0, module, QV::kTraceInformation, __VA_ARGS__)
#define QV_TRACE_CODE(code) QVTRACE((int)(code))
#define QV_TRACE_TEXT(module, text) QVTRACE(static_cast<const char*>(module), static_cast<const char*>(text))

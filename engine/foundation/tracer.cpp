/*
 * A TracerHelper formats the message of one call site and passes it to the single Tracer, whose
 * Trace walks listeners_ under lock_. dispatching_ counts the walks in progress, which can nest
 * because the lock is recursive. While it is above zero, removal only nulls an entry, so the index
 * of an outer walk stays valid. The outermost Trace then compacts the list.
 */
#include "foundation/tracer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/qv_string.h"
#include "foundation/trace_listener.h"

namespace QV {
namespace {

// A listener that traces from inside OnTrace re-enters Trace on the same thread; beyond this
// depth the nested events are dropped rather than recursing without end.
constexpr int kMaxTraceDepth = 4;
thread_local int t_traceDepth = 0;

// The result points into `path`, so nothing is copied. Both separators count: "a/b\c.cpp" gives
// "c.cpp".
const char* BaseName(const char* path) {
    if (!path) return "";
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') name = p + 1;
    }
    return name;
}

}  // namespace

uint32_t QvGetThreadID() {
    // Asked for by every listener for every line: the kernel is asked once per thread.
    thread_local uint32_t const id = static_cast<uint32_t>(::gettid());
    return id;
}

Tracer* Tracer::GetInstance() {
    static Tracer* const instance = new Tracer();
    return instance;
}

void Tracer::Trace(int code, const char* module, TraceEventTypes type, const char* file, int line,
                   const char* message) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Leaves before either counter is raised, which keeps the increments and decrements paired.
    // The fifth call in a nest finds depth 4 and is dropped.
    if (t_traceDepth >= kMaxTraceDepth) return;
    ++t_traceDepth;
    ++dispatching_;
    const char* mod = module ? module : "";
    const char* fileText = file ? file : "";
    const char* text = message ? message : "";
    // By index, skipping entries removed meanwhile: a listener may add or remove listeners
    // (itself included) from inside OnTrace.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        // size() is read again on each pass, so a listener added during the walk also receives
        // this event.
        if (TraceListener* listener = listeners_[i]) listener->OnTrace(code, QvString(mod), type, fileText, line, text);
    }
    // An inner walk must not erase, since shifted entries would make the outer loop skip a
    // listener. With two walks, the inner one lowers the count to 1 and leaves the nulls.
    if (--dispatching_ == 0 && hasRemoved_) {
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), nullptr), listeners_.end());
        hasRemoved_ = false;
    }
    --t_traceDepth;
}

void Tracer::AddTraceListener(TraceListener* listener) {
    // Null is refused because a null slot in the list marks a removed entry.
    if (!listener) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    listeners_.push_back(listener);
}

void Tracer::RemoveTraceListener(TraceListener* listener) {
    if (!listener) return;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it == listeners_.end()) return;
    if (dispatching_ > 0) {
        *it = nullptr;  // a dispatch is walking the list: leave the positions as they are
        hasRemoved_ = true;
    } else {
        listeners_.erase(it);
    }
}

void Tracer::ClearListeners() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (dispatching_ > 0) {
        std::fill(listeners_.begin(), listeners_.end(), nullptr);
        hasRemoved_ = true;
    } else {
        listeners_.clear();
    }
}

int Tracer::ListenerCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Slots nulled during a walk still count in size(), so they are subtracted: three slots with
    // one null give 2.
    return static_cast<int>(listeners_.size() - std::count(listeners_.begin(), listeners_.end(), nullptr));
}

void ADDTRACELISTENER(TraceListener* listener) { Tracer::GetInstance()->AddTraceListener(listener); }

void REMOVETRACELISTENER(TraceListener* listener) { Tracer::GetInstance()->RemoveTraceListener(listener); }

TracerHelper::TracerHelper(const char* file, int line) : file_(BaseName(file)), line_(line) {}

TracerHelper& TracerHelper::operator()(int code, const char* module, TraceEventTypes type, const char* format,
                                       ...) {
    if (!format) return *this;
    char buffer[kMaxTraceMessage + 2];
    // The last byte lies outside the size given to vsnprintf and stays zero, so the text ends
    // inside the buffer even if formatting fails.
    std::memset(buffer, 0, sizeof buffer);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer - 1, format, args);
    va_end(args);
    Tracer::GetInstance()->Trace(code, module, type, file_, line_, buffer);
    return *this;
}

TracerHelper& TracerHelper::operator()(int code) {
    Tracer::GetInstance()->Trace(code, "ALL", kTraceError, file_, line_, "");
    return *this;
}

TracerHelper& TracerHelper::operator()(const char* module, const char* message) {
    if (!message) return *this;
    Tracer::GetInstance()->Trace(0, module, kTraceInformation, file_, line_, message);
    return *this;
}

}  // namespace QV

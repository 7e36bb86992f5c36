#pragma once
// The steps every per-test API shares around its test thread: starting it on a record (the
// record's running flag claimed atomically), asking it to stop and waiting for it, and the start
// ticket's wait that the test's progress shows. Safe from any thread; the waits are on the
// library clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "testlib/library_threads.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"

namespace Trevanta {

// Claims the record's running flag, lets `prepare` reset the record for a new run, then starts
// `routine` with a new std::shared_ptr<T> to `t` (the routine owns and deletes it) on a library
// thread named `name`. -1 when the record's test thread runs already; -18 (the record failed)
// when no thread could start; else 0. `t` has `running`, `lastError` (a TestLastError) and `status`.
template <class T, class Prepare>
int StartTestThread(const std::shared_ptr<T>& t, ThreadRoutine routine, bool join, const char* name, Prepare prepare) {
    int idle = 0;
    if (!t->running.compare_exchange_strong(idle, 1)) return kTestBusy;
    prepare(*t);
    auto* ref = new std::shared_ptr<T>(t);
    if (!StartThread(routine, ref, join, nullptr, name)) {
        delete ref;
        t->running = 0;
        t->lastError.Set(kThreadFailed);
        t->status = kStatusFailed;
        return kThreadFailed;
    }
    return 0;
}

// Logs "Terminating Test", raises `*stop` and waits (1000 ms steps) until `running` is clear.
void StopTestThread(std::atomic<int>* stop, const std::atomic<int>& running);

// Asks `server` for the start ticket and waits its delay out (the request and the wait's 100 ms
// steps ending early when `stopped` says so), with `*waitStart` and `*waitMs` showing the wait while it lasts. The
// delay, or -1 when the server refused.
int WaitForServerTicket(const ServerRecord& server, std::atomic<int>* waitMs, std::atomic<uint32_t>* waitStart,
                        const std::function<bool()>& stopped);

}  // namespace Trevanta

#pragma once
// The one place where the library creates threads. Every library thread is counted in a
// registry until its routine returns, so teardown and tests can wait for all of them; a new
// thread shares its creator's audit chain. Safe from any thread.

#include <atomic>
#include <cstdint>

namespace Trevanta {

using ThreadRoutine = void (*)(void* argument);

// Raises `*running` (when given) before the thread exists, then runs `routine(argument)` on a
// new thread named `name` (at most 15 characters shown). With `join` the call waits for the
// routine to end. On failure logs "Error %d starting thread", clears `*running` and returns 0;
// 1 on success. The routine clears nothing itself: the caller's flag is the caller's.
int StartThread(ThreadRoutine routine, void* argument, bool join, std::atomic<int>* running,
                const char* name = "trevanta");
// The kernel id of the calling thread.
int64_t GetThreadID();
// Library threads whose routine has not returned yet.
int LiveLibraryThreads();
// Waits until no library thread runs, up to `timeoutMs` of the engine clock; true when none runs.
bool WaitForLibraryThreads(int timeoutMs);

}  // namespace Trevanta

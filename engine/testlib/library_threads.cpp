/*
 * Starts threads and keeps a count of them under registryMutex, from just before a thread is
 * created until its routine has returned and its audit is closed. StartThread passes the routine,
 * name and audit chain in a ThreadStart that the new thread owns. That thread lowers the count as
 * its last step and wakes WaitForLibraryThreads.
 */
#include "testlib/library_threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/clock.h"
#include "testlib/audit_log.h"

namespace Trevanta {

namespace {

std::mutex registryMutex;
std::condition_variable registryChanged;
int liveThreads = 0;  // guarded by registryMutex

struct ThreadStart {
    ThreadRoutine routine;
    void* argument;
    std::string name;
    AuditChainRef chain;
};

void RunLibraryThread(std::unique_ptr<ThreadStart> start) {
    // Linux takes at most 16 bytes with the terminator and refuses longer names, hence the cut to
    // 15.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    AdoptThreadAudit(start->chain);
    // start lives until this function ends, so without the reset its chain reference would be held
    // for the whole routine.
    start->chain.reset();
    start->routine(start->argument);
    CloseThreadAudit();
    std::lock_guard<std::mutex> lock(registryMutex);
    --liveThreads;
    registryChanged.notify_all();
}

}  // namespace

int StartThread(ThreadRoutine routine, void* argument, bool join, std::atomic<int>* running, const char* name) {
    if (running) running->store(1);
    if (!routine) {
        if (running) running->store(0);
        return 0;
    }
    auto start = std::make_unique<ThreadStart>();
    start->routine = routine;
    start->argument = argument;
    start->name = name && *name ? name : "trevanta";
    start->chain = CurrentThreadAudit();
    {
        // Counted before the thread exists, so a wait cannot see 0 while it is starting. The lock
        // is released before the join because the ending thread needs it.
        std::lock_guard<std::mutex> lock(registryMutex);
        ++liveThreads;
    }
    try {
        std::thread thread(RunLibraryThread, std::move(start));
        if (join) {
            thread.join();
        } else {
            thread.detach();
        }
    } catch (const std::system_error& e) {
        {
            // RunLibraryThread never ran, so its decrement is made up for here.
            std::lock_guard<std::mutex> lock(registryMutex);
            --liveThreads;
            registryChanged.notify_all();
        }
        AuditLog("Error %d starting thread\n", e.code().value());
        if (running) running->store(0);
        return 0;
    }
    return 1;
}

int64_t GetThreadID() { return static_cast<int64_t>(syscall(SYS_gettid)); }

int LiveLibraryThreads() {
    std::lock_guard<std::mutex> lock(registryMutex);
    return liveThreads;
}

// A library thread that calls this counts itself, so it gets false after the full timeout.
bool WaitForLibraryThreads(int timeoutMs) {
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    std::unique_lock<std::mutex> lock(registryMutex);
    while (liveThreads > 0) {
        if (clock.NowSteadyMs() - start >= timeoutMs) return false;
        // Short real slices, so a test clock's time is re-read often.
        registryChanged.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace Trevanta

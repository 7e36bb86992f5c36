#pragma once
// A TCP listener of the satellite test servers: its own thread polls for connections every
// 100 ms and serves each accepted client on a satellite server thread (satellite_threads.h) in
// the listener's client list. Stopping ends the listener thread, then asks its clients to stop
// and waits for them, bounded on the library clock.
//
// Threads: the record is shared by its owner and the listener thread; `stop` and `port` are
// atomics, `ended` sits under endMutex, the client list under the thread-list mutex.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "testlib/handle_registry.h"
#include "testlib/satellite_threads.h"

namespace Trevanta {

struct SatListener {
    int requestedPort = 0;
    std::atomic<int> port{0};  // the port bound
    std::atomic<bool> stop{false};
    SatServerThreadList clients;
    // Each accepted client: its thread routine, the thread name and time limit, and the data
    // handed to it (may be null). Fixed before the listener thread starts.
    SatServerRoutine routine = nullptr;
    const char* clientThreadName = "trv-sat-client";
    uint32_t clientTimeLimitMs = 0;
    std::shared_ptr<void> (*makeExtra)(SatListener* listener) = nullptr;
    const char* logName = "SatListener";  // "<logName>: listening on port %d"
    TestHandle handle = nullptr;

    int listenFd = -1;  // the listener thread's; closed when it ends
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool ended = false;  // guarded by endMutex
};

// Binds the listening socket (local endpoint, `port`; 0 picks a free one) and starts the
// listener thread named `threadName`. 0, -4 (socket, bind or listen failed; logged "<logName>:
// listen failed on port"), -18 (no thread).
int StartSatListener(const std::shared_ptr<SatListener>& listener, int port, const char* threadName);
// Stops the listener and then its clients; true when everything ended within `timeoutMs`.
bool StopSatListener(SatListener* listener, int timeoutMs);
// A server's stop: "Terminating Server Thread", StopSatListener (30 s at most), the handle of
// `magic` removed, "Server Thread Terminated".
void TerminateSatListener(SatListener* listener, uint32_t magic);

}  // namespace Trevanta

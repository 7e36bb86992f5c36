#pragma once
// Ending the wait for a worker's thread once it was taken out of the worker (under the worker's
// lock, so that no second caller sees it).

#include <thread>

namespace TamselAppLayer {

// Joins `finished`; from the worker's own thread (a stop asked from its own callback), which
// cannot wait for itself, detaches it instead: it ends on its own. Nothing for an empty thread.
inline void JoinWorker(std::thread& finished) {
    if (!finished.joinable()) return;
    if (finished.get_id() == std::this_thread::get_id()) {
        finished.detach();
    } else {
        finished.join();
    }
}

}  // namespace TamselAppLayer

/*
 * Starts the body at construction and, on the first Join or destruction, calls stop before waiting
 * for the thread.
 */
#include "support/stopped_thread.h"

#include <utility>

namespace QVTest {

StoppedThread::StoppedThread(std::function<void()> body, std::function<void()> stop)
    : stop_(std::move(stop)), thread_(std::move(body)) {}

StoppedThread::~StoppedThread() { Join(); }

void StoppedThread::Join() {
    if (!thread_.joinable()) return;
    if (stop_) stop_();
    thread_.join();
}

}  // namespace QVTest

/*
 * Jobs go into one queue under mu_, and workers started on demand take them out in order until the
 * shutdown.
 */
#include "testserver/connection_workers.h"

#include <utility>

namespace QVTest {

void ConnectionWorkers::enqueue(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    // A worker for each connection that no idle one takes, while the bound allows.
    if (!stopping_ && jobs_.size() > idle_ && workers_.size() < max_) workers_.emplace_back([this] { Work(); });
    ready_.notify_one();
}

void ConnectionWorkers::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        // Joined outside the lock, because workers need mu_ to finish; a second call finds no
        // threads left.
        workers.swap(workers_);
    }
    ready_.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void ConnectionWorkers::Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        // An empty queue here means stopping_, so queued jobs are still served first.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace QVTest

/*
 * Runs declare_(read_()) on a worker thread that request() starts or wakes and stop() joins; the
 * flags and the count pass between them under mu_.
 */
#include "controller/captive_network_registrar.h"

namespace SkyletApp {

void CaptiveNetworkRegistrar::request() {
    std::lock_guard<std::mutex> start(startStop_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        pending_ = true;
        stopping_ = false;
    }
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    } else {
        wake_.notify_one();
    }
}

void CaptiveNetworkRegistrar::stop() {
    std::lock_guard<std::mutex> start(startStop_);
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
        pending_ = false;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

int CaptiveNetworkRegistrar::completed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return completed_;
}

void CaptiveNetworkRegistrar::run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_) return;
        // Cleared before the read, so a request made during it sets the flag again and causes
        // another run.
        pending_ = false;
        // Held through the slow read, mu_ would block request() and completed().
        lock.unlock();
        declare_(read_());
        lock.lock();
        ++completed_;
    }
}

}  // namespace SkyletApp

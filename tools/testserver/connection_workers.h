#pragma once
// The threads that serve a test server's connections, as a real web server's workers do: one
// per connection being served, started when every running one is busy, up to a bound; past it a
// connection waits for a worker as in a listen backlog. Idle workers stay until the shutdown.
//
// httplib hands each accepted connection over with enqueue() from its accept thread and calls
// shutdown() once, when the server stops; both are safe from any thread.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QVTest {

class ConnectionWorkers : public httplib::TaskQueue {
public:
    explicit ConnectionWorkers(size_t maxWorkers) : max_(maxWorkers > 0 ? maxWorkers : 1) {}
    ~ConnectionWorkers() override { shutdown(); }
    ConnectionWorkers(const ConnectionWorkers&) = delete;
    ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

    void enqueue(std::function<void()> job) override;
    // Serves the connections still waiting, then joins every worker.
    void shutdown() override;

private:
    void Work();

    const size_t max_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;  // guarded by mu_
    std::vector<std::thread> workers_;        // guarded by mu_
    size_t idle_ = 0;                         // guarded by mu_: workers waiting for a job
    bool stopping_ = false;                   // guarded by mu_
};

}  // namespace QVTest

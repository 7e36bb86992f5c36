/*
 * Rewrites whole files on one worker thread, so the posting thread does not wait for the disk.
 * Post keeps the newest bytes for a path; Run moves them to the in-flight pair and hands them to
 * WriteFileAtomically. Until that write ends, Pending serves the bytes from memory and the wait
 * functions block. The free functions other than WriteFileInBackground leave the writer alone
 * until a first write has set g_used.
 */
#include "foundation/background_file_writes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "foundation/atomic_file.h"
#include "foundation/tracer.h"

namespace QV {

namespace {

// Set by the first write: until then no open needs to look at the queue.
std::atomic<bool> g_used{false};

class BackgroundWriter {
public:
    // Run returns only once order_ is empty, so the join also waits for the writes still queued.
    ~BackgroundWriter() {
        {
            std::unique_lock<std::mutex> lock(mu_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // Three posts of one path before the worker reaches it give one write, with the third one's
    // bytes. A post while that path is being written makes a new entry, written afterwards.
    void Post(std::string const& path, std::string bytes) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto found = queued_.find(path);
            if (found != queued_.end()) {
                found->second = std::move(bytes);
            } else {
                queued_.emplace(path, std::move(bytes));
                order_.push_back(path);
            }
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
        }
        wake_.notify_all();
    }

    bool Pending(std::string const& path, std::string& out) {
        std::lock_guard<std::mutex> lock(mu_);
        auto found = queued_.find(path);
        // Queued bytes are newer than those in flight for the same path, so they are looked up
        // first.
        if (found != queued_.end()) {
            out = found->second;
            return true;
        }
        if (busy_ && inFlightPath_ == path) {
            out = inFlightBytes_;
            return true;
        }
        return false;
    }

    // WriteFileAtomically calls this on the worker thread through Begin, while busy_ is set for
    // that very path; without the thread check the wait would never end.
    void WaitFor(char const* path) {
        std::unique_lock<std::mutex> lock(mu_);
        // The writer's own replacement of the file must not wait for itself.
        if ((queued_.empty() && !busy_) || std::this_thread::get_id() == thread_.get_id()) return;
        std::string const key(path ? path : "");
        done_.wait(lock, [&] { return queued_.find(key) == queued_.end() && !(busy_ && inFlightPath_ == key); });
    }

    // Must not run on the worker thread during a write, as busy_ could then never clear.
    void WaitForAll() {
        std::unique_lock<std::mutex> lock(mu_);
        done_.wait(lock, [&] { return queued_.empty() && !busy_; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !order_.empty(); });
            if (order_.empty()) return;  // stopping with nothing left
            inFlightPath_ = std::move(order_.front());
            order_.pop_front();
            // Post adds a path to order_ only together with its entry in queued_, so this lookup
            // finds one.
            auto found = queued_.find(inFlightPath_);
            inFlightBytes_ = std::move(found->second);
            queued_.erase(found);
            busy_ = true;
            lock.unlock();
            // Runs unlocked because Begin takes mu_ again in WaitFor. The in-flight strings can be
            // read here without the lock, since only this thread changes them.
            QVRESULT const r = WriteFileAtomically(inFlightPath_.c_str(), inFlightBytes_.data(), inFlightBytes_.size());
            if (Failed(r)) {
                QV_TRACE_ERROR(r, "FILE", "Background write of %s failed; the previous version stays",
                               inFlightPath_.c_str());
            }
            lock.lock();
            busy_ = false;
            inFlightPath_.clear();
            inFlightBytes_.clear();
            // Waiters are woken after a failed write too: they learn that it ended, not that it
            // succeeded.
            done_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_;  // the writer: work queued, or stopping
    std::condition_variable done_;  // waiters: a write finished
    // Guarded by mu_: the newest bytes per queued path, the paths in the order first queued, the
    // write under way.
    std::unordered_map<std::string, std::string> queued_;
    std::deque<std::string> order_;
    std::string inFlightPath_;
    std::string inFlightBytes_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

BackgroundWriter& Writer() {
    static BackgroundWriter writer;
    return writer;
}

}  // namespace

void WriteFileInBackground(std::string const& path, std::string bytes) {
    g_used.store(true, std::memory_order_release);
    Writer().Post(path, std::move(bytes));
}

bool PendingFileContent(std::string const& path, std::string& out) {
    return g_used.load(std::memory_order_acquire) && Writer().Pending(path, out);
}

void WaitForBackgroundWrite(char const* path) {
    if (g_used.load(std::memory_order_acquire)) Writer().WaitFor(path);
}

void FlushBackgroundWrites() {
    if (g_used.load(std::memory_order_acquire)) Writer().WaitForAll();
}

}  // namespace QV

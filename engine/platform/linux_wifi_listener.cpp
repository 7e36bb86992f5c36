/*
 * Work moves from the loop thread to the dispatch thread through pending flags under `mu_`: due
 * timers, netlink messages and backend events set them, and the dispatch thread takes all of them
 * at once, unlocks and calls the registered objects. A change that arrives during a dispatch sets
 * its flag again and is served by the next round. One condition variable serves the dispatch
 * thread, Flush and unregistering, so wake-ups use notify_all and each waiter rechecks its own
 * predicate. The loop sleeps in poll instead and is woken through the eventfd.
 */
#include "platform/linux_wifi_listener.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "foundation/clock.h"
#include "platform/linux_gateway_monitor.h"
#include "platform/linux_wifi_card_adapter.h"
#include "platform/netlink_watcher.h"
#include "platform/wifi_utils.h"

namespace QV {

namespace {
// With a clock other than the system's the loop cannot sleep until a deadline in real time; it
// looks at the clock this often (real milliseconds) while a deadline is pending.
constexpr int kTestClockPollMs = 5;
}  // namespace

LinuxWifiListener::LinuxWifiListener(WifiUtils& wifi) : wifi_(wifi), netlink_(std::make_unique<NetlinkWatcher>()) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The socket belongs to the network namespace of the thread that opens it: this one.
    netlink_->Open();
    wifi_.StartNotifications([this](WifiBackendChange change) {
        if (change == WifiBackendChange::Timers) {
            Wake();  // the loop re-reads the backend's next deadline
        } else {
            NotifyChange();
        }
    });
    // A change reported before this thread runs is not lost: pendingChange_ is already set, and
    // the wait tests its predicate before sleeping.
    dispatchThread_ = std::thread([this] { DispatchThread(); });
    loopThread_ = std::thread([this] { LoopThread(); });
}

LinuxWifiListener::~LinuxWifiListener() {
    // The callback captures `this`, so it is replaced by an empty one before the threads and the
    // descriptor go.
    wifi_.StartNotifications({});
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // The loop does not wait on cv_, so stopping needs this second wake-up; without it the join
    // could hang in a poll with no time-out.
    Wake();
    if (loopThread_.joinable()) loopThread_.join();
    if (dispatchThread_.joinable()) dispatchThread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

LinuxWifiListener& LinuxWifiListener::Shared() {
    static LinuxWifiListener* instance = new LinuxWifiListener(WifiUtils::Shared());  // lives for the process
    return *instance;
}

// Writes add up in the eventfd's counter, so several wakes before one read cost one loop pass. A
// failed write is ignored: when the counter is full the descriptor is readable and the loop wakes
// anyway.
void LinuxWifiListener::Wake() {
    uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof(one));
}

void LinuxWifiListener::SetGatewayMonitor(LinuxGatewayMonitor* monitor) {
    if (monitor != nullptr) {
        std::lock_guard<std::mutex> lock(mu_);
        monitor_ = monitor;
        return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    void* old = monitor_;
    monitor_ = nullptr;
    // The slot is already null, so no new call can start; the wait covers one that has. On the
    // dispatch thread the running call is the caller's own, and waiting for it would deadlock.
    if (old != nullptr && std::this_thread::get_id() != dispatchThread_.get_id()) {
        cv_.wait(lock, [&] { return inFlight_ != old; });
    }
}

void LinuxWifiListener::SetWifiCardAdapter(LinuxWiFiCardAdapter* adapter) {
    if (adapter != nullptr) {
        std::lock_guard<std::mutex> lock(mu_);
        adapter_ = adapter;
        return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    void* old = adapter_;
    adapter_ = nullptr;
    if (old != nullptr && std::this_thread::get_id() != dispatchThread_.get_id()) {
        // Once this returns the old adapter may be destroyed, unless the caller is the dispatch
        // thread, which may still be inside it.
        cv_.wait(lock, [&] { return inFlight_ != old; });
    }
}

void LinuxWifiListener::AddTimer(int64_t dueMs, Timer timer) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        timers_.emplace(dueMs, timer);
    }
    // The loop may be asleep until a later deadline, or with none at all; waking it makes it
    // compute its time-out again.
    Wake();
}

void LinuxWifiListener::StartDelayedPowerChange() {
    AddTimer(CurrentClock().NowSteadyMs() + kDelayedPowerChangeMs, Timer{TimerKind::DelayedPower, 0});
}

void LinuxWifiListener::StartPowerOffReport() {
    AddTimer(CurrentClock().NowSteadyMs() + kPowerOffReportMs, Timer{TimerKind::PowerOff, 0});
}

void LinuxWifiListener::StartTimedScan() {
    AddTimer(CurrentClock().NowSteadyMs() + kFirstTimedScanMs, Timer{TimerKind::TimedScan, kFirstTimedScanMs});
}

void LinuxWifiListener::NotifyChange() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        pendingChange_ = true;
    }
    cv_.notify_all();
}

bool LinuxWifiListener::Flush(int64_t realTimeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    // The number is a ticket: only a loop pass that read flushRequested_ after this increment can
    // serve it, so that pass also read the clock afterwards. With ticket 3, a pass already under
    // way that read 2 does not count.
    uint64_t id = ++flushRequested_;
    Wake();
    return cv_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
        return flushServed_ >= id && !dispatching_ && !pendingChange_ && !pendingPower_ && !pendingPowerOff_ &&
               pendingScans_.empty();
    });
}

// Only turns due timers into flags. Two power timers due together merge into one dispatch, while
// timed scans are queued one by one because each carries its own chain.
void LinuxWifiListener::RunDueTimers(int64_t nowMs) {
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        while (!timers_.empty() && timers_.begin()->first <= nowMs) {
            auto it = timers_.begin();
            switch (it->second.kind) {
            case TimerKind::DelayedPower:
                pendingPower_ = true;
                break;
            case TimerKind::PowerOff:
                pendingPowerOff_ = true;
                break;
            case TimerKind::TimedScan:
                pendingScans_.push_back(TimedScanFiring{it->first, it->second.intervalMs});
                break;
            }
            timers_.erase(it);
            any = true;
        }
    }
    if (any) cv_.notify_all();
}

void LinuxWifiListener::LoopThread() {
    pthread_setname_np(pthread_self(), "tamsel-netloop");
    WifiBackend& backend = wifi_.Backend();
    for (;;) {
        uint64_t flushId;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) return;
            // Read before the clock and the timers, so a flush requested later in this pass waits
            // for the next one.
            flushId = flushRequested_;
        }
        int64_t now = CurrentClock().NowSteadyMs();
        RunDueTimers(now);
        int64_t backendDue = backend.NextDueMs();
        if (backendDue >= 0 && backendDue <= now) {
            backend.RunDue(now);
            // Running the due work may have set a new deadline or removed the last one; a negative
            // value counts as none.
            backendDue = backend.NextDueMs();
        }

        int64_t deadline = backendDue;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // A timer added after this point is not missed: its Wake leaves the eventfd readable,
            // so the poll below returns at once.
            if (!timers_.empty() && (deadline < 0 || timers_.begin()->first < deadline)) deadline = timers_.begin()->first;
            if (flushId > flushServed_) flushServed_ = flushId;
        }
        cv_.notify_all();

        int timeout = -1;
        if (deadline >= 0) {
            // A deadline 7000 ms ahead gives a time-out of 7000 on the system clock and 5 on a
            // test clock. The cap at 60000 keeps the value within int; waking early only costs
            // another pass.
            int64_t wait = std::max<int64_t>(0, deadline - now);
            if (&CurrentClock() != &SystemClock()) wait = std::min<int64_t>(wait, kTestClockPollMs);
            timeout = static_cast<int>(std::min<int64_t>(wait, 60000));
        }
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = pollfd{wakeFd_, POLLIN, 0};
        int netlinkIndex = -1, backendIndex = -1;
        if (netlink_->Fd() >= 0) {
            netlinkIndex = static_cast<int>(n);
            fds[n++] = pollfd{netlink_->Fd(), POLLIN, 0};
        }
        if (backend.PollFd() >= 0) {
            backendIndex = static_cast<int>(n);
            fds[n++] = pollfd{backend.PollFd(), POLLIN, 0};
        }
        int r = ::poll(fds, n, timeout);
        if (r < 0 && errno != EINTR) continue;
        if (r <= 0) continue;
        // The read resets the counter; left unread, it would make every later poll return
        // immediately.
        if (fds[0].revents & POLLIN) {
            uint64_t value;
            (void)!::read(wakeFd_, &value, sizeof(value));
        }
        // An overflowed netlink socket shows up as POLLERR, and Drain's read clears that error, so
        // it must be called for it too.
        if (netlinkIndex >= 0 && (fds[netlinkIndex].revents & (POLLIN | POLLERR)) && netlink_->Drain()) NotifyChange();
        if (backendIndex >= 0 && (fds[backendIndex].revents & (POLLIN | POLLERR | POLLHUP))) backend.ProcessPollFd();
    }
}

// The slot is read and inFlight_ set under one lock, which leaves unregistering no gap in which it
// could miss a call about to start. The call itself runs unlocked, so the object may use the
// listener's public operations. The result is true even when the call threw.
template <typename T, typename F>
bool LinuxWifiListener::CallRegistered(T* LinuxWifiListener::*slot, F call) {
    T* object;
    {
        std::lock_guard<std::mutex> lock(mu_);
        object = this->*slot;
        if (object == nullptr) return false;
        inFlight_ = object;
    }
    try {
        call(object);
    } catch (...) {
        // A failing sink must not take the dispatch thread down; the next change is still heard.
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        inFlight_ = nullptr;
    }
    cv_.notify_all();
    return true;
}

void LinuxWifiListener::DispatchThread() {
    pthread_setname_np(pthread_self(), "tamsel-dispatch");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] {
            return stopping_ || pendingChange_ || pendingPower_ || pendingPowerOff_ || !pendingScans_.empty();
        });
        if (stopping_) return;
        bool change = std::exchange(pendingChange_, false);
        bool power = std::exchange(pendingPower_, false);
        bool powerOff = std::exchange(pendingPowerOff_, false);
        std::vector<TimedScanFiring> scans = std::move(pendingScans_);
        pendingScans_.clear();
        // Set before unlocking: the flags are already cleared, and Flush would otherwise take the
        // thread for idle while the calls are still to come.
        dispatching_ = true;
        lock.unlock();

        if (change) {
            // The gateway sink hears of a change before the adapter handles it.
            CallRegistered(&LinuxWifiListener::monitor_, [](LinuxGatewayMonitor* m) { m->SendEvent(); });
            CallRegistered(&LinuxWifiListener::adapter_, [](LinuxWiFiCardAdapter* a) { a->SendEvent(); });
        }
        if (powerOff) {
            CallRegistered(&LinuxWifiListener::adapter_, [](LinuxWiFiCardAdapter* a) { a->ReportPowerOff(); });
        }
        if (power) {
            CallRegistered(&LinuxWifiListener::adapter_, [](LinuxWiFiCardAdapter* a) { a->ScanOnStatusChange(true); });
        }
        if (!scans.empty()) {
            // Starts as true so that the chains end when no adapter is registered or IsConnected
            // throws.
            bool connected = true;
            CallRegistered(&LinuxWifiListener::adapter_, [&](LinuxWiFiCardAdapter* a) { connected = a->IsConnected(); });
            if (!connected) {
                for (TimedScanFiring const& s : scans) {
                    if (s.intervalMs < kLastTimedScanIntervalMs) {
                        // Counts from the planned time, not from now, so a late dispatch does not
                        // shift the chain. An interval of 15000 due at 15000 leads to 45000
                        // (interval 30000), then 105000 (60000) and 225000 (120000), where the
                        // test above ends it.
                        AddTimer(s.dueMs + 2 * s.intervalMs, Timer{TimerKind::TimedScan, 2 * s.intervalMs});
                    }
                }
                // One call covers all the scans taken in this round, however many chains fired
                // together.
                CallRegistered(&LinuxWifiListener::adapter_, [](LinuxWiFiCardAdapter* a) { a->SendEvent(); });
            }
        }

        lock.lock();
        dispatching_ = false;
        cv_.notify_all();
    }
}

}  // namespace QV

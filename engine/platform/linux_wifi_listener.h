#pragma once
// Turns every change the system reports into calls of the gateway monitor and the Wi-Fi card
// adapter, and runs the adapter's timers.
//
// Two threads:
// - the loop thread polls an rtnetlink socket (link, address and route changes, IPv4 and IPv6),
//   the backend's descriptor and a wake-up descriptor, and runs the timer queue on the engine's
//   clock (foundation/clock.h): the delayed power report, the timed scans and the backend's timed
//   changes. It never calls the monitor or the adapter.
// - the dispatch thread makes those calls. A change (netlink or backend) calls the monitor's
//   SendEvent first, then the adapter's; the delayed power report calls ScanOnStatusChange(true);
//   a timed scan checks IsConnected, schedules its chain's next firing and calls SendEvent. Each
//   source has at most one pending dispatch, so a storm of notifications costs one dispatch, not
//   one thread each.
//
// Threads: every public operation is safe from any thread. `mu_` guards the registrations, the
// pending dispatches, the timer queue and the flush counters; it is never held across a call into
// the monitor, the adapter, the backend or WifiUtils.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace QV {

class LinuxGatewayMonitor;
class LinuxWiFiCardAdapter;
class NetlinkWatcher;
class WifiUtils;

class LinuxWifiListener {
public:
    static constexpr int64_t kDelayedPowerChangeMs = 7000;
    static constexpr int64_t kPowerOffReportMs = 1000;
    static constexpr int64_t kFirstTimedScanMs = 15000;
    static constexpr int64_t kLastTimedScanIntervalMs = 120000;

    // Starts both threads in the caller's network namespace and subscribes to `wifi`'s changes.
    explicit LinuxWifiListener(WifiUtils& wifi);
    // Stops both threads (a dispatch in flight finishes first).
    ~LinuxWifiListener();
    LinuxWifiListener(LinuxWifiListener const&) = delete;
    LinuxWifiListener& operator=(LinuxWifiListener const&) = delete;

    // The process-wide listener over WifiUtils::Shared(), created on first use (thread-safe).
    static LinuxWifiListener& Shared();

    // Register (pointer) or unregister (nullptr). Unregistering waits until no call into the
    // previously registered object is running, except on the dispatch thread itself.
    void SetGatewayMonitor(LinuxGatewayMonitor* monitor);
    void SetWifiCardAdapter(LinuxWiFiCardAdapter* adapter);

    // The radio came on: ScanOnStatusChange(true) on the adapter 7 s later.
    void StartDelayedPowerChange();
    // The radio went off: ReportPowerOff on the adapter 1 s later (the empty list goes first).
    void StartPowerOffReport();
    // Timed scans 15, 45, 105 and 225 s from now; a chain stops at the first firing that finds no
    // adapter or a link. Chains already running go on independently.
    void StartTimedScan();
    // Dispatches a change as if the system had reported one.
    void NotifyChange();

    // For tests: waits (real time, up to `realTimeoutMs`) until the loop has handled everything due
    // at the clock's current time and the dispatch thread is idle. False on time-out.
    bool Flush(int64_t realTimeoutMs = 5000);

private:
    enum class TimerKind { DelayedPower, PowerOff, TimedScan };
    struct Timer {
        TimerKind kind;
        int64_t intervalMs;  // timed scans: the interval that led to this firing
    };
    struct TimedScanFiring {
        int64_t dueMs;
        int64_t intervalMs;
    };

    void LoopThread();
    void DispatchThread();
    void RunDueTimers(int64_t nowMs);
    void Wake();
    void AddTimer(int64_t dueMs, Timer timer);
    void Unregister(void* object);
    // Runs `call` on the registered object unless it was unregistered; false when skipped.
    template <typename T, typename F>
    bool CallRegistered(T* LinuxWifiListener::*slot, F call);

    WifiUtils& wifi_;
    int wakeFd_ = -1;  // eventfd; written by any thread, read by the loop
    std::unique_ptr<NetlinkWatcher> netlink_;  // used by the loop thread only

    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;                              // guarded by mu_
    LinuxGatewayMonitor* monitor_ = nullptr;             // guarded by mu_
    LinuxWiFiCardAdapter* adapter_ = nullptr;            // guarded by mu_
    void* inFlight_ = nullptr;                           // guarded by mu_: object being called
    bool pendingChange_ = false;                         // guarded by mu_
    bool pendingPower_ = false;                          // guarded by mu_
    bool pendingPowerOff_ = false;                       // guarded by mu_
    std::vector<TimedScanFiring> pendingScans_;          // guarded by mu_
    bool dispatching_ = false;                           // guarded by mu_
    std::multimap<int64_t, Timer> timers_;               // guarded by mu_
    uint64_t flushRequested_ = 0;                        // guarded by mu_
    uint64_t flushServed_ = 0;                           // guarded by mu_

    std::thread dispatchThread_;
    std::thread loopThread_;
};

}  // namespace QV

#pragma once
// What crossed a TCP capacity run's connections, by its test server's own TCP counters, and the
// windows the run measured as a watcher of its record saw them: a round's figure is held against
// what crossed within its window.
//
// Neither side is read on the run's or the server's schedule. A thread of its own reads every
// server connection's counters about every millisecond, and each reading is stamped with when it
// began and when it ended; the watcher stamps each look at the record's flags the same way. A
// test then knows each end of a window, and each count at it, within what it saw before and
// after: a thread the machine holds from its core widens what is known, never moves it.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testlib/tcp_capacity_test.h"

namespace TestlibTest {

using Trevanta::TcpCapacityTest;

// The kernel's TCP_INFO as far as the bytes a connection sent, retransmissions included.
struct CrossedTcpInfo {
    tcp_info base;
    uint64_t pacing[2], bytesAcked, bytesReceived;
    uint32_t segs[4], dataSegs[2];
    uint64_t deliveryRate, busy, rwndLimited, sndbufLimited;
    uint32_t delivered, deliveredCe;
    uint64_t bytesSent;
};

// What crossed a test server's connections, all together. A download server's connections
// count two figures: what the client acknowledged (it had crossed by then) and what the server
// sent, retransmissions included (nothing crossed that was not sent). An upload server's count
// what arrived in order, in both. Each connection keeps its own readings: one closed before an
// instant carries nothing after it, whatever it had sent and never saw acknowledged.
class CrossedNotes {
public:
    using Clock = std::chrono::steady_clock;
    explicit CrossedNotes(bool upload) : upload_(upload), thread_([this] { Watch(); }) {}
    ~CrossedNotes() {
        done_ = true;
        thread_.join();
    }
    CrossedNotes(const CrossedNotes&) = delete;
    CrossedNotes& operator=(const CrossedNotes&) = delete;

    // Connection `c` counts from now until Remove(c), which comes before it is closed. Added
    // before its first byte crosses.
    void Add(int c) {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back({c, false, {}});
        ReadOne(connections_.back(), Clock::now());
    }
    void Remove(int c) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Connection& connection : connections_)
            if (connection.fd == c && !connection.removed) {
                ReadOne(connection, Clock::now());
                connection.removed = true;
            }
    }

    // Bounds on what crossed between instants `from` and `to`, all connections together: at
    // most what was sent by the first reading begun at or after `to` less what was confirmed by
    // the last reading ended by `from`; at least what was confirmed by the last reading ended by
    // `to` less what was sent by the first begun at or after `from`. A connection still open
    // with no reading past an instant has no bound there: the most is then past any figure.
    uint64_t AtMost(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t most = 0;
        for (const Connection& c : connections_) {
            // The kernel never told its counts: no bound.
            if (c.readings.empty()) return std::numeric_limits<uint64_t>::max() / 2;
            if (c.removed && c.readings.back().readBy <= from) continue;  // closed by then
            const Reading* after = FirstBegunBy(c, to);
            if (!after && !c.removed) return std::numeric_limits<uint64_t>::max() / 2;
            const uint64_t sent = after ? after->sent : c.readings.back().sent;
            const Reading* before = LastEndedBy(c, from);
            const uint64_t confirmed = before ? before->confirmed : 0;
            most += sent - std::min(sent, confirmed);
        }
        return most;
    }
    uint64_t AtLeast(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t least = 0;
        for (const Connection& c : connections_) {
            if (c.readings.empty()) continue;
            const Reading* before = LastEndedBy(c, to);
            const uint64_t confirmed = before ? before->confirmed : 0;
            const Reading* after = FirstBegunBy(c, from);
            const uint64_t sent = after ? after->sent : c.readings.back().sent;
            least += confirmed - std::min(confirmed, sent);
        }
        return least;
    }

private:
    struct Reading {
        Clock::time_point begun, readBy;
        uint64_t confirmed, sent;
    };
    struct Connection {
        int fd;
        bool removed;
        std::vector<Reading> readings;  // in time order
    };
    static const Reading* LastEndedBy(const Connection& c, Clock::time_point at) {
        const Reading* last = nullptr;
        for (const Reading& r : c.readings) {
            if (r.readBy > at) break;
            last = &r;
        }
        return last;
    }
    static const Reading* FirstBegunBy(const Connection& c, Clock::time_point at) {
        for (const Reading& r : c.readings)
            if (r.begun >= at) return &r;
        return nullptr;
    }
    // Under the mutex.
    void ReadOne(Connection& c, Clock::time_point begun) {
        CrossedTcpInfo info{};
        socklen_t length = sizeof info;
        if (getsockopt(c.fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof info) return;
        Reading r{begun, Clock::now(), upload_ ? info.bytesReceived : info.bytesAcked,
                  upload_ ? info.bytesReceived : info.bytesSent};
        if (!c.readings.empty()) {
            r.confirmed = std::max(r.confirmed, c.readings.back().confirmed);
            r.sent = std::max(r.sent, c.readings.back().sent);
        }
        c.readings.push_back(r);
    }
    void Watch() {
        while (!done_.load()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (Connection& c : connections_)
                    if (!c.removed) ReadOne(c, Clock::now());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const bool upload_;
    std::mutex mutex_;
    std::vector<Connection> connections_;  // guarded by mutex_, in the order they came
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A round's measuring as a watcher of the record sees it: the measuring flag rose after
// `openedAfter` and by `openedBy`; the stop-all flag rose after `closedAfter` and by `closedBy`.
struct WatchedWindow {
    using Clock = CrossedNotes::Clock;
    Clock::time_point openedAfter, openedBy, closedAfter, closedBy;
};

// Each round of test `record`, in order, a refused one's too: a round is the stop-all flag low,
// then risen (the measuring flag rises in between, perhaps too briefly to be seen, and is taken
// as risen by the look that sees the stop-all flag).
class MeasuredWindows {
public:
    using Clock = CrossedNotes::Clock;
    explicit MeasuredWindows(const TcpCapacityTest* record) : thread_([this, record] { Watch(record); }) {}
    ~MeasuredWindows() { Stop(); }
    // Ends the watch: the windows seen.
    const std::vector<WatchedWindow>& Stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return windows_;
    }

private:
    void Watch(const TcpCapacityTest* record) {
        bool inRound = false, opened = false;
        WatchedWindow w;
        Clock::time_point lastLook = Clock::now();
        while (!done_.load()) {
            const Clock::time_point look = Clock::now();
            const bool measuring = record->measuring.load() != 0, ending = record->stopAll.load() != 0;
            const Clock::time_point seen = Clock::now();
            if (!ending) {
                if (!inRound) {
                    // The round began after the last look saw the previous one's stop-all flag.
                    inRound = true;
                    opened = false;
                    w.openedAfter = lastLook;
                }
                if (!measuring) {
                    w.openedAfter = look;
                } else if (!opened) {
                    opened = true;
                    w.openedBy = seen;
                }
            } else if (inRound) {
                inRound = false;
                if (!opened) w.openedBy = seen;
                w.closedAfter = lastLook;
                w.closedBy = seen;
                windows_.push_back(w);
            }
            lastLook = look;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::atomic<bool> done_{false};
    std::vector<WatchedWindow> windows_;  // the watcher's until Stop
    std::thread thread_;
};

// What crossed within a window of `windowMs` (as the log rounds it to the millisecond) that the
// run's interval opened between `openedAfter` less `lag` and `openedBy` (it opens before the
// measuring flag rises: at once when the round's thread opens it, within the thread's next
// look when a session does) and closed by `closedBy` (before the stop-all flag): at most what
// may have crossed over the widest such placing, at least what crossed over the narrowest.
// `oneWay` is the path's least one-way delay: what the client took in by an instant the server
// had sent that long before, and what it had taken in is acknowledged to the server that long
// after. `lag` also covers an upload's acknowledgements, which the server may send that much
// after what they acknowledge arrived. `atLeast` is 0 when what the watcher knows of the
// window's place is wider than the window.
struct CrossedWithin {
    uint64_t atMost = 0, atLeast = 0;
};
//
// Where the round's thread also closed the window at the phase's end (`whole`), raising the
// stop-all flag at once, the opening was a window's length before `closedAfter` as well: the
// earlier of the two holds unless the thread was held from its core between the opening and the
// flag, and again between the closing and the other.
inline CrossedWithin CrossedInWindow(CrossedNotes& notes, const WatchedWindow& w, int windowMs,
                                     std::chrono::microseconds oneWay,
                                     std::chrono::microseconds lag = std::chrono::microseconds(0), bool whole = false) {
    using std::chrono::microseconds;
    auto earliest = w.openedAfter;
    if (whole) earliest = std::min(earliest, w.closedAfter - microseconds(windowMs * 1000 + 500));
    earliest -= lag;
    CrossedWithin c;
    {
        const microseconds length(windowMs * 1000 + 500);
        const auto latest = std::min(w.openedBy, w.closedBy - length);
        c.atMost = notes.AtMost(earliest + oneWay, latest + length - oneWay);
    }
    const microseconds length(std::max(windowMs * 1000 - 500, 0));
    const auto latest = std::min(w.openedBy, w.closedBy - length);
    if (latest - oneWay < earliest + length + oneWay)
        c.atLeast = notes.AtLeast(latest - oneWay, earliest + length + oneWay);
    return c;
}

// The rates those bounds give a round of `windowMs` that counts one segment (of at most
// `segmentBytes`) less than its sessions carried, kbit/s.
struct CrossedRates {
    long long leastKbps = 0, mostKbps = 0;
};
inline CrossedRates CrossedKbps(const CrossedWithin& c, int windowMs, uint64_t segmentBytes) {
    const uint64_t shortestUs = static_cast<uint64_t>(std::max(windowMs * 1000 - 500, 1));
    const uint64_t longestUs = static_cast<uint64_t>(std::max(windowMs, 0)) * 1000 + 500;
    CrossedRates r;
    r.mostKbps = static_cast<long long>(c.atMost * 8000 / shortestUs);
    r.leastKbps = static_cast<long long>((c.atLeast - std::min(c.atLeast, segmentBytes)) * 8000 / longestUs);
    return r;
}

// The window of every round with a figure in an audit log ("[%llu bytes in %ums."), in order:
// those of the lines "  %d sockets achieved %llukbps.".
inline std::vector<int> LoggedWindowsMs(const std::string& log) {
    std::vector<int> windows;
    const std::string achieved = " sockets achieved ", in = " bytes in ";
    for (size_t at = log.find(achieved); at != std::string::npos; at = log.find(achieved, at + 1)) {
        const size_t round = log.rfind("Calculating throughput for ", at);
        const size_t w = round == std::string::npos ? std::string::npos : log.find(in, round);
        windows.push_back(w != std::string::npos && w < at ? std::atoi(log.c_str() + w + in.size()) : 0);
    }
    return windows;
}

}  // namespace TestlibTest

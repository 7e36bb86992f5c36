#pragma once
// The interval over which a TCP capacity round measures: it opens when the last of the round's
// sessions leaves slow start and closes when the first session that was transferring at the
// opening stops (its data limit, a close, an error), or when the round's thread ends it at the
// phase's end. At both ends it reads every session's connection counters, back to back, on one
// clock, and counts what arrived at the receiving end within it, whatever the program had read
// or handed over.
//
// What arrived is not what TCP counts in order. A segment lost in slow start's overshoot leaves
// the segments after it waiting out of order at the receiver until its repair, often after the
// opening: the in-order count (bytes received for a download, bytes acknowledged for an upload)
// then takes in at the repair what crossed before the opening, and leaves out what waits so at
// the closing. So an upload counts its acknowledged bytes plus the segments the server reported
// holding out of order (SACKed); a download, whose receiver's counters name no bytes held out of
// order, counts its in-order count when nothing ever arrived out of order on it, then exact;
// otherwise the data segments that arrived within the interval at the connection's average
// payload a segment (its bytes received in order over its data segments), but never more than
// its in-order count within: segments smaller than the connection's average (a path MTU lowered
// mid-test, a sender writing short segments after full ones) would price above what crossed,
// and the in-order count is off only by what waited out of order at either end.
//
// The interval also knows whether it ran its phase: closed by the round's thread at the phase's
// end (EndPhase), or by a session that ran its own time (Stopped with `ranItsTime`), its figure
// is the measurement asked for, however long the path's round trips; closed earlier by a
// session's data limit or close, it may be too short to read (tcp_capacity_window.h).
//
// Threads: sessions and the round's thread call it at once; everything is under its mutex. A
// session keeps the connection it named open until the round has closed the interval.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Trevanta {

// A connection's counters of what crossed it, as TCP keeps them.
struct TcpCapCounters {
    uint64_t inOrder = 0;  // acknowledged (upload) or received in order (download), bytes
    uint64_t held = 0;        // upload: reported arrived out of order (SACKed), full segments
    uint32_t segments = 0;    // download: data segments arrived, duplicates included
    uint32_t outOfOrder = 0;  // download: segments that ever arrived out of order
    uint32_t segmentBytes = 0;  // a full segment's payload (the connection's MSS)
};

// The counters of connection `fd` (of an upload when `upload`). False when the kernel does not
// say.
bool TcpCapReadCounters(int fd, bool upload, TcpCapCounters* counters);

// The bytes that arrived between `opening` and `closing` of one connection, by the rule above.
uint64_t TcpCapArrivedBetween(const TcpCapCounters& opening, const TcpCapCounters& closing, bool upload);

class TcpCapInterval {
public:
    TcpCapInterval(int sessions, bool upload);
    // Session `index` transfers over `fd` from now on.
    void SetConnection(int index, int fd);
    // Session `index` carried its first data (read it, or handed it over).
    void Transferring(int index);
    // Whether every session carried data or has stopped.
    bool AllTransferring() const;
    // Session `index` left slow start (or ended before it did): the last one opens the interval.
    void LeftSlowStart(int index);
    // Session `index` stopped transferring: when it was transferring at the opening, the interval
    // closes; before the opening, it no longer counts as one that leaves slow start.
    // `ranItsTime`: the session stopped at the end of its own time, not cut short.
    void Stopped(int index, bool ranItsTime = false);
    // The round's thread: opens the interval when the sessions have not (the phase's clock for
    // the window then starts), closes it early (a failure, a stop), or closes it at the phase's
    // end, so that it ran its phase.
    void Open();
    void Close();
    void EndPhase();
    bool IsOpen() const;
    bool IsClosed() const;
    // Library clock ticks (GetMsTicks) at the opening: the phase of the window is timed from it.
    uint32_t OpenedTicks() const;
    // Once closed: whether it ran its phase (the phase's end closed it, or a session that ran its
    // own time did).
    bool RanItsPhase() const;
    // The bytes of session `index` that arrived within the interval, and its length (at least
    // 1 us), once closed.
    uint64_t Bytes(int index) const;
    uint64_t Microseconds() const;
    // All sessions' bytes less one full segment: arrivals a segment's time apart on a full link,
    // counted from one instant to another, number one more than the times between them, so a
    // count of what arrived can hold one segment more than the interval's length carried.
    uint64_t RoundBytes() const;

private:
    struct Slot {
        int fd = -1;
        bool transferring = false;
        bool inSlowStart = true;
        bool stopped = false;
        bool transferringAtOpening = false;
        TcpCapCounters atOpening, atClosing;
    };
    enum class State { kWaiting, kOpen, kClosed };
    // Under the mutex.
    void OpenLocked();
    void CloseLocked();
    TcpCapCounters Read(int fd) const;

    const bool upload_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    int inSlowStart_;
    State state_ = State::kWaiting;
    bool ranItsPhase_ = false;
    uint32_t openedTicks_ = 0;
    std::chrono::steady_clock::time_point opened_{}, closed_{};
};

}  // namespace Trevanta

#pragma once
// The interval over which a TCP capacity round measures: it opens when the last of the round's
// sessions leaves slow start (or the round's thread opens it) and closes when the first session
// stops (its data limit, a close, an error), or when the round's thread ends it at the phase's
// end. At both ends it reads every session's connection counters, back to back, on one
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
// Which span of a round the interval is, and when it counts, is one rule, stated in
// tcp_capacity_window.h: the interval keeps the facts it rests on (the round's clock, the
// opening and the closing on it) and decides nothing itself.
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
    // Session `index` carried its first data (read it, or handed it over). The last session to
    // do so starts the round's clock.
    void Transferring(int index);
    // Whether every session carried data or has stopped.
    bool AllTransferring() const;
    // Library clock ticks (GetMsTicks) when the last session carried its first data, stamped
    // then: the round's own clock. False while some session has not.
    bool TransferringSince(uint32_t* ticks) const;
    // Session `index` left slow start: the last one opens the interval.
    void LeftSlowStart(int index);
    // Session `index` stopped transferring (its data limit, a close, an error, a stop, the end of
    // its time): the interval closes then, before its opening as well (with no length at all).
    void Stopped(int index);
    // The round's thread: opens the interval when the sessions have not, and closes it.
    void Open();
    void Close();
    bool IsOpen() const;  // opened, and perhaps closed since
    bool IsClosed() const;
    // Library clock ticks at the opening, and from the opening to the closing once closed.
    uint32_t OpenedTicks() const;
    uint32_t LengthTicks() const;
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
        TcpCapCounters atOpening, atClosing;
    };
    enum class State { kWaiting, kOpen, kClosed };
    // Under the mutex.
    void OpenLocked();
    void EndLocked();  // opens when waiting, then closes
    void CloseLocked();
    TcpCapCounters Read(int fd) const;

    const bool upload_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    int inSlowStart_;
    State state_ = State::kWaiting;
    int notTransferring_;
    uint32_t transferringTicks_ = 0;
    uint32_t openedTicks_ = 0, closedTicks_ = 0;
    std::chrono::steady_clock::time_point opened_{}, closed_{};
};

}  // namespace Trevanta

#pragma once
// The interval over which a TCP capacity round measures: it opens when the last of the round's
// sessions leaves slow start and closes when the first session that was transferring at the
// opening stops (its data limit, a close, an error), or when the round's thread ends it at the
// phase's end. At both ends it reads every session's connection counters, back to back, on one
// clock: the bytes TCP counts as arrived in order (download) or acknowledged by the server
// (upload), that is what crossed the link, whatever the program had read or handed over.
//
// Threads: sessions and the round's thread call it at once; everything is under its mutex. A
// session keeps the connection it named open until the round has closed the interval.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Trevanta {

// The bytes of connection `fd` that crossed the link so far by TCP's own count: acknowledged
// (upload) or arrived in order (download). False when the kernel does not say.
bool TcpCapCrossedBytes(int fd, bool upload, uint64_t* bytes);

class TcpCapInterval {
public:
    TcpCapInterval(int sessions, bool upload);
    // Session `index` transfers over `fd` from now on.
    void SetConnection(int index, int fd);
    // Session `index` left slow start (or ended before it did): the last one opens the interval.
    void LeftSlowStart(int index);
    // Session `index` stopped transferring: when it was transferring at the opening, the interval
    // closes; before the opening, it no longer counts as one that leaves slow start.
    void Stopped(int index);
    // The round's thread, at the phase's end: opens the interval when the sessions have not, and
    // closes it.
    void Open();
    void Close();
    bool IsOpen() const;
    bool IsClosed() const;
    // The bytes of session `index` that crossed within the interval, and its length (at least
    // 1 us), once closed.
    uint64_t Bytes(int index) const;
    uint64_t Microseconds() const;

private:
    struct Slot {
        int fd = -1;
        bool inSlowStart = true;
        bool stopped = false;
        bool transferringAtOpening = false;
        uint64_t atOpening = 0;
        uint64_t atClosing = 0;
    };
    enum class State { kWaiting, kOpen, kClosed };
    // Under the mutex.
    void OpenLocked();
    void CloseLocked();
    uint64_t Crossed(int fd) const;

    const bool upload_;
    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    int inSlowStart_;
    State state_ = State::kWaiting;
    std::chrono::steady_clock::time_point opened_{}, closed_{};
};

}  // namespace Trevanta

/*
 * Measures how many bytes crossed a group of TCP connections between two instants, using the
 * kernel's own per-connection counters. The state moves one way, from waiting to open to closed,
 * and each step happens once, whichever thread asks first. Sessions drive it by counting down as
 * they leave slow start and by stopping; the round's thread can force either step. The byte and
 * time getters then work from the two stored snapshots and stamps, so they are meaningful only
 * after the closing.
 */
#include "testlib/tcp_capacity_interval.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "testlib/run_clock.h"

namespace Trevanta {
namespace {

// The kernel's TCP_INFO goes on past the C library's record: two pacing rates, the bytes the peer
// acknowledged, the bytes received in order, then segment counts.
struct TcpCapCountersInfo {
    // Field order and widths must match the kernel's layout exactly, since getsockopt fills this
    // record as raw bytes.
    tcp_info base;
    uint64_t pacingRate;
    uint64_t maxPacingRate;
    uint64_t bytesAcked;
    uint64_t bytesReceived;
    uint32_t segsOut;
    uint32_t segsIn;
    uint32_t notsentBytes;
    uint32_t minRtt;
    uint32_t dataSegsIn;
    uint32_t dataSegsOut;
    uint64_t deliveryRate;
    uint64_t busyTime;
    uint64_t rwndLimited;
    uint64_t sndbufLimited;
    uint32_t delivered;
    uint32_t deliveredCe;
    uint64_t bytesSent;
    uint64_t bytesRetrans;
    uint32_t dsackDups;
    uint32_t reordSeen;
    uint32_t rcvOooPack;
};
static_assert(sizeof(tcp_info) % 8 == 0, "the kernel's wider record follows the C library's directly");

}  // namespace

bool TcpCapReadCounters(int fd, bool upload, TcpCapCounters* counters) {
    TcpCapCountersInfo info{};
    socklen_t length = sizeof info;
    // The kernel writes back how many bytes it filled, and an older one fills fewer. Reaching
    // dataSegsIn also covers the acknowledged and received byte counts, which lie before it.
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(TcpCapCountersInfo, dataSegsIn) + sizeof info.dataSegsIn)
        return false;
    *counters = TcpCapCounters{};
    counters->segmentBytes = upload ? info.base.tcpi_snd_mss : info.base.tcpi_rcv_mss;
    if (upload) {
        counters->inOrder = info.bytesAcked;
        // SACK is counted in segments, so each is priced at a full one: 10 held at an MSS of 1448
        // give 14480 bytes.
        counters->held = static_cast<uint64_t>(info.base.tcpi_sacked) * info.base.tcpi_snd_mss;
    } else {
        counters->inOrder = info.bytesReceived;
        counters->segments = info.dataSegsIn;
        // A kernel that does not count out-of-order arrivals may have had some.
        counters->outOfOrder = length >= offsetof(TcpCapCountersInfo, rcvOooPack) + sizeof info.rcvOooPack
                                   ? info.rcvOooPack
                                   : UINT32_MAX;
    }
    return true;
}

uint64_t TcpCapArrivedBetween(const TcpCapCounters& opening, const TcpCapCounters& closing, bool upload) {
    if (upload) {
        const uint64_t from = opening.inOrder + opening.held, to = closing.inOrder + closing.held;
        // Held segments move into the acknowledged count once the gap is repaired, so the sum does
        // not count them twice. The min turns a sum that shrank into 0 instead of a wrapped huge
        // number.
        return to - std::min(to, from);
    }
    const uint64_t inOrder = closing.inOrder - std::min(closing.inOrder, opening.inOrder);
    // Nothing ever arrived out of order: the in-order count is what arrived.
    if (closing.outOfOrder == 0) return inOrder;
    // The segment count is 32-bit and may wrap between the two reads.
    const uint64_t segments = static_cast<uint32_t>(closing.segments - opening.segments);
    // With 1,448,000 bytes in order over 1000 segments, 200 segments in the interval price at
    // 289,600 bytes. Multiplying before dividing keeps the fraction of the average.
    const uint64_t priced = closing.segments == 0 ? 0 : segments * closing.inOrder / closing.segments;
    // The connection's average prices the interval's segments right only while they are as large:
    // smaller ones (a lowered path MTU, short writes) are held to what came in order within.
    return std::min(priced, inOrder);
}

TcpCapInterval::TcpCapInterval(int sessions, bool upload)
    : upload_(upload), slots_(static_cast<size_t>(sessions)), inSlowStart_(sessions), notTransferring_(sessions) {}

void TcpCapInterval::SetConnection(int index, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[static_cast<size_t>(index)].fd = fd;
}

void TcpCapInterval::Transferring(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    // A repeated call must not count down again, or the clock would start before the last session
    // has data.
    if (slot.transferring) return;
    slot.transferring = true;
    if (--notTransferring_ == 0) transferringTicks_ = GetMsTicks();
}

bool TcpCapInterval::TransferringSince(uint32_t* ticks) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A session that stopped without carrying data is never counted down, so this stays false for
    // that round even though AllTransferring accepts it.
    if (notTransferring_ > 0) return false;
    *ticks = transferringTicks_;
    return true;
}

bool TcpCapInterval::AllTransferring() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.transferring || slot.stopped; });
}

void TcpCapInterval::LeftSlowStart(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (!slot.inSlowStart) return;
    slot.inSlowStart = false;
    // Does nothing to an interval that the round's thread has already opened or a stop has closed.
    if (--inSlowStart_ == 0) OpenLocked();
}

void TcpCapInterval::Stopped(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (slot.stopped) return;
    slot.stopped = true;
    // Only the first stop closes the interval; for later ones the state is already closed and just
    // the slot's flag changes.
    EndLocked();
}

void TcpCapInterval::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    OpenLocked();
}

void TcpCapInterval::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    EndLocked();
}

// A window ended before it opened has no length: both its ends are one stamp, so the time the
// counters take to read between them never lends it one.
void TcpCapInterval::EndLocked() {
    // Must be read before OpenLocked, which moves the state on.
    const bool unopened = state_ == State::kWaiting;
    OpenLocked();
    CloseLocked();
    if (unopened) {
        closedTicks_ = openedTicks_;
        closed_ = opened_;
    }
}

uint32_t TcpCapInterval::OpenedTicks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openedTicks_;
}

uint32_t TcpCapInterval::LengthTicks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kClosed ? TicksBetween(openedTicks_, closedTicks_) : 0;
}

bool TcpCapInterval::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ != State::kWaiting;
}

bool TcpCapInterval::IsClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == State::kClosed;
}

uint64_t TcpCapInterval::Bytes(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot& slot = slots_[static_cast<size_t>(index)];
    // Before the closing the closing counters are still zero, and the clamps make the result 0.
    return TcpCapArrivedBetween(slot.atOpening, slot.atClosing, upload_);
}

uint64_t TcpCapInterval::RoundBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t sum = 0, segment = 0;
    for (const Slot& slot : slots_) {
        sum += TcpCapArrivedBetween(slot.atOpening, slot.atClosing, upload_);
        segment = std::max<uint64_t>(segment, slot.atClosing.segmentBytes);
    }
    // Takes off the largest segment size among the connections, once for the whole round:
    // 1,000,000 bytes with 1448-byte segments give 998,552. A sum smaller than one segment gives
    // 0.
    return sum - std::min(sum, segment);
}

uint64_t TcpCapInterval::Microseconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(closed_ - opened_).count();
    // The floor of 1 lets a rate be divided by this even when opening and closing share one stamp.
    return static_cast<uint64_t>(std::max<int64_t>(us, 1));
}

void TcpCapInterval::OpenLocked() {
    if (state_ != State::kWaiting) return;
    // Stamped before the counters are read, while the closing is stamped after its reads, so the
    // time spent reading falls inside the measured length at both ends.
    openedTicks_ = GetMsTicks();
    opened_ = std::chrono::steady_clock::now();
    for (Slot& slot : slots_) slot.atOpening = Read(slot.fd);
    state_ = State::kOpen;
}

void TcpCapInterval::CloseLocked() {
    if (state_ != State::kOpen) return;
    for (Slot& slot : slots_) slot.atClosing = Read(slot.fd);
    closedTicks_ = GetMsTicks();
    closed_ = std::chrono::steady_clock::now();
    state_ = State::kClosed;
}

TcpCapCounters TcpCapInterval::Read(int fd) const {
    TcpCapCounters counters;
    // The result can be ignored because a failed read, including one on a slot with no connection
    // yet (-1), leaves the counters at zero.
    TcpCapReadCounters(fd, upload_, &counters);
    return counters;
}

}  // namespace Trevanta

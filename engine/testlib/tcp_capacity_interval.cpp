#include "testlib/tcp_capacity_interval.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace Trevanta {
namespace {

// The kernel's TCP_INFO goes on past the C library's record: two pacing rates, the bytes the peer
// acknowledged, then the bytes received in order.
struct TcpCapCountersInfo {
    tcp_info base;
    uint64_t pacingRate;
    uint64_t maxPacingRate;
    uint64_t bytesAcked;
    uint64_t bytesReceived;
};
static_assert(sizeof(tcp_info) % 8 == 0, "the kernel's wider record follows the C library's directly");

}  // namespace

bool TcpCapCrossedBytes(int fd, bool upload, uint64_t* bytes) {
    TcpCapCountersInfo info{};
    socklen_t length = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(TcpCapCountersInfo, bytesReceived) + sizeof info.bytesReceived)
        return false;
    *bytes = upload ? info.bytesAcked : info.bytesReceived;
    return true;
}

TcpCapInterval::TcpCapInterval(int sessions, bool upload)
    : upload_(upload), slots_(static_cast<size_t>(sessions)), inSlowStart_(sessions) {}

void TcpCapInterval::SetConnection(int index, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[static_cast<size_t>(index)].fd = fd;
}

void TcpCapInterval::LeftSlowStart(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (!slot.inSlowStart) return;
    slot.inSlowStart = false;
    if (--inSlowStart_ == 0) OpenLocked();
}

void TcpCapInterval::Stopped(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    if (slot.stopped) return;
    slot.stopped = true;
    if (slot.inSlowStart) {
        slot.inSlowStart = false;
        if (--inSlowStart_ == 0) OpenLocked();
    }
    if (state_ == State::kOpen && slot.transferringAtOpening) CloseLocked();
}

void TcpCapInterval::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    OpenLocked();
}

void TcpCapInterval::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    OpenLocked();
    CloseLocked();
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
    return slot.atClosing - std::min(slot.atClosing, slot.atOpening);
}

uint64_t TcpCapInterval::Microseconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(closed_ - opened_).count();
    return static_cast<uint64_t>(std::max<int64_t>(us, 1));
}

void TcpCapInterval::OpenLocked() {
    if (state_ != State::kWaiting) return;
    opened_ = std::chrono::steady_clock::now();
    for (Slot& slot : slots_) {
        slot.atOpening = Crossed(slot.fd);
        slot.transferringAtOpening = !slot.stopped;
    }
    state_ = State::kOpen;
}

void TcpCapInterval::CloseLocked() {
    if (state_ != State::kOpen) return;
    for (Slot& slot : slots_) slot.atClosing = Crossed(slot.fd);
    closed_ = std::chrono::steady_clock::now();
    state_ = State::kClosed;
}

uint64_t TcpCapInterval::Crossed(int fd) const {
    uint64_t bytes = 0;
    TcpCapCrossedBytes(fd, upload_, &bytes);
    return bytes;
}

}  // namespace Trevanta

/*
 * Plays a fixed list of steps to the first client of a loopback listener, on a thread of its own.
 * Start opens the socket and the wake pipe before the thread exists; Play then walks the steps and
 * records what it reads under the mutex. Its waits also watch the wake pipe, which is how Stop
 * interrupts them before joining.
 */
#include "support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace QVTest {

PeerStep PeerExpect() { return {PeerStep::Expect, "", 0}; }
PeerStep PeerSend(std::string bytes) { return {PeerStep::Send, std::move(bytes), 0}; }
PeerStep PeerPause(int ms) { return {PeerStep::Pause, "", ms}; }
PeerStep PeerClose() { return {PeerStep::Close, "", 0}; }

ScriptedPeer::~ScriptedPeer() { Stop(); }

bool ScriptedPeer::Start(std::vector<PeerStep> steps) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || pipe(wake_) != 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listenFd_, 4) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return false;
    // Binding with port 0 lets the kernel choose; getsockname has put the chosen port in the
    // address.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, steps = std::move(steps)] { Play(steps); });
    return true;
}

void ScriptedPeer::Stop() {
    if (wake_[1] >= 0) {
        // The byte is never read, so the pipe stays readable and each later wait in Play also sees
        // the stop.
        char c = 0;
        (void)!write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Closed only after the join, because the thread uses these descriptors until it ends.
    for (int* fd : {&listenFd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

std::vector<std::string> ScriptedPeer::Messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

// Waits for `fd` or the stop pipe; false on stop or after `ms` (-1: no limit).
static bool WaitReadable(int fd, int wake, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int r = poll(p, 2, ms);
    // Stop wins over pending data. A hang-up or error counts as readable so that recv reports it.
    return r > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
}

bool ScriptedPeer::ReadMessage(int fd, std::string* out) {
    while (out->find("\r\n\r\n") == std::string::npos && out->find("\n\n") == std::string::npos) {
        if (!WaitReadable(fd, wake_[0], -1)) return false;
        // Reading one byte at a time leaves what follows the blank line for the next Expect: from
        // "A\n\nB" this takes "A\n\n".
        char c;
        if (recv(fd, &c, 1, 0) != 1) return false;
        *out += c;
    }
    return true;
}

void ScriptedPeer::Play(std::vector<PeerStep> steps) {
    if (!WaitReadable(listenFd_, wake_[0], -1)) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    bool open = true;
    for (const PeerStep& step : steps) {
        if (!open) break;
        switch (step.kind) {
            case PeerStep::Expect: {
                std::string message;
                bool ok = ReadMessage(fd, &message);
                std::lock_guard<std::mutex> lock(mu_);
                // Recorded even when reading failed, so a partial or empty message can appear
                // last.
                messages_.push_back(message);
                if (!ok) open = false;
                break;
            }
            case PeerStep::Send:
                // MSG_NOSIGNAL turns a closed peer into an error; SIGPIPE would by default end the
                // test program.
                if (send(fd, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) open = false;
                break;
            case PeerStep::Pause: {
                pollfd p = {wake_[0], POLLIN, 0};
                // Polling the wake pipe serves as a sleep that Stop can cut short.
                if (poll(&p, 1, step.ms) > 0) open = false;
                break;
            }
            case PeerStep::Close:
                open = false;
                break;
        }
    }
    if (open) {
        pollfd p = {wake_[0], POLLIN, 0};
        poll(&p, 1, -1);
    }
    close(fd);
}

}  // namespace QVTest

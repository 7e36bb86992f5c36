#pragma once
// A loopback TCP peer that plays a script on its first connection: expect a message (bytes up to
// and including a blank line), send bytes, pause, close. For clients of line protocols whose
// faults are the point (a second challenge, a trickle, a silent or closing peer). Every message
// it read is recorded. 127.0.0.1, ephemeral port. Owned by the test; the script runs on the
// peer's own thread and all waits are real time.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

struct PeerStep {
    enum Kind { Expect, Send, Pause, Close } kind;
    std::string bytes;  // Send
    int ms = 0;         // Pause
};

PeerStep PeerExpect();
PeerStep PeerSend(std::string bytes);
PeerStep PeerPause(int ms);
PeerStep PeerClose();

class ScriptedPeer {
public:
    ScriptedPeer() = default;
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Listens and plays `steps` on the first connection; false when it cannot listen. After the
    // last step the connection is held open until Stop() (unless the script closed it).
    bool Start(std::vector<PeerStep> steps);
    void Stop();
    int Port() const { return port_; }
    // The messages read by Expect steps so far.
    std::vector<std::string> Messages() const;

private:
    void Play(std::vector<PeerStep> steps);
    bool ReadMessage(int fd, std::string* out);
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> messages_;  // guarded by mu_
};

}  // namespace QVTest

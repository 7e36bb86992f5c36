#pragma once
// A scripted stream server for the packet-loss test (UDP, port 20020 by default): answers
// "find server" and "start stream", then sends the stream's numbered data packets at the
// requested spacing in real time until "stop stream" or a bounded number past the interval.
// The script makes it send what a good server will not: drops, duplicates, packets swapped
// with the next, late packets, packets of a wrong stream id, short packets, silence (no answer
// to find or start) and a second sender (another socket of this host sending every packet of
// the stream, the dropped ones too).
//
// One thread serves the socket; the accessors are safe from any thread. Used by tests through
// the library and on its own as the program tamsel-fake-plc.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

struct FakePlcScript {
    // Sequence numbers treated so in every stream.
    std::set<uint32_t> drop, duplicate, foreignStream, shortPacket;
    std::set<uint32_t> swapWithNext;       // sent just after the following packet
    std::map<uint32_t, int> delayMs;       // sent this much later than due
    int offsetMs = 0;                      // every packet but the first sent this much later
    bool silentFind = false, silentStart = false;
    bool otherSender = false;
    uint32_t packetsPastInterval = 1000;   // sent past the interval's end unless stopped
};

struct FakePlcStart {
    uint32_t payloadBytes = 0, spacingMs = 0, packets = 0;
    uint16_t streamId = 0;
};

class FakePlcServer {
public:
    explicit FakePlcServer(FakePlcScript script = {});
    ~FakePlcServer();
    FakePlcServer(const FakePlcServer&) = delete;
    FakePlcServer& operator=(const FakePlcServer&) = delete;

    // Binds `address` (dotted; "0.0.0.0" also takes broadcasts) and `port` (0: a free one) in
    // the calling thread's network namespace and starts serving. False when it cannot bind.
    bool Start(const std::string& address = "0.0.0.0", int port = 20020);
    void Stop();
    int Port() const { return port_; }

    int Finds() const;
    int Stops() const;
    std::vector<FakePlcStart> Starts() const;
    // Per stream started: the monotonic time (µs, CLOCK_MONOTONIC) each sequence number was
    // sent by the server's own socket, -1 for one not sent.
    std::vector<std::vector<int64_t>> SendTimesUs() const;

private:
    struct Planned {
        int64_t dueUs;
        uint32_t sequence;
    };
    void Serve();
    void Receive();
    void SendDue(int64_t nowUs);
    void SendData(uint32_t sequence, int64_t nowUs);

    const FakePlcScript script_;
    int fd_ = -1, otherFd_ = -1, wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;

    // The stream being sent (thread only).
    std::vector<Planned> plan_;
    size_t next_ = 0;
    uint32_t peerAddress_ = 0;  // network order
    uint16_t peerPort_ = 0;     // network order
    uint16_t streamId_ = 0;
    uint32_t payloadBytes_ = 0;

    mutable std::mutex mu_;  // guards what the accessors read
    int finds_ = 0, stops_ = 0;
    std::vector<FakePlcStart> starts_;
    std::vector<std::vector<int64_t>> sendTimes_;
};

// "3,4,9" as numbers; false on anything else.
bool ParseFakePlcList(const std::string& text, std::set<uint32_t>* out);

}  // namespace QVTest

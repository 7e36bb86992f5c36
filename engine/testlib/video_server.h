#pragma once
// The server side of the video streaming test: an RTSP listener whose sessions stream synthetic
// audio (channel 0) and video (channel 1) packets interleaved on the RTSP connection. Each
// session and each stream runs on a satellite server thread; the two streams of a session write
// each packet whole under the session's connection lock, so their packets never interleave
// mid-packet even when a slow link fills the socket buffer.
//
// Threads: Start and Stop from any thread (one at a time, under the server mutex). Stream pacing
// sleeps to each packet's due time on the library clock.

#include <cstdint>
#include <string>
#include <vector>

#include "testlib/handle_registry.h"

namespace Trevanta {

constexpr uint32_t kVideoServerMagic = 0x9E1D0A57;
constexpr int kVideoMaxPps = 10000;
constexpr int kVideoMaxPacketBytes = 65535;  // the 16-bit length of an interleaved packet
constexpr int kVideoMaxDurationMs = 600000;
constexpr int kVideoMinPacketBytes = 8;
constexpr int kVideoAudioChannel = 0;
constexpr int kVideoVideoChannel = 1;

// Opens (or keeps on the same port) the listener; port 0 binds a free port. 0, -4, -15, -18.
int VideoTestServerStart(TestHandle* handle, int port, int verbose);
// Stops the listener, its sessions and their streams (waits, bounded); -3 for a bad handle.
int VideoTestServerStop(TestHandle handle);
int VideoTestServerGetPort(TestHandle handle, int* port);
// Matches the listener to `port`: 0 stops it, another port opens, keeps or restarts it.
int CheckVideoServerThread(int port);

struct VideoStreamSpec {
    int pps = 0;    // packets per second
    int bytes = 0;  // per packet, including the 8 bytes of index and time
    int dropMs = 0;  // a packet later than this is skipped (0: never)
};

struct VideoSetup {
    VideoStreamSpec video;
    VideoStreamSpec audio;
    int durationMs = 0;
};

// The parameters of a SETUP URL, read after "//": "v" and "a" each followed by ".pps.bytes.drop",
// "t" by ".ms"; absent values are 0. False when a number does not fit an int or is negative.
bool ParseVideoUrl(const std::string& url, VideoSetup* setup);
// Whether the server plays it: rates up to 10000, packets up to 65535 bytes (the 16-bit length),
// durations up to 600000 ms.
bool VideoSetupAllowed(const VideoSetup& setup);

// One RTSP request, read byte by byte: lines end at LF (CR ignored), the empty line ends it.
// Lines beyond 1024 bytes or requests beyond 32 lines make it bad.
class RtspRequestReader {
public:
    enum class State { kReading, kComplete, kBad };
    State Feed(char c);
    void Reset();
    const std::string& Method() const { return method_; }
    const std::string& Url() const { return url_; }
    const std::string& CSeqLine() const { return cseq_; }

private:
    void EndLine();
    State state_ = State::kReading;
    std::string line_;
    std::string method_;
    std::string url_;
    std::string cseq_;
    int lines_ = 0;
};

// "RTSP/1.0 <code> \r\n", the CSeq line, the session line and the header (each with "\r\n", each
// left out when empty), "Content-Length: <n>\r\n\r\n" and the body.
std::string BuildRtspReply(int code, const std::string& cseqLine, const std::string& sessionLine,
                           const std::string& header, const std::string& body);
// "Session: " and 8 letters: letter i of "JehDbAfC" moved on by 4-bit group i of `ticks`.
std::string MakeVideoSessionLine(uint32_t ticks);
// "$", channel, 16-bit length, index and ms since PLAY (big-endian), then length - 8 payload
// bytes. `bytes` below 8 counts as 8.
std::vector<uint8_t> EncodeVideoPacket(int channel, int bytes, int32_t index, uint32_t ms);

}  // namespace Trevanta

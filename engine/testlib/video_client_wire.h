#pragma once
// The video client's side of the RTSP wire: the request text and stream URL, the reply reader
// (head lines, status, session, body length, the media channels of a description) and the reader
// of media packets interleaved on the connection after PLAY. Pure decoders over bytes, fed by
// the test thread; each keeps at most a line (or a 64 KiB body) of what a peer sends.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Trevanta {

struct VideoTestParams;

// "rtsp://v.<pps>.<bytes>.<drop>.a.<pps>.<bytes>.<drop>.t.<ms>".
std::string BuildVideoUrl(const VideoTestParams& params);
// "<method> <url> RTSP/1.0\r\n", "CSeq: <n>\r\n", "Session: <s>\r\n" when a session is known, "\r\n".
std::string BuildRtspRequest(const char* method, const std::string& url, int cseq, const std::string& session);

// One RTSP reply, fed byte by byte. Lines end at LF (CR ignored); a head line keeps at most 78
// characters. "RTSP/" gives the status (its second word), "Session:" the session text,
// "Content-Length:" the body length, "m=audio " / "m=video " (head or body) the channel numbers.
// The empty line ends the head; the reply is complete once the body is read too.
class RtspReplyReader {
public:
    enum class State { kReading, kComplete, kBad };
    static constexpr int kMaxLineChars = 78;
    static constexpr int kMaxBodyBytes = 65536;

    State Feed(char c);
    State GetState() const { return state_; }
    int Status() const { return status_; }
    const std::string& Session() const { return session_; }
    const std::string& Body() const { return body_; }
    int AudioChannel() const { return audio_; }  // -1 when none was named
    int VideoChannel() const { return video_; }

private:
    void EndLine();
    State state_ = State::kReading;
    bool inBody_ = false;
    std::string line_;
    std::string body_;
    long long length_ = 0;
    int status_ = 0;
    std::string session_;
    int audio_ = -1;
    int video_ = -1;
};

// One interleaved media packet's header.
struct VideoPacket {
    int channel = 0;
    int32_t id = 0;
    int32_t sentMs = 0;  // the server's ms since PLAY
    int length = 0;      // the bytes after the 16-bit length (8 of them id and time)
};

// Media packets after PLAY: "$", channel, 16-bit length, then id and send time (32-bit, big-
// endian) and length - 8 payload bytes, which are skipped. A packet whose length is below 8
// cannot hold its id and time: the stream is broken from there (kBad), as is any byte other than
// "$" where a packet should begin.
class InterleavedReader {
public:
    enum class State { kReading, kPacket, kBad };
    // Consumes bytes from `data` up to the end of the next packet header (kPacket, `*used` the
    // bytes taken, Packet() its header) or to the end of the data (kReading).
    State Feed(const uint8_t* data, size_t size, size_t* used);
    const VideoPacket& Packet() const { return packet_; }
    // No packet is part-read: the next byte begins one.
    bool Idle() const { return have_ == 0 && skip_ == 0; }

private:
    State state_ = State::kReading;
    uint8_t header_[12] = {};
    int have_ = 0;     // header bytes read of the current packet
    int skip_ = 0;     // payload bytes of the last packet still to skip
    VideoPacket packet_;
};

}  // namespace Trevanta

/*
 * Builds the client's RTSP text and decodes what comes back, without touching a socket.
 * RtspReplyReader takes a reply one character at a time, gathers a line and lets EndLine pick out
 * the fields it knows; its state turns final after the head, or after the body when a length was
 * announced. InterleavedReader takes chunks and returns at the next packet header, so its caller
 * must advance by `used` and call again with the rest. Both readers keep partial input between
 * calls, so data may be split at any byte.
 */
#include "testlib/video_client_wire.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "testlib/video_test.h"

namespace Trevanta {

namespace {

// The number after `prefix` at the start of `line` (blanks skipped); -1 when there is none or it
// is beyond `max`.
long long VideoReplyNumber(const std::string& line, size_t prefix, long long max) {
    size_t at = prefix;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] < '0' || line[at] > '9') return -1;
    long long value = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        value = value * 10 + (line[at] - '0');
        // Tested after each digit, so a long run of digits cannot overflow: with `max` 255, "2560"
        // is refused at 256.
        if (value > max) return -1;
    }
    return value;
}

// The bytes are widened to unsigned first, as a byte of 0x80 or more shifted by 24 would not fit
// an int. FF FF FF FF gives -1, the id that ends a stream.
int32_t VideoBigEndian32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

}  // namespace

std::string BuildVideoUrl(const VideoTestParams& p) {
    char url[160];
    // Seven ints of at most 11 characters and 19 of fixed text stay below 160, so the URL is not
    // cut.
    snprintf(url, sizeof url, "rtsp://v.%d.%d.%d.a.%d.%d.%d.t.%d", p.video.pps, p.video.bytes, p.video.dropMs,
             p.audio.pps, p.audio.bytes, p.audio.dropMs, p.durationMs);
    return url;
}

std::string BuildRtspRequest(const char* method, const std::string& url, int cseq, const std::string& session) {
    std::string text = std::string(method) + " " + url + " RTSP/1.0\r\n";
    text += "CSeq: " + std::to_string(cseq) + "\r\n";
    if (!session.empty()) text += "Session: " + session + "\r\n";
    text += "\r\n";
    return text;
}

RtspReplyReader::State RtspReplyReader::Feed(char c) {
    if (state_ != State::kReading) return state_;
    if (inBody_) {
        // The body is kept raw, CR and LF included, since Content-Length counts them; line_ is a
        // trimmed copy for finding the media lines.
        body_.push_back(c);
        if (c == '\n') {
            EndLine();
            line_.clear();
        } else if (c != '\r' && static_cast<int>(line_.size()) < kMaxLineChars) {
            line_.push_back(c);
        }
        if (static_cast<long long>(body_.size()) >= length_) {
            // A last body line without an LF is still read.
            if (!line_.empty()) EndLine();
            state_ = State::kComplete;
        }
        return state_;
    }
    if (c == '\r') return state_;
    if (c != '\n') {
        // Characters past the limit are dropped but the line goes on to its LF, so a long line is
        // cut, not refused.
        if (static_cast<int>(line_.size()) < kMaxLineChars) line_.push_back(c);
        return state_;
    }
    if (line_.empty()) {
        // The empty line ends the head.
        if (length_ > 0) {
            inBody_ = true;
        } else {
            state_ = State::kComplete;
        }
        return state_;
    }
    // This may turn the state to kBad, which the return below passes on.
    EndLine();
    line_.clear();
    return state_;
}

void RtspReplyReader::EndLine() {
    if (!inBody_ && line_.compare(0, 5, "RTSP/") == 0) {
        const size_t space = line_.find(' ');
        // "RTSP/1.0 200 OK" gives 200. A missing number or one above 999 gives 0, which fails the
        // 200 to 299 test of SETUP and PLAY.
        status_ = space == std::string::npos ? 0 : static_cast<int>(std::max(VideoReplyNumber(line_, space, 999), 0LL));
    } else if (!inBody_ && strncasecmp(line_.c_str(), "Session:", 8) == 0) {
        size_t at = 8;
        while (at < line_.size() && line_[at] == ' ') ++at;
        session_ = line_.substr(at);
        // A time-out parameter is not part of the session's name.
        const size_t semicolon = session_.find(';');
        if (semicolon != std::string::npos) session_.resize(semicolon);
    } else if (!inBody_ && strncasecmp(line_.c_str(), "Content-Length:", 15) == 0) {
        const long long length = VideoReplyNumber(line_, 15, kMaxBodyBytes + 1LL);
        if (length < 0 || length > kMaxBodyBytes) {
            // Refused before any body byte is stored, which is what bounds body_.
            state_ = State::kBad;
            return;
        }
        length_ = length;
    } else if (line_.compare(0, 8, "m=audio ") == 0) {
        // "m=video 1 RTP/AVP 96" names channel 1. The limit is 255 because a packet header has one
        // byte for the channel; a number beyond it leaves the earlier value.
        const long long channel = VideoReplyNumber(line_, 8, 255);
        if (channel >= 0) audio_ = static_cast<int>(channel);
    } else if (line_.compare(0, 8, "m=video ") == 0) {
        const long long channel = VideoReplyNumber(line_, 8, 255);
        if (channel >= 0) video_ = static_cast<int>(channel);
    }
}

InterleavedReader::State InterleavedReader::Feed(const uint8_t* data, size_t size, size_t* used) {
    size_t at = 0;
    if (state_ == State::kBad) {
        *used = size;
        // A broken stream stays broken and swallows its input, so a caller's loop over the data
        // ends.
        return state_;
    }
    state_ = State::kReading;
    while (at < size) {
        // The last packet's payload goes first, and may take several calls.
        if (skip_ > 0) {
            const size_t n = std::min(static_cast<size_t>(skip_), size - at);
            skip_ -= static_cast<int>(n);
            at += n;
            continue;
        }
        if (have_ == 0 && data[at] != '$') {
            state_ = State::kBad;
            *used = size;
            return state_;
        }
        header_[have_++] = data[at++];
        if (have_ < 12) continue;
        have_ = 0;
        packet_.channel = header_[1];
        packet_.length = header_[2] << 8 | header_[3];
        if (packet_.length < 8) {
            state_ = State::kBad;
            *used = size;
            return state_;
        }
        packet_.id = VideoBigEndian32(header_ + 4);
        packet_.sentMs = VideoBigEndian32(header_ + 8);
        skip_ = packet_.length - 8;
        *used = at;
        // Returns before the payload is skipped, or has even arrived; the next call takes it up
        // through skip_.
        return state_ = State::kPacket;
    }
    *used = at;
    return state_;
}

}  // namespace Trevanta

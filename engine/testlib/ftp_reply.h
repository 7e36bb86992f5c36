#pragma once
// Reading the FTP control connection's replies. A reply is an RFC 959 unit, not a read: a
// multi-line reply ("230-..." up to the line starting "230 ") is one reply, a reply split
// over reads is joined, and several replies in one read are queued in order, so each command
// is answered by its own reply. Everything here is server input: lines, lines per reply and
// queued replies are capped, and a breach makes the reader fail (the caller drops the
// connection). Also the two texts read out of replies (the passive address and the expected
// download length) and the check on text that goes into a command. Not thread-safe; one
// reader per control connection.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace Trevanta {

struct FtpReply {
    int code = 0;      // 100..599
    std::string text;  // the lines without line ends, joined with "\n"
};

class FtpReplyReader {
public:
    static constexpr size_t kMaxLineBytes = 512;
    static constexpr size_t kMaxLines = 64;
    static constexpr size_t kMaxQueued = 16;

    // Takes received bytes; complete replies are queued. False (and from then on Failed())
    // for a line without a 3-digit code where a reply starts, or a breached cap.
    bool Feed(const char* data, size_t length);
    // The oldest complete reply, removed from the queue; false when none is complete.
    bool Next(FtpReply* out);
    // Drops queued replies and any partial line (pending input before a new command).
    void Clear();
    bool Failed() const { return failed_; }

private:
    bool TakeLine(const std::string& line);

    std::string line_;
    FtpReply current_;
    bool inReply_ = false;
    size_t lines_ = 0;
    std::deque<FtpReply> queue_;
    bool failed_ = false;
};

// The passive-mode address of a 227 reply: six numbers 0..255 after "(" (or after the code
// when a server leaves out the parenthesis), the port not 0. Address in network byte order.
bool ReadPassiveAddress(const std::string& text, uint32_t* address, uint16_t* port);

// The expected length announced in a RETR reply as "(N bytes)", or -1 when absent or outside
// 1..2^31-1.
int64_t ReadAnnouncedLength(const std::string& text);

// Whether text may go into a command line: no CR, LF or NUL that would end it early or
// smuggle in a second command.
bool FtpArgumentIsSafe(const std::string& text);

}  // namespace Trevanta

/*
 * Joins received bytes into lines, lines into replies, and replies into a queue that Next empties
 * from the front. An unfinished line or reply is kept between calls to Feed, so it doesn't matter
 * where the reads were cut. Once a feed has failed the reader stays failed, and Clear does not
 * revive it. The functions after the class work on finished texts and keep no state.
 */
#include "testlib/ftp_reply.h"

#include <cstring>

namespace Trevanta {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that starts a reply ("ddd" then a blank, "-" or the end), or 0.
int LineCode(const std::string& line) {
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return 0;
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    return code >= 100 && code <= 599 ? code : 0;
}

// Reads a decimal number of at most `maxDigits` digits at `*pos`, moving past it.
bool ReadNumber(const std::string& text, size_t* pos, size_t maxDigits, int64_t* out) {
    size_t p = *pos;
    int64_t value = 0;
    while (p < text.size() && IsDigit(text[p]) && p - *pos < maxDigits) value = value * 10 + (text[p++] - '0');
    // A digit left over after `maxDigits` makes the number invalid rather than cutting it: "1234"
    // with a limit of 3 fails, and `*pos` stays where it was.
    if (p == *pos || (p < text.size() && IsDigit(text[p]))) return false;
    *pos = p;
    *out = value;
    return true;
}

}  // namespace

bool FtpReplyReader::Feed(const char* data, size_t length) {
    if (failed_) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = data[i];
        if (c == '\n') {
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            std::string line;
            line.swap(line_);
            if (!TakeLine(line)) {
                failed_ = true;
                return false;
            }
            continue;
        }
        // Tested before the byte is added, so an endless line can't grow the buffer; a trailing CR
        // counts towards the 512.
        if (line_.size() >= kMaxLineBytes) {
            failed_ = true;
            return false;
        }
        line_ += c;
    }
    return true;
}

bool FtpReplyReader::TakeLine(const std::string& line) {
    if (!inReply_) {
        int code = LineCode(line);
        if (code == 0) return false;
        current_ = FtpReply{code, line};
        lines_ = 1;
        inReply_ = line.size() > 3 && line[3] == '-';
    } else {
        // The first line counted as 1, so the 65th fails. Inner lines may carry another code:
        // after "230-Hi", "220 x" is plain text and "230 ok" ends the reply.
        if (++lines_ > kMaxLines) return false;
        current_.text += '\n';
        current_.text += line;
        // The last line repeats the code followed by a blank (or nothing).
        inReply_ = !(LineCode(line) == current_.code && (line.size() == 3 || line[3] == ' '));
    }
    if (inReply_) return true;
    if (queue_.size() >= kMaxQueued) return false;
    queue_.push_back(std::move(current_));
    current_ = FtpReply{};
    return true;
}

bool FtpReplyReader::Next(FtpReply* out) {
    if (queue_.empty()) return false;
    *out = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void FtpReplyReader::Clear() {
    queue_.clear();
    line_.clear();
    current_ = FtpReply{};
    inReply_ = false;
    lines_ = 0;
}

bool ReadPassiveAddress(const std::string& text, uint32_t* address, uint16_t* port) {
    size_t open = text.find('(');
    size_t pos = open != std::string::npos ? open + 1 : 0;
    if (open == std::string::npos) {
        // No parenthesis: the first digit after the code.
        pos = text.size() > 3 ? 4 : text.size();
        while (pos < text.size() && !IsDigit(text[pos])) ++pos;
    }
    int64_t values[6];
    for (int i = 0; i < 6; ++i) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (!ReadNumber(text, &pos, 3, &values[i]) || values[i] > 255) return false;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (i < 5) {
            if (pos >= text.size() || text[pos] != ',') return false;
            ++pos;
        }
    }
    // The high byte of the port comes first: 19,137 gives 19 * 256 + 137 = 5001.
    uint16_t p = static_cast<uint16_t>(values[4] * 256 + values[5]);
    if (p == 0) return false;
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(values[i]);
    // Copying the bytes in their written order gives network byte order on any host.
    memcpy(address, bytes, 4);
    *port = p;
    return true;
}

int64_t ReadAnnouncedLength(const std::string& text) {
    size_t open = text.find('(');
    // Other parentheses are passed over: "(binary) (2048 bytes)" gives 2048. The first one holding
    // a byte count decides, even when it is out of range.
    while (open != std::string::npos) {
        size_t pos = open + 1;
        int64_t value = 0;
        if (ReadNumber(text, &pos, 10, &value) && text.compare(pos, 6, " bytes") == 0)
            return value >= 1 && value <= INT32_MAX ? value : -1;
        open = text.find('(', open + 1);
    }
    return -1;
}

bool FtpArgumentIsSafe(const std::string& text) {
    // The explicit length keeps the NUL in the set; built from the literal alone, the string would
    // end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace Trevanta

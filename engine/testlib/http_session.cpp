/*
 * Reads one HTTP reply from bytes pushed in as they arrive, and hands its body to a callback.
 * HttpProcessData gathers header lines until the blank one, then treats the body as chunked, as
 * counted by Content-Length, or as running until the peer closes. Decoded bytes pass through Body,
 * which calls back at once or collects them for a single delivery by Complete. The parsing state
 * lives in the HttpSession, so a reply may be split at any byte. The caller must report a closed
 * connection to HttpPeerClosed, since some replies end only that way, and then reads the outcome
 * from HttpResultStatus.
 */
#include "testlib/http_session.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

#include "testlib/audit_log.h"
#include "testlib/run_clock.h"

namespace Trevanta {

namespace {

std::atomic<bool> sessionLog{true};

bool Is2xx(int status) { return status >= 200 && status < 300; }

// Also sets `complete`, which stops the parsing loops and makes a later Complete return at once,
// so a collected body is not delivered after a failure. Pieces already streamed cannot be taken
// back.
void Fail(HttpSession* s) {
    s->info.failed = true;
    s->info.complete = true;
    s->body.clear();
}

void Complete(HttpSession* s) {
    if (s->info.complete) return;
    s->info.complete = true;
    // A whole body is delivered only for a 2xx status and when not empty; a 404 or an empty 200
    // completes without a callback.
    if (s->wholeBody && !s->delivered && Is2xx(s->info.status) && s->callback && !s->body.empty()) {
        s->delivered = true;
        s->callback(s->body.data(), static_cast<int>(s->body.size()), s->context, s);
    }
}

// Body bytes after decoding: kept for whole-body delivery or handed on at once.
void Body(HttpSession* s, const char* bytes, int64_t n) {
    if (n <= 0) return;
    s->info.bodySeen += n;
    if (s->wholeBody) {
        // Catches chunked and read-until-close bodies, whose size is not known when the head ends.
        if (static_cast<int64_t>(s->body.size()) + n > kMaxWholeBody) {
            Fail(s);
            return;
        }
        s->body.append(bytes, static_cast<size_t>(n));
    } else if (s->callback) {
        // Streamed pieces come with any status, so the callback must look at the status itself.
        // The bytes lie in the buffer given to HttpProcessData.
        s->callback(bytes, static_cast<int>(n), s->context, s);
    }
}

std::string Trim(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
    return text.substr(b, e - b);
}

// A decimal number of at most 18 digits; -1 when the text is not one.
int64_t ParseLength(const std::string& text) {
    // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the loop cannot overflow.
    if (text.empty() || text.size() > 18) return -1;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

void HeadEnded(HttpSession* s) {
    int status = s->info.status;
    if (status >= 100 && status < 200) {
        // An interim reply: the real one follows.
        s->sawStatus = false;
        // headersDone stays false, so the next line is read as a new status line. headerBytes is
        // not reset: interim heads count towards the same kMaxHeaderBytes.
        s->info.status = 0;
        s->info.contentLength = -1;
        s->chunked = false;
        s->location.clear();
        return;
    }
    s->info.headersDone = true;
    // These statuses have no body, even when a Content-Length is present; waiting for one would
    // leave the session open.
    if (status == 204 || status == 304) {
        Complete(s);
        return;
    }
    if (s->chunked) {
        // Chunked framing overrides an announced length.
        s->info.contentLength = -1;
        return;
    }
    // No body byte will come to trigger completion, so it happens here. A length of -1 means none
    // was given, and the reply then runs until the close.
    if (s->info.contentLength == 0) {
        Complete(s);
    } else if (s->info.contentLength > 0 && s->wholeBody) {
        // Refused on the announced size, before memory is reserved for it.
        if (s->info.contentLength > kMaxWholeBody) {
            Fail(s);
            return;
        }
        s->body.reserve(static_cast<size_t>(s->info.contentLength));
    }
}

void HeaderLine(HttpSession* s, const std::string& line) {
    if (line.empty()) {
        if (!s->sawStatus) {
            Fail(s);
            return;
        }
        HeadEnded(s);
        return;
    }
    if (!s->sawStatus) {
        if (strncmp(line.c_str(), "HTTP/", 5) != 0) {
            Fail(s);  // no status line
            return;
        }
        size_t space = line.find(' ');
        int status = 0;
        // The size test covers the read at space + 3. In "HTTP/1.1 200 OK" the space is at 8 and
        // the digits at 9 to 11.
        if (space != std::string::npos && line.size() >= space + 4 && isdigit(static_cast<unsigned char>(line[space + 1])) &&
            isdigit(static_cast<unsigned char>(line[space + 2])) && isdigit(static_cast<unsigned char>(line[space + 3]))) {
            status = (line[space + 1] - '0') * 100 + (line[space + 2] - '0') * 10 + (line[space + 3] - '0');
        }
        // Also catches the 0 left when no three digits were found.
        if (status < 100) {
            Fail(s);
            return;
        }
        s->sawStatus = true;
        s->info.status = status;
        if (sessionLog.load()) AuditLog("Result Code = %d\n", status);
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        int64_t length = ParseLength(value);
        // A repeated Content-Length is accepted when it agrees with the first; two different
        // values fail the session.
        if (length < 0 || (s->info.contentLength >= 0 && s->info.contentLength != length)) {
            Fail(s);
            return;
        }
        s->info.contentLength = length;
    } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
        std::string lower = value;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
        // Searched within the value, so a list such as "gzip, chunked" counts too.
        if (lower.find("chunked") != std::string::npos) s->chunked = true;
    } else if (strcasecmp(name.c_str(), "Location") == 0 && s->info.status >= 300 && s->info.status < 400) {
        s->location = value;
    }
}

// Feeds one chunked-body byte run; returns the bytes used.
int64_t ChunkedBytes(HttpSession* s, const char* p, int64_t n) {
    // Example: "4", "abcd", "0" and an empty line, each ended by CR LF. Size reads 4, Data passes
    // "abcd", DataEnd takes the line end behind it, Size reads 0, and Trailer completes at the
    // empty line. The state, the bytes left and the partial line stay in the session between
    // calls.
    int64_t used = 0;
    while (used < n && !s->info.complete) {
        switch (s->chunkState) {
            case HttpSession::Chunk::Data: {
                int64_t take = std::min(n - used, s->chunkLeft);
                Body(s, p + used, take);
                used += take;
                s->chunkLeft -= take;
                if (s->chunkLeft == 0) s->chunkState = HttpSession::Chunk::DataEnd;
                break;
            }
            case HttpSession::Chunk::Size:
            case HttpSession::Chunk::DataEnd:
            case HttpSession::Chunk::Trailer: {
                char c = p[used++];
                // CR is skipped, so a bare LF ends a line as well.
                if (c == '\r') break;
                if (c != '\n') {
                    // Size and trailer lines reuse the header line buffer, but one over 64
                    // characters fails the session instead of being cut.
                    if (s->line.size() < 64) {
                        s->line.push_back(c);
                    } else {
                        Fail(s);
                    }
                    break;
                }
                std::string line;
                line.swap(s->line);
                if (s->chunkState == HttpSession::Chunk::DataEnd) {
                    // Anything between the chunk's data and its line end means that size and data
                    // disagree.
                    if (!line.empty()) {
                        Fail(s);
                        break;
                    }
                    s->chunkState = HttpSession::Chunk::Size;
                } else if (s->chunkState == HttpSession::Chunk::Trailer) {
                    if (line.empty()) Complete(s);
                } else {
                    // Drops a chunk extension behind ";"; without one, find gives npos and the
                    // whole line is kept.
                    std::string digits = Trim(line.substr(0, line.find(';')));
                    int64_t size = 0;
                    // Fifteen hex digits are 60 bits, which fit int64_t without overflow.
                    bool ok = !digits.empty() && digits.size() <= 15;
                    for (size_t k = 0; ok && k < digits.size(); ++k) {
                        char d = digits[k];
                        ok = isxdigit(static_cast<unsigned char>(d)) != 0;
                        // "1a" gives 1 * 16 + 10 = 26. A bad digit still passes through here once,
                        // but `ok` ends the loop and the size is discarded.
                        size = size * 16 + (isdigit(static_cast<unsigned char>(d)) ? d - '0' : (tolower(d) - 'a' + 10));
                    }
                    if (!ok) {
                        Fail(s);
                        break;
                    }
                    s->chunkLeft = size;
                    s->chunkState = size == 0 ? HttpSession::Chunk::Trailer : HttpSession::Chunk::Data;
                }
                break;
            }
        }
    }
    return used;
}

}  // namespace

HttpSession* NewHTTPSession(HttpReplyCallback callback, void* context, bool wholeBody) {
    // Gives null instead of throwing when memory runs out; the caller releases the session with
    // DeleteHTTPSession.
    auto* s = new (std::nothrow) HttpSession;
    if (!s) return nullptr;
    s->callback = callback;
    s->context = context;
    s->wholeBody = wholeBody;
    s->info.startMs = GetMsTicks();
    s->info.fetchStartMs = s->info.startMs;
    return s;
}

void RestartHTTPSession(HttpSession* s) {
    if (!s) return;
    // Starting from a fresh object clears all parsing state; only the fields copied below survive.
    // fetchStartMs is kept while startMs is renewed, so the former still marks the start of the
    // whole fetch across restarts. redirectCount is carried over, not raised.
    HttpSession fresh;
    fresh.callback = s->callback;
    fresh.context = s->context;
    fresh.extra = s->extra;
    fresh.wholeBody = s->wholeBody;
    fresh.info.timeoutMs = s->info.timeoutMs;
    fresh.info.redirectCount = s->info.redirectCount;
    fresh.info.fetchStartMs = s->info.fetchStartMs;
    fresh.info.startMs = GetMsTicks();
    *s = std::move(fresh);
}

void DeleteHTTPSession(HttpSession* s) { delete s; }

bool HttpProcessData(HttpSession* s, const char* bytes, int length) {
    if (!s) return true;
    if (length > 0 && bytes) {
        uint32_t now = GetMsTicks();
        // Must be tested before the count is raised below. The first byte of an interim reply sets
        // this time too.
        if (s->info.bytesReceived == 0) s->info.firstDataMs = now;
        s->info.lastDataMs = now;
        s->info.bytesReceived += length;
    }
    int64_t i = 0;
    while (bytes && i < length && !s->info.complete) {
        if (!s->info.headersDone) {
            char c = bytes[i++];
            // Bounds the head as a whole, which the line limit below does not: text past
            // kMaxHeaderLine is dropped without failing.
            if (++s->headerBytes > kMaxHeaderBytes) {
                Fail(s);
                break;
            }
            if (c == '\r') continue;
            if (c != '\n') {
                if (s->line.size() < kMaxHeaderLine) {
                    s->line.push_back(c);
                } else {
                    s->lineCut = true;
                }
                continue;
            }
            std::string line;
            // Empties the buffer before the line is handled, so the next line or the chunk reader
            // starts clean.
            line.swap(s->line);
            s->lineCut = false;
            HeaderLine(s, line);
            continue;
        }
        int64_t left = length - i;
        if (s->chunked) {
            i += ChunkedBytes(s, bytes + i, left);
        } else if (s->info.contentLength >= 0) {
            // With 10 bytes announced, 8 seen and 5 at hand, 2 are taken and 3 are ignored.
            int64_t take = std::min(left, s->info.contentLength - s->info.bodySeen);
            Body(s, bytes + i, take);
            i = length;  // bytes past the announced length are not part of this reply
            if (!s->info.complete && s->info.bodySeen >= s->info.contentLength) Complete(s);
        } else {
            // With neither length nor chunks, nothing in the data marks the end; HttpPeerClosed
            // completes the reply.
            Body(s, bytes + i, left);
            i = length;
        }
    }
    return s->info.complete;
}

void HttpPeerClosed(HttpSession* s) {
    if (!s || s->info.complete) return;
    // The close is a proper end only for a body without length or chunks; otherwise the reply was
    // cut short and fails.
    if (s->info.headersDone && !s->chunked && s->info.contentLength < 0) {
        Complete(s);
    } else {
        Fail(s);
    }
}

int HttpResultStatus(const HttpSession* s) {
    // 0 stands for both unfinished and failed; error statuses such as 404 are returned as they
    // are.
    if (!s || s->info.failed || !s->info.complete) return 0;
    return s->info.status;
}

void EnableHTTPSessionLog(bool on) { sessionLog.store(on); }
bool IsHTTPSessionLogEnabled() { return sessionLog.load(); }

}  // namespace Trevanta

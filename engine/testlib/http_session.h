#pragma once
// One HTTP exchange of the library's client: the reply parser and what it learned. A session
// belongs to the request that made it and is used on that request's thread only.
//
// Replies are bounded: a whole body is at most 1 MiB (a larger Content-Length is refused
// before anything is allocated), a header line keeps its first 512 bytes, the head at most
// 64 KiB. Header names are compared without case; chunked bodies are decoded; a reply without
// a length ends when the peer closes.

#include <cstdint>
#include <string>

namespace Trevanta {

struct HttpSession;
// Gets body bytes: the whole body at once (2xx with a body only) or each piece as it comes.
using HttpReplyCallback = int (*)(const char* bytes, int length, void* context, HttpSession* session);

constexpr int64_t kMaxWholeBody = 1024 * 1024;
constexpr size_t kMaxHeaderLine = 512;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kDefaultHttpTimeoutMs = 60000;

// What a caller may keep of a session (copyOut).
struct HttpSessionInfo {
    int status = 0;
    int redirectCount = 0;
    int64_t contentLength = -1;  // -1: none given
    int64_t bodySeen = 0;
    int64_t bytesReceived = 0;
    uint32_t startMs = 0;        // GetMsTicks() at the start (of this hop's connection)
    uint32_t fetchStartMs = 0;   // GetMsTicks() as the first hop's connection began
    uint32_t connectMs = 0;      // ms from start to connected
    uint32_t firstDataMs = 0;    // ticks of the first and last reply bytes
    uint32_t lastDataMs = 0;
    int timeoutMs = kDefaultHttpTimeoutMs;
    bool headersDone = false;
    bool complete = false;
    bool failed = false;         // refused or cut: no status is reported
};

struct HttpSession {
    HttpReplyCallback callback = nullptr;
    void* context = nullptr;
    void* extra = nullptr;       // kept for the callback
    bool wholeBody = false;
    std::string location;        // of a 3xx reply
    HttpSessionInfo info;

    // Parser state.
    std::string line;
    bool lineCut = false;
    size_t headerBytes = 0;
    bool sawStatus = false;
    bool chunked = false;
    enum class Chunk { Size, Data, DataEnd, Trailer } chunkState = Chunk::Size;
    int64_t chunkLeft = 0;
    std::string body;            // whole-body delivery
    bool delivered = false;
};

HttpSession* NewHTTPSession(HttpReplyCallback callback, void* context, bool wholeBody);
// Empties the session for the next request (callback, context and flags kept).
void RestartHTTPSession(HttpSession* session);
void DeleteHTTPSession(HttpSession* session);

// Feeds received bytes to the parser; returns true once the exchange is complete (or failed).
bool HttpProcessData(HttpSession* session, const char* bytes, int length);
// The peer closed: a reply without a length is complete now; one cut short has failed.
void HttpPeerClosed(HttpSession* session);
// The status a request reports: 0 when the exchange failed or never completed.
int HttpResultStatus(const HttpSession* session);

// Whether HTTP session lines ("Result Code = ...") go to the audit log (on by default).
void EnableHTTPSessionLog(bool on);
bool IsHTTPSessionLogEnabled();

}  // namespace Trevanta

#pragma once
// One HTTP(S) transfer for the application's background work (update check, update download,
// operator page refresh), run synchronously over libcurl on the caller's thread.
//
// - HTTP/1.1, http and https only, for the first address and for every redirect (a file:// or
//   other address is refused before anything is sent).
// - Credentials: when a user name is given, it is offered only after the server challenges
//   (CURLAUTH_ANY lets libcurl pick the scheme the 401 names) and never to another host.
// - Redirects are followed (at most 10) or not; the body is that of the final response only.
// - Fetch: the whole transfer must end within the request's deadline, else it is aborted and
//   IsDone() stays false. The body is capped; a longer one fails the fetch.
// - Download: the body streams into a file; no total deadline, but a transfer that moves no
//   byte for the idle limit is aborted.
// - Cancel() from any thread aborts a running transfer within about a second.
//
// One client serves one transfer: build, Fetch or Download once, read the results. The owner's
// thread runs it; only Cancel() may be called from another thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace SkyletApp {

struct WebRequest {
    std::string url;
    std::string userAgent;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as "name: value"
    bool followRedirect = true;
    int timeoutMs = 60000;                // Fetch: the whole transfer
    int idleLimitSeconds = 30;            // Download: abort after this long without data
    uint64_t maxBodyBytes = 4u << 20;     // Fetch: longer bodies fail the transfer
    uint64_t maxDownloadBytes = uint64_t{1} << 30;
    std::string user;                     // empty: no credentials
    std::string password;
    std::string caFile;                   // extra CA bundle; for tests only
};

enum class WebOutcome {
    Completed,     // a response arrived in full (any status)
    TimedOut,      // the deadline or the idle limit passed
    Cancelled,     // Cancel() was called
    TooLarge,      // the body passed its cap
    BadUrl,        // not an http or https address
    WriteFailed,   // the download file could not be written
    Failed,        // network or protocol failure
};

class WebClient {
public:
    explicit WebClient(WebRequest request);
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;

    // Fetches the response into memory. Returns the outcome (also kept in Outcome()).
    WebOutcome Fetch();
    // Streams the body into `path` (created 0600, replaced). On any outcome but Completed
    // with a 2xx status the file is removed.
    WebOutcome Download(const std::string& path);
    // Safe from any thread, before, during or after the transfer.
    void Cancel();

    // True once a transfer completed (a response arrived in full) or failed for a reason other
    // than the deadline; false after a time-out, as before the transfer.
    bool IsDone() const { return done_; }
    WebOutcome Outcome() const { return outcome_; }
    // Status of the final response; 0 when none arrived.
    long StatusCode() const { return status_; }
    const std::string& Body() const { return body_; }
    // The body as text: itself when it is valid UTF-8, else each byte above 0x7f replaced by
    // '?' (ASCII); empty when the body is.
    std::string BodyText() const;
    // The libcurl error text of a failed transfer (empty when it completed).
    const std::string& Error() const { return error_; }
    uint64_t BytesReceived() const { return received_; }

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, int64_t, int64_t, int64_t, int64_t);
    WebOutcome Run(int fd);

    const WebRequest request_;
    std::atomic<bool> cancelled_{false};
    bool done_ = false;
    WebOutcome outcome_ = WebOutcome::Failed;
    long status_ = 0;
    std::string body_;
    std::string error_;
    uint64_t received_ = 0;
    int fd_ = -1;               // Download's file, -1 for Fetch
    bool tooLarge_ = false;
    bool writeFailed_ = false;
    bool idleExpired_ = false;
    uint64_t lastReceived_ = 0;                               // Download's idle watch
    std::chrono::steady_clock::time_point lastActivity_{};
};

// True for text that is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(const std::string& text);

}  // namespace SkyletApp

/*
 * Serves speed tests over HTTP on connections whose request head has already been read. The head
 * is parsed into a request kind; short requests are answered on the calling thread, while
 * downloads and uploads each get a thread in one shared list. An upload is registered under the id
 * its client sent, counts bytes per millisecond, and then waits for a second connection asking for
 * that id's results. That connection is handed over through the upload's state, under its mutex,
 * and the upload's own thread answers it.
 */
#include "testlib/tcp_speed_http.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/random_payload.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_threads.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

constexpr int kHttpSpeedChunk = 64000;
constexpr int kHttpSpeedReadBytes = 65535;
constexpr int kHttpSpeedPollMs = 100;
constexpr int kHttpSpeedStallMs = 30000;
constexpr int kHttpResultsWaitMs = 30000;
// Used only when an upload has no "to=" value; an empty or malformed one is refused instead.
constexpr int kHttpUnannouncedLengthMs = 8000;

// The connections handed over: one list for every HTTP speed thread.
SatServerThreadList& HttpSpeedThreads() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static SatServerThreadList list;
    return list;
}

std::atomic<uint32_t> httpSpeedResultSets{0};

// Held from an upload's id check until its record carries the id: two uploads under one id that
// arrive together cannot both pass the check before either thread has taken the id.
std::mutex& HttpUploadIdMutex() {
    static std::mutex mutex;
    return mutex;
}

// An upload's counts and its results request. The request is answered on the upload's own
// thread, so it needs no thread slot of its own: with every slot held by uploads waiting for
// their results, those results can still be fetched.
struct HttpUploadState {
    // The mutex covers only the hand-over of the results connection. The fields below `ended` are
    // filled in before the thread starts and not changed after, so the thread reads them without
    // it.
    std::mutex mutex;
    std::condition_variable changed;
    bool claimed = false;             // guarded by mutex: a results request took them (one may)
    SOCK* results = nullptr;          // guarded by mutex: that request's connection, to answer
    bool ended = false;               // guarded by mutex: the thread takes no request any more
    int lengthMs = 0;
    int64_t contentLength = -1;
    uint64_t id = 0;
    std::string bodyStart;
};

// Carries the request's figures to the sending thread, which shares ownership of it through the
// record's `extra`.
struct HttpDownloadState {
    uint64_t amount = 0;
    uint64_t id = 0;
    bool hasId = false;
};

bool SendAllHttp(SOCK* sock, const std::string& text) {
    return SendWithTimeout(sock, 10, 0, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

std::string HttpTextReply(const char* status, const std::string& body) {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Answers on the calling thread and closes the connection.
void AnswerAndClose(SOCK* sock, const char* status, const std::string& body) {
    // The send's outcome is not needed: the connection is closed either way.
    SendAllHttp(sock, HttpTextReply(status, body));
    CloseSocket(sock);
}

// Waits on `state` until `ready` holds, the library clock passes `limitMs` or the thread is asked
// to stop; true when it holds.
template <class Ready>
bool WaitHttpUpload(HttpUploadState* state, SatServerThread* record, int64_t limitMs, Ready ready) {
    // The wait is cut into slices of at most 50 ms because neither the stop flag nor the library
    // clock signals `changed`. The condition is tested once more at the end, under the lock, so a
    // request that arrives just as the time runs out still counts.
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!ready() && !record->stop.load() && clock.NowSteadyMs() - start < limitMs)
        state->changed.wait_for(lock, std::chrono::milliseconds(50));
    return ready();
}

void HttpSpeedSend(SatServerThread* record) {
    SatServerThreadInit(record);
    const auto state = std::static_pointer_cast<HttpDownloadState>(record->extra);
    if (state->hasId) SetSatServerThreadResultsId(record, state->id);
    SOCK* sock = record->socket;
    // A sixteenth is added to the configured amount: 16000000 bytes become 17000000. The announced
    // length and the loop's end both use this total, so they must change together.
    const uint64_t total = state->amount + state->amount / 16;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                             std::to_string(total) + "\r\nConnection: close\r\n\r\n";
    const uint8_t* payload = GetRandomData(kHttpSpeedChunk);
    uint64_t sent = 0;
    SpeedStopRing ring;
    QV::Clock& clock = QV::CurrentClock();
    int64_t lastProgress = clock.NowSteadyMs();
    bool ok = SendAllHttp(sock, head);
    while (ok && !record->stop.load() && sent < total) {
        // Reading is polled along with writing so that the client can stop the download while data
        // is still flowing. The 100 ms limit lets the loop look at the stop flag and the stall
        // time even when the socket is idle.
        pollfd p{sock->fd, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, kHttpSpeedPollMs) < 0 && errno != EINTR) break;
        if (p.revents & (POLLERR | POLLNVAL)) break;
        // A hang-up is also settled by the read: 0 bytes means that the client has closed.
        if (p.revents & (POLLIN | POLLHUP)) {
            char control[100];
            // Does not block, as a wait here would hold up the sending.
            const ssize_t n = recv(sock->fd, control, sizeof control, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0 && ring.Push(control, static_cast<size_t>(n))) break;
        }
        if (p.revents & POLLOUT) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kHttpSpeedChunk, total - sent));
            // Each send starts at the front of the payload, even after a partial one; only the
            // number of bytes matters. Without MSG_NOSIGNAL, a connection closed by the client
            // would raise SIGPIPE instead of returning EPIPE.
            const ssize_t n = send(sock->fd, payload, want, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EPIPE) AuditLog("SIGPIPE received\n");
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            if (n > 0) {
                sent += static_cast<uint64_t>(n);
                lastProgress = clock.NowSteadyMs();
            }
        }
        // Only bytes sent move the mark, so a client that stays connected but stops reading is
        // dropped after 30 s.
        if (clock.NowSteadyMs() - lastProgress > kHttpSpeedStallMs) break;
    }
    SatServerThreadExit(record);
}

void HttpSpeedReceive(SatServerThread* record) {
    SatServerThreadInit(record);
    const auto state = std::static_pointer_cast<HttpUploadState>(record->extra);
    SOCK* sock = record->socket;
    SetRecvBufferSize(sock, kHttpSpeedReadBytes);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    // The counts also cover the grace after the length: data still in flight is counted.
    std::vector<uint32_t> perMs(static_cast<size_t>(state->lengthMs + kUploadGraceMs), 0);
    std::vector<char> buffer(kHttpSpeedReadBytes);
    SpeedStopRing ring;
    int64_t received = 0;
    // Adds a piece to the millisecond it arrived in: 1500 bytes read 12 ms after the start go to
    // entry 12. Bytes later than the table still count towards the content length. True when the
    // stop sequence ends the upload.
    auto count = [&](const char* data, size_t n) {
        const int64_t ms = clock.NowSteadyMs() - start;
        if (ms >= 0 && ms < static_cast<int64_t>(perMs.size())) perMs[static_cast<size_t>(ms)] += static_cast<uint32_t>(n);
        received += static_cast<int64_t>(n);
        return ring.Push(data, n);
    };
    // Body bytes that came in with the head are counted first; left out, `received` would stay
    // below the content length and the loop would wait for data already read.
    bool stopped = !state->bodyStart.empty() && count(state->bodyStart.data(), state->bodyStart.size());
    while (!stopped && !record->stop.load()) {
        // A length of -1 is unknown; the upload then ends by time, a stop or the connection.
        if (state->contentLength >= 0 && received >= state->contentLength) break;
        if (clock.NowSteadyMs() - start > state->lengthMs + kUploadGraceMs) break;
        // The wait is given in microseconds. A result of 0 goes round again, so the limits above
        // are checked even while nothing arrives.
        const int n = recvWithTimeOut(sock->fd, 0, kHttpSpeedPollMs * 1000, buffer.data(), kHttpSpeedReadBytes);
        if (n < 0) break;
        if (n > 0) stopped = count(buffer.data(), static_cast<size_t>(n));
    }
    // The upload is answered before the wait for its results request, so a client that asks for
    // the results only after this reply is not kept waiting.
    SendAllHttp(sock, HttpTextReply("200 OK", ""));
    SatServThreadCloseSocket(record);
    // Stays findable under its id until its results request comes (or came while receiving).
    WaitHttpUpload(state.get(), record, kHttpResultsWaitMs, [&] { return state->results != nullptr; });
    SOCK* results = nullptr;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Taking the connection and setting `ended` under one lock leaves no gap: a results
        // request either hands its connection over before this and is answered below, or sees
        // `ended` and answers for itself.
        results = state->results;
        state->results = nullptr;
        state->ended = true;
    }
    if (results) {
        int entries = 0;
        // The first line gives the number of entries that follow, so it counts only milliseconds
        // with data: 1500 bytes at 3 ms and 3000 at 7 ms give "len=2", "3,1500" and "7,3000".
        for (uint32_t bytes : perMs) entries += bytes != 0;
        std::string body = "len=" + std::to_string(entries) + "\r\n";
        for (size_t ms = 0; ms < perMs.size(); ++ms) {
            if (perMs[ms] != 0) body += std::to_string(ms) + "," + std::to_string(perMs[ms]) + "\r\n";
        }
        AnswerAndClose(results, "200 OK", body);
    }
    SatServerThreadExit(record);
}

// The value of `key` in a query ("a=1&b=2"), or false.
bool HttpQueryValue(const std::string& query, const char* key, std::string* value) {
    // The first match wins, and the value is returned as sent, without decoding percent escapes.
    const size_t keyLength = strlen(key);
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        // The length test keeps the '=' lookup inside this pair, and the '=' itself keeps "to"
        // from matching "top=5".
        if (end - at > keyLength && query.compare(at, keyLength, key) == 0 && query[at + keyLength] == '=') {
            *value = query.substr(at + keyLength + 1, end - at - keyLength - 1);
            return true;
        }
        // After the last pair this is one past the query's size, which ends the loop.
        at = end + 1;
    }
    return false;
}

bool HttpHexId(const std::string& text, uint64_t* id) {
    // Sixteen hex digits fill 64 bits exactly, so the shift below loses none. "1f" gives 31; on a
    // refusal `id` is left as it was.
    if (text.empty() || text.size() > 16) return false;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    *id = value;
    return true;
}

// "to=": 1..120000 ms, 0 the default length, beyond refused (-15).
int HttpTestLength(const std::string& text) {
    if (text.empty()) return kBadParameter;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return kBadParameter;
        value = value * 10 + (c - '0');
        // Checked at each digit, so a long run of digits is refused long before the value could
        // overflow.
        if (value > kMaxUploadTestLengthMs) return kBadParameter;
    }
    return value == 0 ? kDefaultUploadTestLengthMs : static_cast<int>(value);
}

// The piece may stand anywhere in the path. Its leading slash matters: "/plugin" does not match
// inside "/llplugin".
bool HttpPathHas(const std::string& path, const char* piece) { return path.find(piece) != std::string::npos; }

}  // namespace

// There is no error result: a line that fits no known request leaves the kind as constructed, and
// the caller acts on that.
HttpSpeedRequest ParseHttpSpeedRequest(const std::string& head) {
    HttpSpeedRequest r;
    const size_t lineEnd = head.find_first_of("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t space = line.find(' ');
    if (space == std::string::npos) return r;
    const std::string method = line.substr(0, space);
    // A line without a protocol version is accepted. From "GET /a?x=1 HTTP/1.1" the target is
    // "/a?x=1", the path "/a" and the query "x=1".
    const size_t targetEnd = line.find(' ', space + 1);
    const std::string target = line.substr(space + 1, targetEnd == std::string::npos ? std::string::npos
                                                                                      : targetEnd - space - 1);
    const size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? "" : target.substr(question + 1);
    const bool get = method == "GET";
    std::string value;
    if (get && (HttpPathHas(path, "/plugin/speed/createupload") || HttpPathHas(path, "/plugin/speed/createdownload"))) {
        r.kind = HttpSpeedKind::kCreateId;
    } else if (get && HttpPathHas(path, "/plugin/speed/getupload")) {
        r.kind = HttpSpeedKind::kUploadResults;
        // An id that is present but not valid hex counts as no id.
        r.hasId = HttpQueryValue(query, "uploadid", &value) && HttpHexId(value, &r.id);
    } else if (get && HttpPathHas(path, "/plugin/speed/getdownload")) {
        r.kind = HttpSpeedKind::kDownloadResults;
        r.hasId = HttpQueryValue(query, "downloadid", &value) && HttpHexId(value, &r.id);
    } else if (method == "POST" && HttpPathHas(path, "/llplugin/speed/uploadtest")) {
        r.kind = HttpSpeedKind::kUpload;
        r.hasId = HttpQueryValue(query, "uploadid", &value) && HttpHexId(value, &r.id);
        // A refused length is a negative code stored as the length; the server turns the upload
        // down on seeing it below 0.
        r.lengthMs = HttpQueryValue(query, "to", &value) ? HttpTestLength(value) : kHttpUnannouncedLengthMs;
    } else if (get && path.size() >= 8 && path.compare(path.size() - 8, 8, "data.bin") == 0) {
        r.kind = HttpSpeedKind::kDownload;
        r.hasId = HttpQueryValue(query, "downloadid", &value) && HttpHexId(value, &r.id);
    }
    // Content-Length, for the upload's body; a second one makes the length unknowable.
    bool sawLength = false;
    size_t at = lineEnd;
    while (at != std::string::npos && at < head.size()) {
        while (at < head.size() && (head[at] == '\r' || head[at] == '\n')) ++at;
        const size_t end = head.find_first_of("\r\n", at);
        const std::string header = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (strncasecmp(header.c_str(), "Content-Length:", 15) == 0) {
            int64_t length = 0;
            bool digits = false;
            for (size_t i = 15; i < header.size(); ++i) {
                if (header[i] == ' ' || header[i] == '\t') continue;
                // The bound is tested before the multiplication, so the length cannot overflow.
                if (header[i] < '0' || header[i] > '9' || length > (INT64_MAX - 9) / 10) {
                    // Drops the digits read so far: "12x" gives -1, not 12.
                    digits = false;
                    break;
                }
                length = length * 10 + (header[i] - '0');
                digits = true;
            }
            r.contentLength = digits ? length : -1;
            // A repeated header is a conflict even when both values are equal.
            if (sawLength) r.conflictingLength = true;
            sawLength = true;
        }
        at = end;
    }
    return r;
}

// The caller gives up a non-null connection whatever the return value: it is closed here, passed
// on to start a thread, or handed to the upload whose results it asks for.
int ServeHttpSpeedRequest(SOCK* connection, const std::string& head, const std::string& bodyStart) {
    if (!connection) return kBadParameter;
    const HttpSpeedRequest r = ParseHttpSpeedRequest(head);
    SatServerThreadList* list = &HttpSpeedThreads();
    switch (r.kind) {
        case HttpSpeedKind::kNone:
            CloseSocket(connection);
            return kBadParameter;
        case HttpSpeedKind::kCreateId: {
            char text[32];
            // The counter keeps requests within one millisecond apart, and the shifted clock moves
            // the ids on by 128 each millisecond. At tick 1000 with the counter at 3 the id is
            // 128003, sent as 0001f403.
            const uint32_t id = httpSpeedResultSets.fetch_add(1) + (GetMsTicks() << 7);
            snprintf(text, sizeof text, "resultset=%08x", id);
            AnswerAndClose(connection, "200 OK", text);
            return 0;
        }
        case HttpSpeedKind::kDownloadResults:
            // This server measures no TCP quality figures of its own.
            AnswerAndClose(connection, "200 OK", "hbss=&eof=yes");
            return 0;
        case HttpSpeedKind::kDownload: {
            auto state = std::make_shared<HttpDownloadState>();
            state->amount = GetTcpSpeedServerDownloadBytes();
            state->id = r.id;
            state->hasId = r.hasId;
            return StartSatServThread(connection, 0, 0, 0, list, HttpSpeedSend, "trv-speed-hsend", 0, state)
                       ? 0
                       : kThreadFailed;
        }
        case HttpSpeedKind::kUpload: {
            std::lock_guard<std::mutex> idLock(HttpUploadIdMutex());
            if (r.conflictingLength || !r.hasId || r.lengthMs < 0 || FindServerThreadFromResultsId(list, r.id)) {
                AnswerAndClose(connection, "400 Bad Request", "");
                return kBadParameter;
            }
            // Filled in completely before the thread starts, since the thread reads these fields
            // without a lock.
            auto state = std::make_shared<HttpUploadState>();
            state->id = r.id;
            state->lengthMs = r.lengthMs;
            state->contentLength = r.contentLength;
            state->bodyStart = bodyStart;
            // The thread's own limit: 4 x the length, as for a socket upload.
            const SatServerThreadRef record =
                StartSatServThread(connection, 0, 0, 0, list, HttpSpeedReceive, "trv-speed-hrecv",
                                   static_cast<uint32_t>(4 * r.lengthMs + kUploadGraceMs + kHttpResultsWaitMs), state);
            if (!record) return kThreadFailed;
            // The id is taken before the next upload's check can run, not when the thread gets going.
            SetSatServerThreadResultsId(record.get(), r.id);
            return 0;
        }
        case HttpSpeedKind::kUploadResults: {
            // The reference keeps the upload's record alive here even if its thread ends
            // meanwhile.
            SatServerThreadRef upload = r.hasId ? FindServerThreadFromResultsId(list, r.id) : nullptr;
            auto uploadState = upload ? std::static_pointer_cast<HttpUploadState>(upload->extra) : nullptr;
            // The results go out once, on the upload's thread: the upload stays findable until
            // its thread next wakes, so a second request is refused here rather than by the list.
            bool taken = false;
            if (uploadState) {
                std::lock_guard<std::mutex> lock(uploadState->mutex);
                // `ended` is tested as well as `claimed`: a finishing thread takes no more
                // connections, and one left with it would not be answered.
                taken = !uploadState->claimed && !uploadState->ended;
                if (taken) {
                    uploadState->claimed = true;
                    uploadState->results = connection;
                }
            }
            if (!taken) {
                AnswerAndClose(connection, "404 Not Found", "");
                return kBadParameter;
            }
            // Wakes a waiting upload at once instead of at its next 50 ms slice. One still
            // receiving finds the connection when it comes to wait.
            uploadState->changed.notify_all();
            return 0;
        }
    }
    CloseSocket(connection);
    return kBadParameter;
}

void StopHttpSpeedServing() {
    SatServerThreadList* list = &HttpSpeedThreads();
    // The stop is requested before the wait: the transfer loops and the results wait look at the
    // flag between short waits, so most of the 10 s is reserve.
    StopSatServerThreads(list);
    WaitForSatServerThreadList(list, 10000);
}

}  // namespace Trevanta

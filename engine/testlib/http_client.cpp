/*
 * Builds a request head from a host, port and path, sends it over one TCP connection, direct or
 * through the configured proxy, and feeds the reply to an HttpSession piece by piece until that
 * reports it complete. A GET keeps one session for its whole chain of redirects but opens and
 * closes a socket for each hop. A POST asks its section callback for the length first, because the
 * head must carry it, and then has the same callback send the body. Threads share the recorded
 * challenge type here, which decides the credential lines of later heads.
 */
#include "testlib/http_client.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "foundation/clock.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/run_clock.h"
#include "testlib/sockets.h"
#include "testlib/text_coding.h"
#include "testlib/text_helpers.h"

namespace Trevanta {

namespace {

constexpr int kMaxRedirects = 5;
constexpr int kReceivePiece = 199;
constexpr int kNoDataLimitMs = 30000;
constexpr int kPostReplyLimitMs = 60000;

// Holds 0, 401 or 407. While it is 0 no challenge has been recorded and both credential lines are
// sent.
std::atomic<int> authType{0};

struct Target {
    std::string host;
    int port = 80;
    std::string path;
};

// A null text passes, so BuildHead tests the host for null itself and turns a null path into "/".
// The cast to unsigned char matters: where char is signed, bytes from 0x80 up would be negative
// and count as control bytes.
bool SafeText(const char* text) {
    for (const char* p = text; p && *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

struct Proxy {
    std::string host;
    int port = 80;
};

// An empty host means a direct connection. The port comes from its own setting, so a ":port" tail
// on the server name is cut off and not read.
Proxy ConfiguredProxy() {
    Proxy p;
    p.host = HBRAGetHttpProxyServer();
    p.port = HBRAGetHttpProxyPort();
    size_t colon = p.host.find(':');
    if (colon != std::string::npos) p.host.resize(colon);
    return p;
}

// A negative contentLength means a request without a body and leaves out both content lines, while
// 0 still writes "Content-Length: 0". An empty result tells the caller to send nothing.
std::string BuildHead(const char* method, const char* host, int port, const char* path, bool withCredentials,
                      int contentLength) {
    if (!host || !*host || !SafeText(host) || !SafeText(path)) return {};
    std::string head = method;
    head += ' ';
    if (!ConfiguredProxy().host.empty()) {
        head += "http://";
        head += host;
        if (port != 80) head += ":" + std::to_string(port);
    }
    if (!path || !*path) {
        head += '/';
    } else {
        if (*path != '/') head += '/';
        head += path;
    }
    head += " HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: Mozilla/4.0\r\nHost: ";
    head += host;
    head += "\r\n";
    // Each credential line brings its own CR LF, so an empty result leaves no blank line here that
    // would end the head early.
    if (withCredentials) head += GetBasicAuthenticationHeader();
    if (contentLength >= 0) head += "Content-type: text/plain\r\nContent-Length: " + std::to_string(contentLength) + "\r\n";
    head += "\r\n";
    return head;
}

// Splits "host:port" (port 80 unless digits follow the colon).
Target SplitHostAndPort(const char* hostAndPort) {
    // A null text gives an empty host, which the request functions refuse with status 0.
    Target t;
    std::string text = hostAndPort ? hostAndPort : "";
    size_t colon = text.find(':');
    t.host = text.substr(0, colon);
    if (colon != std::string::npos) {
        int port = 0;
        // The digit test on the first character decides cases such as "h:", where text[colon + 1]
        // is the terminating zero and the port stays 80.
        if (DecodeIntFromString(text.c_str() + colon + 1, &port, 65535, 1) && isdigit(static_cast<unsigned char>(text[colon + 1]))) {
            t.port = port;
        }
    }
    return t;
}

// Where a 3xx location leads; false when it leaves plain HTTP or cannot be read.
bool NextTarget(const std::string& location, const Target& current, Target* next) {
    std::string loc = location;
    std::string authority;
    if (strncasecmp(loc.c_str(), "http://", 7) == 0) {
        authority = loc.substr(7);
    } else if (loc.compare(0, 2, "//") == 0) {
        authority = loc.substr(2);
    } else {
        size_t scheme = loc.find("://");
        if (scheme != std::string::npos && scheme < loc.find('/')) return false;  // another scheme
        *next = current;
        next->path = loc.empty() || loc[0] != '/' ? "/" + loc : loc;
        return true;
    }
    // The authority may end at a query without any path: "h:81?x=1" splits into "h:81" and "?x=1",
    // and the path then becomes "/?x=1".
    size_t slash = authority.find_first_of("/?");
    std::string hostPort = authority.substr(0, slash);
    next->path = slash == std::string::npos ? "/" : authority.substr(slash);
    if (next->path[0] == '?') next->path = "/" + next->path;
    // A location that carries user information is not followed.
    if (hostPort.find('@') != std::string::npos) return false;
    size_t colon = hostPort.find(':');
    next->host = hostPort.substr(0, colon);
    next->port = 80;
    if (colon != std::string::npos) {
        int port = 0;
        // A port that cannot be decoded refuses the redirect, where SplitHostAndPort would fall
        // back to 80.
        if (!DecodeIntFromString(hostPort.c_str() + colon + 1, &port, 65535, 1)) return false;
        next->port = port;
    }
    return !next->host.empty();
}

// Receives the reply until complete, `limitMs` since `since`, 30 s without data, the peer's
// close, or `stopped` (when given; asked every 100 ms).
void ReceiveReply(HttpSession* session, SOCK* sock, uint32_t since, int limitMs,
                  const std::function<bool()>& stopped = {}) {
    char piece[kReceivePiece];
    uint32_t lastData = GetMsTicks();
    while (!session->info.complete) {
        if (stopped && stopped()) break;
        // Both remainders are signed 64-bit values, so a limit already passed shows as zero or
        // less and does not wrap to a huge wait.
        const int64_t left = static_cast<int64_t>(limitMs) - TicksSince(since);
        const int64_t quiet = kNoDataLimitMs - static_cast<int64_t>(TicksSince(lastData));
        if (left <= 0 || quiet <= 0) break;
        // Waits for whichever comes first: the overall limit, the no-data limit or, with
        // `stopped`, the next stop check. With 2500 ms left the call below gets 2 s and 500000
        // microseconds.
        const int wait = static_cast<int>(std::min({left, quiet, stopped ? int64_t{kStopCheckMs} : INT64_MAX}));
        int n = recvWithTimeOut(sock->fd, wait / 1000, (wait % 1000) * 1000, piece, sizeof piece);
        // The session must hear of the close before the loop ends, because the caller reads its
        // status from the session right afterwards.
        if (n < 0) {
            sock->closed.store(1);
            HttpPeerClosed(session);
            break;
        }
        // Nothing came in this slice. lastData stays as it is, so the quiet time keeps growing
        // over several slices until it reaches its limit.
        if (n == 0) continue;
        lastData = GetMsTicks();
        HttpProcessData(session, piece, n);
    }
}

// The copied status is the one HttpResultStatus works out, so it matches what the GET returns for
// that hop.
void CopySession(const HttpSession* session, HttpSessionInfo* copyOut) {
    if (!copyOut) return;
    *copyOut = session->info;
    copyOut->status = HttpResultStatus(session);
}

}  // namespace

// User, colon and password are cut to 67 bytes together, and the token buffer is sized for that
// same 67 (92 Base64 characters). Change both numbers together. A recorded 401 leaves only the
// Authorization line, a 407 only the Proxy-Authorization line.
std::string GetBasicAuthenticationHeader() {
    std::string user = HBRAGetAuthUserName();
    if (user.empty()) return {};
    std::string credentials = (user + ":" + HBRAGetAuthPassword()).substr(0, 67);
    char token[Base64EncodeLenMax(67) + 1];
    Base64Encode(token, sizeof token, reinterpret_cast<const uint8_t*>(credentials.data()),
                 static_cast<int>(credentials.size()));
    std::string lines;
    int type = authType.load();
    if (type != 407) lines += std::string("Authorization: Basic ") + token + "\r\n";
    if (type != 401) lines += std::string("Proxy-Authorization: Basic ") + token + "\r\n";
    return lines;
}

// The exchange reads the old code and stores the new one in a single step, so when two threads
// record the same new code at once, just one of them gets 1.
int SetAuthenticationType(int code) {
    if (code != 401 && code != 407) return 0;
    return authType.exchange(code) != code ? 1 : 0;
}

std::string FormatGetRequest(const char* host, const char* path, int port, bool withCredentials) {
    return BuildHead("GET", host, port, path, withCredentials, -1);
}

// A negative length is raised to 0, since BuildHead would take it as a request without a body and
// drop the content lines.
std::string FormatPostRequest(const char* host, const char* path, int contentLength, int port, bool withCredentials) {
    return BuildHead("POST", host, port, path, withCredentials, contentLength < 0 ? 0 : contentLength);
}

// Returns the full length even when the context is null and nothing is stored.
int AppendReplyBody(const char* bytes, int length, void* context, HttpSession*) {
    if (context && bytes && length > 0) static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

// The connect time counts from session->info.startMs, so that must be stamped before the call. It
// is 0 when the connection fails.
SOCK* HttpConnect(HttpSession* session, const char* host, int port, const std::function<bool()>& stopped) {
    Proxy proxy = ConfiguredProxy();
    int rtt = -1;
    SOCK* sock = proxy.host.empty() ? TcpConnectGetRttSetBuffers(host, port, &rtt, 0, 0, stopped)
                                    : TcpConnectGetRttSetBuffers(proxy.host.c_str(), proxy.port, &rtt, 0, 0, stopped);
    if (session) session->info.connectMs = sock ? TicksSince(session->info.startMs) : 0;
    return sock;
}

// Opens a connection and closes it without sending a request. With a proxy configured the time is
// that of reaching the proxy, not the host.
int HttpConnectRtt(const char* host, int port) {
    int rtt = -1;
    Proxy proxy = ConfiguredProxy();
    SOCK* sock = proxy.host.empty() ? TcpConnectGetRtt(host, port, &rtt)
                                    : TcpConnectGetRtt(proxy.host.c_str(), proxy.port, &rtt);
    if (!sock) return -1;
    CloseSocket(sock);
    return rtt;
}

// Looks at the first path segment only: "//a.b/c" gives true and "/pages/a.html" false, but
// "index.html" gives true as well.
bool URLIncludesServer(const char* text) {
    if (!text) return false;
    while (*text == '/') ++text;
    for (; *text && *text != '/'; ++text) {
        if (*text == '.') return true;
    }
    return false;
}

void ShowHttpResultCode(const char* text, int status) {
    AuditLog("%s Result Code: %d.%s\n", text ? text : "", status, status == 0 ? " ** No response from server **" : "");
}

// copyOut is filled after each hop, so it ends with the last one tried. It stays untouched when
// the host is empty, no session can be made or a stop comes before the first connection.
int HttpGetWithPortOptBuffer(const char* host, int port, const char* path, HttpReplyCallback callback, void* context,
                             bool wholeBody, HttpSessionInfo* copyOut, int timeoutMs,
                             const std::function<bool()>& stopped) {
    if (!host || !*host) return 0;
    Target first{host, port, path ? path : ""};
    Target target = first;
    // The agent's settings (the proxy) load from disk on first use, and the first load may write
    // the defaults out and sync them: read them before any clock starts.
    (void)ConfiguredProxy();
    HttpSession* session = NewHTTPSession(callback, context, wholeBody);
    if (!session) return 0;
    session->info.timeoutMs = timeoutMs > 0 ? timeoutMs : kDefaultHttpTimeoutMs;
    int status = 0;
    for (;;) {
        // Compares with the first target and not with the previous hop, so a chain from A to B and
        // back to A sends credentials to A again but never to B. Another port on the same host
        // counts as a different origin.
        bool sameOrigin = strcasecmp(target.host.c_str(), first.host.c_str()) == 0 && target.port == first.port;
        std::string head = FormatGetRequest(target.host.c_str(), target.path.c_str(), target.port, sameOrigin);
        // Each hop's times run from the start of its connection, as a browser's or curl's do:
        // building the request is not part of the wait.
        session->info.startMs = GetMsTicks();
        if (session->info.redirectCount == 0) session->info.fetchStartMs = session->info.startMs;
        // A stop asked before the connect sends nothing: no reply would be awaited.
        if (stopped && stopped()) {
            status = 0;
            break;
        }
        // An empty head means the host or path was refused, so no connection is opened for it.
        SOCK* sock = head.empty() ? nullptr : HttpConnect(session, target.host.c_str(), target.port, stopped);
        if (sock) {
            int sent = SendWithTimeout(sock, 10, 0, head.data(), static_cast<int>(head.size()));
            if (sent == static_cast<int>(head.size())) {
                // The limit runs from the start of this hop's connect, so connecting uses up part
                // of it. Each redirect starts a new limit, and a chain can take longer than one
                // time-out.
                ReceiveReply(session, sock, session->info.startMs, session->info.timeoutMs, stopped);
            }
            CloseSocket(sock);
        }
        status = HttpResultStatus(session);
        CopySession(session, copyOut);
        // The count goes up once per redirect followed, so the sixth request is the last. If that
        // also answers 3xx, the 3xx is returned as the final status.
        if (status < 300 || status >= 400 || session->location.empty() || session->info.redirectCount >= kMaxRedirects) {
            break;
        }
        Target next;
        if (!NextTarget(session->location, target, &next)) break;
        AuditLog("Redirecting to %s\n", session->location.c_str());
        // The new target becomes the base for the next location, so a bare path is resolved on the
        // host that sent it.
        target = next;
        session->info.redirectCount++;
        RestartHTTPSession(session);
    }
    DeleteHTTPSession(session);
    return status;
}

int HttpGetWithPort(const char* host, int port, const char* path, HttpReplyCallback callback, void* context) {
    return HttpGetWithPortOptBuffer(host, port, path, callback, context, true, nullptr, 0);
}

int HttpGetOptBuffer(const char* hostAndPort, const char* path, HttpReplyCallback callback, void* context,
                     bool wholeBody, HttpSessionInfo* copyOut) {
    Target t = SplitHostAndPort(hostAndPort);
    return HttpGetWithPortOptBuffer(t.host.c_str(), t.port, path, callback, context, wholeBody, copyOut, 0);
}

int HttpGet(const char* hostAndPort, const char* path, HttpReplyCallback callback, void* context) {
    return HttpGetOptBuffer(hostAndPort, path, callback, context, true, nullptr);
}

int HttpPostWithPort(const char* host, int port, const char* path, HttpSectionCallback section,
                     HttpReplyCallback reply, void* context, void* extra, bool* connected) {
    // Cleared before the first early return, so the caller can read it after any outcome.
    if (connected) *connected = false;
    if (!host || !*host || !section) return 0;
    int contentLength = section(nullptr, context);
    if (contentLength < 0) contentLength = 0;
    std::string head = FormatPostRequest(host, path, contentLength, port, true);
    if (head.empty()) return 0;
    // The section and reply callbacks both get the same context; only `extra` is kept in the
    // session.
    HttpSession* session = NewHTTPSession(reply, context, true);
    if (!session) return 0;
    session->extra = extra;
    SOCK* sock = HttpConnect(session, host, port);
    int status = 0;
    if (sock) {
        if (connected) *connected = true;
        // Stays -1 when the head was not sent in full. The mismatch is then logged even for an
        // empty body, as 0 of 0.
        int sent = -1;
        if (SendWithTimeout(sock, 10, 0, head.data(), static_cast<int>(head.size())) == static_cast<int>(head.size())) {
            sent = section(sock, context);
            // The 60 s for the reply start after the body has been sent, so a slow upload does not
            // use them up. The reply is read even when the body fell short, and the returned
            // status comes from it.
            ReceiveReply(session, sock, GetMsTicks(), kPostReplyLimitMs);
        }
        if (sent != contentLength) AuditLog("Failed to send content [%d of %d]\n", sent < 0 ? 0 : sent, contentLength);
        CloseSocket(sock);
        status = HttpResultStatus(session);
    }
    DeleteHTTPSession(session);
    return status;
}

int HttpPost(const char* hostAndPort, const char* path, HttpSectionCallback section, HttpReplyCallback reply,
             void* context, void* extra) {
    Target t = SplitHostAndPort(hostAndPort);
    return HttpPostWithPort(t.host.c_str(), t.port, path, section, reply, context, extra);
}

}  // namespace Trevanta

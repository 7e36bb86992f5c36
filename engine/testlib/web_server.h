#pragma once
// The agent's own HTTP/1.1 server: one listening socket and at most kWebSessions connections,
// all driven by one server thread that polls the listener and every session that can make
// progress (at most 10 ms per turn). Sessions are shared out by the client's address (the
// socket's peer): an address holds at most kWebSessionsPerAddress, and when the table is full a
// newcomer takes the place of the least recently active session of the address holding the most,
// if that address holds at least two more than the newcomer's, or else, for an address holding
// none, of the connection kept alive without a request the longest (see web_session_share.h).
// Requests are read with the pure reader of http_request.h; GETs and POSTs go to the installed
// handlers (the management pages, the satellite requests), and unclaimed GETs to the embedded
// static files.
//
// One server runs per process. The address it binds is 127.0.0.1 unless a specific address is
// given; port 0 binds a free port, readable once the state is "Active".
//
// Threads and locks: the server thread owns the listener and every session; handlers run on it
// and may only touch the session they are given. A handler that answers later from another
// thread (the login check) holds the session (HttpHoldSession): the server then leaves it alone
// until HttpReleaseSession, and only the server thread ever touches its socket. The server
// record's state text sits under its own mutex; the registry of the running server under the
// server mutex. Start, stop and the accessors are safe from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "testlib/file_node.h"
#include "testlib/http_request.h"

namespace Trevanta {

constexpr int kWebSessions = 32;
// The sessions one client address may hold at once: a quarter of the table, so that one address
// (idle connections, trickled requests, replies it does not read) leaves the rest to others.
constexpr int kWebSessionsPerAddress = 8;
constexpr uint32_t kWebKeepAliveMs = 10000;
// A request not whole this long after its first byte, or a reply of which the client took
// nothing for this long, closes its connection.
constexpr uint32_t kWebStallMs = 10000;
constexpr uint32_t kWebPeriodicMs = 60000;
constexpr uint32_t kWebStopWaitMs = 120000;
// After a refusal that closes the connection, what the client still sends is read and dropped
// for at most this long, so that it reads the refusal rather than a reset.
constexpr uint32_t kWebDrainMs = 2000;

struct SOCK;
struct WebServer;

// One connection. Owned by the server thread; a holder (see above) may set its reply.
struct WebSession {
    int index = 0;
    SOCK* sock = nullptr;
    uint32_t peerAddress = 0;   // the socket's peer (host order)
    uint32_t localAddress = 0;  // the socket's local address (host order)
    HttpRequest request;        // the request being answered
    std::string body;           // its body (POST)
    std::string pendingUid;     // a "uid" cookie to set in the next redirect
    std::string requestedAddress;  // the address kept for the login page

    // The server's own fields below.
    enum class State { Free, Waiting, Sending, Draining, Closing };
    State state = State::Free;
    std::atomic<bool> held{false};  // a holder answers; the server leaves the session alone
    bool keepAlive = false;
    bool drain = false;             // the reply refuses: drain the client's rest, then close
    uint32_t keepAliveMs = 0;
    uint32_t lastActivity = 0;      // ms ticks
    uint32_t requestStarted = 0;    // ms ticks of the first byte of a pending request
    std::string received;           // bytes read and not yet answered (bounded)
    std::string replyHeader;
    std::string replyOwned;
    std::shared_ptr<const void> replyKeep;  // keeps replyData alive (a file node, a static file)
    const char* replyData = nullptr;
    size_t replySize = 0;
    size_t replySent = 0;           // over header and data
    bool replySet = false;
};

struct WebHandlers {
    // Take the request (and set a reply or hold the session): true; leave it: false.
    std::function<bool(const std::string& path, WebSession& session)> get;
    std::function<bool(const std::string& path, WebSession& session)> post;
    // Offered every request as soon as its head has arrived, before its body is read or the head
    // is checked (`head` up to and including the blank line; the bytes after it are the start of
    // `session.received` past the head): true when it took the connection (HttpInvalidateSession),
    // false to let the server go on. For requests whose body the server would not hold (uploads).
    // It may also refuse the request at its head: set a reply on the session, keep the connection
    // there and return true; the server sends the reply, drops what the client still sends (at
    // most kWebDrainMs) and closes.
    std::function<bool(const std::string& head, WebSession& session)> takeOver;
    // Runs on the server thread at start and every kWebPeriodicMs.
    std::function<void()> periodic;
};

// Installed before a server starts (a running server keeps the handlers it started with).
void SetWebHandlers(WebHandlers handlers);

// Starts the server thread; null when a server already runs or it cannot start. The local
// address: null, empty, undecodable or "0.0.0.0" binds 127.0.0.1.
WebServer* StartWebServer(int port, const char* localAddressText);
// Stops and frees the running server, waiting up to kWebStopWaitMs of the engine clock. Null, a
// server already stopped or any other pointer: nothing.
void StopWebServer(WebServer* server);
// "Initialising", "Thread failed", "Binding", "Bind failed", "Listen failed", "Active",
// "Stopping", "Stopped".
std::string WebServerState(const WebServer* server);
// The state the last stopped server ended in ("Stopped", "Bind failed" ...); "" before any.
std::string LastWebServerState();
// The bound port once "Active", else 0.
int WebServerPort(const WebServer* server);
// Waits up to `timeoutMs` of the engine clock for "Active"; true when it is.
bool WaitForWebServerActive(const WebServer* server, int timeoutMs);

// Client addresses are the socket's peer. X-Forwarded-For counts only from this proxy (host
// order; 0, the default: from none).
void SetWebTrustedProxy(uint32_t address);
uint32_t HttpGetClientAddress(const WebSession& session);
// The same for a request read apart from its session (a head a take-over parsed itself).
uint32_t HttpGetClientAddress(uint32_t peerAddress, uint32_t forwardedFor);

// Replies (server thread, or a holder before release). Each sets the session's reply.
void HttpSendFileResponse(WebSession& session, std::string_view statusLine, std::string_view fileName,
                          std::string content);
void HttpSendFile(WebSession& session, std::string_view fileName, std::string content);
// Copies the data; file name ".txt" when none.
void HttpSendData(WebSession& session, std::string_view fileName, std::string_view data);
// Sends a cached file; the node stays alive while it is sent.
void HttpSendFileNode(WebSession& session, FileNodeRef node);
void HttpFileOk(WebSession& session);
void ForbiddenError(std::string_view name, WebSession& session);
// Counts the miss and writes "File not found '<name>'" to the audit log (except for three quiet
// names), then replies 404.
void FileNotFound(std::string_view name, WebSession& session);
// Counts the miss and replies 404, without an audit line.
void FileNotFoundError(std::string_view name, WebSession& session);
// 302 to "http://host/path1/path2", with the session's pending "uid" cookie (then dropped).
void HttpRedirect(WebSession& session, std::string_view host, std::string_view path1, std::string_view path2);
// The embedded file named by the last component of `path`, or FileNotFound.
void HttpSendStaticFile(WebSession& session, std::string_view path);

// The connection leaves the web server (server thread, from a handler): its socket is handed to
// the caller, who closes it; the session is freed without touching it. Null when the session
// has no socket.
SOCK* HttpInvalidateSession(WebSession& session);

// Keeps the server from stepping the session until released (at most one holder).
void HttpHoldSession(WebSession& session);
// Hands the session back with the reply set (no reply: it is closed). Safe from the holder's thread.
void HttpReleaseSession(WebSession& session);

// Files not found so far in this process.
int WebFilesNotFound();

}  // namespace Trevanta

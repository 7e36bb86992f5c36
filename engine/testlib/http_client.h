#pragma once
// The library's own blocking HTTP/1.1 client over its socket layer: GETs whose reply body goes
// to a decoding callback, POSTs whose body a section callback streams (called once without a
// socket for the length, then with it to send). It honours the configured HTTP proxy and Basic
// credentials and follows at most five redirects.
//
// Each request runs on the caller's thread and owns its session; the recorded challenge type
// and the session-log switch are atomics. The Basic lines are built per request. No control
// byte, blank or line break from a host or path reaches a request: such a request is not sent.
// Credentials go only to the host (and port) first asked for, never to one a redirect names.

#include <functional>
#include <string>

#include "testlib/http_session.h"

namespace Trevanta {

struct SOCK;

// Streams a request body: with a null socket returns the content length, with a socket sends
// the body and returns the bytes sent.
using HttpSectionCallback = int (*)(SOCK* socket, void* context);

// The final HTTP status; 0 when no (complete) reply came. `copyOut`, when given, receives the
// last session's fields. A time-out of 0 means 60000 ms. `stopped`, when given, is asked before
// each connection and every 100 ms while its connect or the reply is under way: true ends the
// request (no complete reply then: status 0).
int HttpGetWithPortOptBuffer(const char* host, int port, const char* path, HttpReplyCallback callback, void* context,
                             bool wholeBody, HttpSessionInfo* copyOut, int timeoutMs,
                             const std::function<bool()>& stopped = {});
int HttpGetWithPort(const char* host, int port, const char* path, HttpReplyCallback callback, void* context);
// `hostAndPort` is split at its first ":" (port 80 unless digits follow).
int HttpGetOptBuffer(const char* hostAndPort, const char* path, HttpReplyCallback callback, void* context,
                     bool wholeBody, HttpSessionInfo* copyOut);
int HttpGet(const char* hostAndPort, const char* path, HttpReplyCallback callback, void* context);

// `connected`, when given, says whether a connection was made (so whether anything was sent).
int HttpPostWithPort(const char* host, int port, const char* path, HttpSectionCallback section,
                     HttpReplyCallback reply, void* context, void* extra, bool* connected = nullptr);
int HttpPost(const char* hostAndPort, const char* path, HttpSectionCallback section, HttpReplyCallback reply,
             void* context, void* extra);

// Request heads as sent (CR LF lines); empty when the host or path holds a control byte or a
// blank. Through a proxy the request line carries "http://", the host (and ":port" unless it
// is 80) and the path.
std::string FormatGetRequest(const char* host, const char* path, int port = 80, bool withCredentials = true);
std::string FormatPostRequest(const char* host, const char* path, int contentLength, int port = 80,
                              bool withCredentials = true);
// The Basic lines for the configured user ("" when no user is configured).
std::string GetBasicAuthenticationHeader();
// Records a 401 or 407 challenge (other codes are ignored); 1 when the recorded type changed.
int SetAuthenticationType(int code);

// A reply callback that appends the body to the std::string the context points to (whole
// bodies are at most 1 MiB).
int AppendReplyBody(const char* bytes, int length, void* context, HttpSession* session);

// Connects to the host, or to the configured proxy, within 10 s or until `stopped` (when given,
// asked every 100 ms) says so; records the connect time in the session.
SOCK* HttpConnect(HttpSession* session, const char* host, int port, const std::function<bool()>& stopped = {});
// Connect time in ms (at least 1) through HttpConnect; -1 on failure.
int HttpConnectRtt(const char* host, int port);
// After leading "/" characters, a "." before the next "/" or the end.
bool URLIncludesServer(const char* text);
// Logs "<text> Result Code: <status>." (with a no-response note for 0).
void ShowHttpResultCode(const char* text, int status);

}  // namespace Trevanta

#pragma once
// How a TCP speed transfer starts over HTTP, on a connection the caller made to the server's
// HTTP port: a download asks for the data file, an upload gets its result set and announces its
// body. The TCP speed and TCP capacity tests' HTTP sessions both start here.
//
// Each call runs on the calling session's thread; nothing is shared.

#include <functional>
#include <string>

#include "testlib/server_record.h"
#include "testlib/sockets.h"

namespace Trevanta {

// The body an upload announces over HTTP: more than the default data limit, and the most an HTTP
// upload can carry whatever limit the server names (its reply follows the body).
constexpr int kHttpSpeedUploadContentLength = 104000000;

// A session's connection to `server`: its speed socket `port`, or the server's HTTP port when
// `port` is 0 or `httpMode` is 2; in mode 1 a socket that cannot be had logs "Socket test failed
// to %s. Switching to HTTP" and the HTTP port is tried. *http says which was used; *connectMs
// gets the connect time. Buffers as TcpConnectGetRttSetBuffers takes them; `stopped` (when given)
// ends a connect still under way. Null on failure.
SOCK* ConnectSpeedSession(const ServerRecord& server, int port, int httpMode, int receiveBuffer, int sendBuffer,
                          int* connectMs, bool* http, const std::function<bool()>& stopped = {});

// Sends the GET of the data file on `sock`; false when it could not be sent whole.
bool StartHttpDownload(SOCK* sock, const ServerRecord& server);

// Fetches a result set ("resultset=<id>", logging "Failed to get upload result set." with the
// HTTP code when there is none) into *uploadId, then sends on `sock` the head of a POST that
// uploads to it for `lengthMs`. False when either step failed, or `stopped` (when given, asked
// every 100 ms while the result set is awaited) ended the wait.
bool StartHttpUpload(SOCK* sock, const ServerRecord& server, int lengthMs, std::string* uploadId,
                     const std::function<bool()>& stopped = {});

}  // namespace Trevanta

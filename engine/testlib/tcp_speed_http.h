#pragma once
// The HTTP form of the TCP speed server. A front that accepted a connection and read its request
// head hands both over here: "data.bin" streams the download amount (plus a sixteenth) as the
// reply body until the client stops; "plugin/speed/createupload" (or "createdownload") answers
// a fresh "resultset=%08x" id; "llplugin/speed/uploadtest?uploadid=<id>&to=<ms>" counts the
// POST body's bytes per millisecond under that id; "plugin/speed/getupload?uploadid=<id>"
// answers that upload's counts ("len=<n>" and "<ms>,<bytes>" lines) once it has ended, and
// "plugin/speed/getdownload" the download's (empty) quality text.
//
// Threads: every handed-over connection is served on a satellite server thread of its own (one
// list for all of them, at most 128 threads in all), except a results request: it is handed to
// its upload's thread (under the upload state's mutex) and answered there, so it needs no slot
// and an upload's results stay reachable with every slot taken. An ended upload waits up to 30 s
// for its results request. Waits are on the library clock.

#include <cstdint>
#include <string>

#include "testlib/sockets.h"

namespace Trevanta {

enum class HttpSpeedKind { kNone, kDownload, kCreateId, kUpload, kUploadResults, kDownloadResults };

struct HttpSpeedRequest {
    HttpSpeedKind kind = HttpSpeedKind::kNone;
    uint64_t id = 0;          // "uploadid=" / "downloadid=" (hexadecimal); 0 when absent
    bool hasId = false;
    int lengthMs = 0;         // "to=": 1..120000 (0 gives 10000, absent 8000); -15 beyond
    int64_t contentLength = -1;
    bool conflictingLength = false;  // more than one Content-Length: the upload is refused (400)
};

// The request line and headers (up to the empty line) of a request: which speed request it is,
// kNone for any other path or a method that does not fit the path.
HttpSpeedRequest ParseHttpSpeedRequest(const std::string& head);

// Serves a request ParseHttpSpeedRequest recognised: takes `connection` (closed here on every
// path) and the body bytes already read after the head. 0 when a thread took it or it was
// answered; -15 for a request that is not a speed request or is refused (answered 400); -18
// when no thread could start.
int ServeHttpSpeedRequest(SOCK* connection, const std::string& head, const std::string& bodyStart);

// Asks every HTTP speed thread to end and waits for them (bounded, library clock).
void StopHttpSpeedServing();

}  // namespace Trevanta

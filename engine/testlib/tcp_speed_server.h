#pragma once
// The server side of the TCP speed test over its own sockets: one download and one upload
// listener at most, each on a listener thread, each accepted client on a satellite server
// thread (satellite_threads.h, at most 128 in all).
//
// Download: the server sends test data in chunks of at most 64000 bytes, the configured amount
// plus a sixteenth in all, until the client sends "**STOP**" or goes away. Upload: the client
// announces "**TESTLENGTH=<ms>**" (1..120000; 0 or none: 10000), sends data, then "**STOP**";
// the server counts the bytes per millisecond and answers with the upload report: a 32-bit
// big-endian count of the milliseconds that saw data, then per such millisecond its index and
// its bytes (32-bit big-endian each).
//
// Threads: Start and Stop from any thread; the listener record sits behind the handle registry
// and its slot under the server mutex. Every wait is on the library clock.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "testlib/handle_registry.h"

namespace Trevanta {

constexpr uint32_t kTcpSpeedServerMagic = 0x95A0208B;
constexpr int kSpeedServerDownload = 0;
constexpr int kSpeedServerUpload = 1;
constexpr int kMaxUploadTestLengthMs = 120000;
constexpr int kDefaultUploadTestLengthMs = 10000;
// Data still counted after the announced length has passed.
constexpr int kUploadGraceMs = 2000;
constexpr uint64_t kDefaultDownloadBytes = 102000000;

// Opens (or keeps, when one runs on that port) the listener of `direction`; port 0 binds a free
// port (TcpSpeedServerGetPort). A listener of that direction on another port is stopped first.
// 0; -4 (no socket or bind failed), -15 (bad direction or port), -18 (no thread).
int TcpSpeedServerStart(int direction, TestHandle* handle, int port, int verbose);
// Stops the listener and every client thread it started (waits for them, bounded), frees the
// record. -3 for a handle that is not a running listener.
int TcpSpeedServerStop(TestHandle handle);
// Matches the listener of `direction` to `port`: 0 stops it, another port opens, keeps or
// restarts it. 0 or Start's failure.
int CheckTcpServerThread(int direction, int port);
// The port the listener bound; -3 for a bad handle.
int TcpSpeedServerGetPort(TestHandle handle, int* port);
// Bytes a download sends before the sixteenth added (0: the default). Read when a client starts.
void SetTcpSpeedServerDownloadBytes(uint64_t bytes);
uint64_t GetTcpSpeedServerDownloadBytes();

// The last 8 bytes a speed client sent, to find "**STOP**" across reads. A read is searched as a
// whole (not moved through the ring byte by byte): an upload's reads carry its data at the link's
// full rate.
struct SpeedStopRing {
    char bytes[8] = {};
    // True when the marker ends anywhere within `data`.
    bool Push(const char* data, size_t n) {
        static constexpr char kMarker[] = "**STOP**";
        constexpr size_t kLength = sizeof bytes;
        // Markers that begin in the ring and end in the first bytes of `data`.
        char joint[2 * kLength - 1];
        const size_t head = std::min(n, kLength - 1);
        memcpy(joint, bytes, kLength);
        memcpy(joint + kLength, data, head);
        bool seen = false;
        for (size_t at = 1; at <= head; ++at) seen = seen || memcmp(joint + at, kMarker, kLength) == 0;
        seen = seen || std::string_view(data, n).find(std::string_view(kMarker, kLength)) != std::string_view::npos;
        if (n >= kLength) {
            memcpy(bytes, data + n - kLength, kLength);
        } else {
            memmove(bytes, bytes + n, kLength - n);
            memcpy(bytes + kLength - n, data, n);
        }
        return seen;
    }
};

// The upload test length announced in the first bytes of an upload ("**TESTLENGTH=<ms>**"
// within the first 32 bytes): the length in ms (10000 for 0) with `*headerLength` the
// announcement's bytes; -1 when the bytes so far could still become one; -2 when they hold none
// (the client gets 8000 ms); -15 for a length beyond 120000 ms.
constexpr int kUploadLengthIncomplete = -1;
constexpr int kUploadLengthAbsent = -2;
constexpr int kUnannouncedUploadLengthMs = 8000;
int ParseUploadTestLength(const char* bytes, int length, int* headerLength);
// The upload report of a per-millisecond byte array.
std::vector<uint8_t> EncodeUploadReport(const std::vector<uint32_t>& perMs);

}  // namespace Trevanta

/*
 * Serves both halves of a TCP speed test: it pushes random bytes to download clients, and counts
 * what upload clients send per millisecond before answering with a report. A slot per direction
 * opens a listener, which carries the routine its client threads run. Each client routine is
 * bracketed by SatServerThreadInit and SatServerThreadExit and watches its record's stop flag. The
 * configured download amount is the state the two sides share, held in an atomic so it can change
 * while clients run.
 */
#include "testlib/tcp_speed_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/clock.h"
#include "testlib/audit_log.h"
#include "testlib/random_payload.h"
#include "testlib/run_clock.h"
#include "testlib/listener_slot.h"
#include "testlib/satellite_listener.h"
#include "testlib/satellite_threads.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

constexpr int kPollMs = 100;
constexpr int kChunkBytes = 64000;
constexpr int kControlReadBytes = 100;
constexpr int kUploadReadBytes = 65535;
constexpr int kSocketBuffer = 65535;
// Most bytes of an upload gathered while looking for the announcement. The parser gives a final
// verdict once it has this many, so gathering cannot go on for ever.
constexpr int kAnnouncementWindow = 32;
constexpr int kReportPieceBytes = 1000;
constexpr int kReportLingerMs = 4000;
// A client that neither reads nor sends for this long is given up.
constexpr int kStallLimitMs = 30000;
const char kStop[] = "**STOP**";
const char kAnnouncement[] = "**TESTLENGTH=";

std::atomic<uint64_t> downloadBytes{kDefaultDownloadBytes};


bool Ended(const SatServerThread* record) { return record->stop.load(); }

// Sends what it can of `data` without blocking; the bytes sent, or -1 when the connection failed.
int SendSome(int fd, const void* data, int length) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a signal that could
    // end the process. MSG_DONTWAIT keeps the caller's loop free to notice a stop request or a
    // client's marker.
    ssize_t n = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    // A full send buffer or an interrupted call is no failure: 0 tells the caller to poll again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    if (errno == EPIPE) AuditLog("SIGPIPE received\n");
    return -1;
}

// Runs one download client. A single thread both sends and listens, so the client's stop marker is
// seen while data is still going out. Leave the loop with break, never return, so that
// SatServerThreadExit runs.
void SatServerSendPackets(SatServerThread* record) {
    SatServerThreadInit(record);
    SOCK* sock = record->socket;
    SetSendBufferSize(sock, kSocketBuffer);
    // The cast must name the type DownloadAmount allocates, because the shared pointer to void
    // carries no type to check.
    const uint64_t amount = *std::static_pointer_cast<uint64_t>(record->extra);
    // With the default amount this is 102000000 + 6375000 = 108375000 bytes.
    const uint64_t total = amount + amount / 16;
    const uint8_t* payload = GetRandomData(kChunkBytes);
    uint64_t sent = 0;
    SpeedStopRing ring;
    QV::Clock& clock = QV::CurrentClock();
    int64_t lastProgress = clock.NowSteadyMs();
    while (!Ended(record)) {
        // POLLOUT is asked for only while bytes remain. An idle socket is nearly always writable,
        // so keeping it afterwards would make poll return at once and spin the thread until the
        // client stops.
        pollfd p{sock->fd, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        if (poll(&p, 1, kPollMs) < 0 && errno != EINTR) break;
        if (p.revents & (POLLERR | POLLNVAL)) break;
        // A hang-up is handled by reading too: bytes that arrived before it are still searched for
        // the marker, and a read of 0 then ends the loop.
        if (p.revents & (POLLIN | POLLHUP)) {
            char control[kControlReadBytes];
            ssize_t n = recv(sock->fd, control, sizeof control, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
            if (n > 0) {
                lastProgress = clock.NowSteadyMs();
                if (ring.Push(control, static_cast<size_t>(n))) break;
            }
        }
        if ((p.revents & POLLOUT) && sent < total) {
            const int want = static_cast<int>(std::min<uint64_t>(kChunkBytes, total - sent));
            // Each send starts at the front of the payload, even after a partial one, so only the
            // byte count advances and not a position in the data.
            const int n = SendSome(sock->fd, payload, want);
            if (n < 0) break;
            if (n > 0) lastProgress = clock.NowSteadyMs();
            sent += static_cast<uint64_t>(n);
        }
        // Once everything is sent, only bytes from the client renew lastProgress, so a client that
        // stays silent after the last byte is dropped after 30 seconds.
        if (clock.NowSteadyMs() - lastProgress > kStallLimitMs) break;
    }
    SatServerThreadExit(record);
}

// Sends the report in pieces; false when the connection failed or the thread was stopped.
bool SendReport(SatServerThread* record, const std::vector<uint8_t>& report) {
    size_t at = 0;
    while (at < report.size()) {
        if (Ended(record)) return false;
        const int piece = static_cast<int>(std::min<size_t>(kReportPieceBytes, report.size() - at));
        const int n = SendWithTimeout(record->socket, 10, 0, report.data() + at, piece);
        // Zero counts as failure as well, otherwise a send that makes no progress would repeat for
        // ever.
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Runs one upload client in three phases: gather the announcement, count data per millisecond
// until the marker or a time limit, then send the report. Running out of time is not a failure, so
// a client that never sends the marker still gets a report of what was counted.
void SatServerRecvPackets(SatServerThread* record) {
    SatServerThreadInit(record);
    SOCK* sock = record->socket;
    SetRecvBufferSize(sock, kSocketBuffer);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t threadStart = clock.NowSteadyMs();
    std::vector<char> buffer(kUploadReadBytes);
    std::vector<char> head;
    // Negative until the announcement is settled; this also selects the gathering branch below and
    // holds back the report.
    int lengthMs = -1;
    std::vector<uint32_t> perMs;
    int64_t start = 0;
    SpeedStopRing ring;
    bool failed = false;
    for (;;) {
        if (Ended(record)) {
            failed = true;
            break;
        }
        const int64_t now = clock.NowSteadyMs();
        // Two limits apply once the length is known. For 5000 ms the thread ends 20000 ms after it
        // began, or 7000 ms after counting began, whichever comes first. Until then a client has
        // 60000 ms to settle its announcement.
        const int64_t limit = lengthMs > 0 ? 4LL * lengthMs : 60000;
        if (now - threadStart > limit) break;
        if (lengthMs > 0 && now - start > lengthMs + kUploadGraceMs) break;
        const int n = recvWithTimeOut(sock->fd, 0, 100000, buffer.data(), kUploadReadBytes);
        if (n < 0) {
            failed = true;
            break;
        }
        // Nothing arrived: go round again so the stop flag and the limits are checked.
        if (n == 0) continue;
        const char* data = buffer.data();
        int count = n;
        std::vector<char> first;
        if (lengthMs < 0) {
            // The announcement may come in pieces: gather the first 32 bytes at most. Until it is
            // complete every read fits in the gathered head.
            const size_t take = std::min<size_t>(kAnnouncementWindow - head.size(), static_cast<size_t>(n));
            head.insert(head.end(), data, data + take);
            int headerLength = 0;
            int parsed = ParseUploadTestLength(head.data(), static_cast<int>(head.size()), &headerLength);
            if (parsed == kUploadLengthIncomplete) continue;
            if (parsed == kBadParameter) {
                AuditLog("SatServerRecvPackets: test length refused\n");
                failed = true;
                break;
            }
            // With no announcement the header length is 0, so the gathered bytes are all counted
            // as data below.
            if (parsed == kUploadLengthAbsent) parsed = kUnannouncedUploadLengthMs;
            lengthMs = parsed;
            // The array also covers the grace period after the announced length.
            perMs.assign(static_cast<size_t>(lengthMs + kUploadGraceMs), 0);
            start = clock.NowSteadyMs();
            // What followed the announcement is data.
            first.assign(head.begin() + headerLength, head.end());
            first.insert(first.end(), data + take, data + n);
            data = first.data();
            count = static_cast<int>(first.size());
        }
        if (count > 0) {
            const int64_t ms = clock.NowSteadyMs() - start;
            // The time is read again after the receive, so it can lie past the end of the array.
            // Such bytes are not counted, but they are still searched for the marker.
            uint32_t* entry = ms >= 0 && ms < static_cast<int64_t>(perMs.size()) ? &perMs[static_cast<size_t>(ms)] : nullptr;
            if (entry) *entry += static_cast<uint32_t>(count);
            if (ring.Push(data, static_cast<size_t>(count))) {
                // The marker is no test data.
                if (entry) *entry -= std::min<uint32_t>(*entry, sizeof kStop - 1);
                break;
            }
        }
    }
    if (!failed && lengthMs > 0) {
        if (SendReport(record, EncodeUploadReport(perMs))) {
            // Give the client time to read the report; its close ends the wait.
            char drain[kControlReadBytes];
            const int64_t lingerStart = clock.NowSteadyMs();
            // Reading also empties the socket, since closing a TCP connection with unread bytes
            // can reset it and cost the client the end of the report.
            while (!Ended(record) && clock.NowSteadyMs() - lingerStart < kReportLingerMs) {
                if (recvWithTimeOut(sock->fd, 0, 100000, drain, sizeof drain) < 0) break;
            }
        }
    }
    SatServerThreadExit(record);
}

// Takes a copy of the amount for one client, so a later change of the setting leaves a running
// download alone.
std::shared_ptr<void> DownloadAmount(SatListener*) { return std::make_shared<uint64_t>(downloadBytes.load()); }

void StopListener(const std::shared_ptr<SatListener>& listener) {
    TerminateSatListener(listener.get(), kTcpSpeedServerMagic);
}

int OpenDownload(const std::shared_ptr<SatListener>& listener, int port) {
    listener->routine = SatServerSendPackets;
    listener->clientThreadName = "trv-speed-send";
    listener->makeExtra = DownloadAmount;
    listener->logName = "TcpSpeedServerRun";
    return StartSatListener(listener, port, "trv-speed-srv");
}

// Sets no makeExtra, because the receive routine reads nothing from the record's extra.
int OpenUpload(const std::shared_ptr<SatListener>& listener, int port) {
    listener->routine = SatServerRecvPackets;
    listener->clientThreadName = "trv-speed-recv";
    listener->logName = "TcpSpeedServerRun";
    return StartSatListener(listener, port, "trv-speed-srv");
}

// The slots are built on first use, which C++ makes safe between threads. Any value other than
// download selects upload, so callers check the direction first.
ListenerSlot<SatListener>& Slot(int direction) {
    static ListenerSlot<SatListener> download(kTcpSpeedServerMagic, OpenDownload, StopListener);
    static ListenerSlot<SatListener> upload(kTcpSpeedServerMagic, OpenUpload, StopListener);
    return direction == kSpeedServerDownload ? download : upload;
}

}  // namespace

// Judges the start of an upload and can be called again as bytes arrive. "**TESTLENGTH=5000**" has
// a 13-byte marker and 4 digits, so the closing stars sit at 17 and the header length is 19.
// headerLength stays 0 for every other outcome.
int ParseUploadTestLength(const char* bytes, int length, int* headerLength) {
    if (headerLength) *headerLength = 0;
    if (!bytes || length <= 0) return kUploadLengthIncomplete;
    const int markerLength = static_cast<int>(sizeof kAnnouncement - 1);
    // Compares only what has arrived: "**T" may still become an announcement, while "**STOP**"
    // differs at its third byte and is reported as absent.
    const int compared = std::min(length, markerLength);
    if (memcmp(bytes, kAnnouncement, static_cast<size_t>(compared)) != 0) return kUploadLengthAbsent;
    if (length < markerLength) return kUploadLengthIncomplete;
    int64_t value = 0;
    int at = markerLength;
    for (; at < length && at < kAnnouncementWindow && bytes[at] >= '0' && bytes[at] <= '9'; ++at) {
        value = value * 10 + (bytes[at] - '0');
        // Checking after each digit also keeps the value far from overflow, however many digits
        // follow.
        if (value > kMaxUploadTestLengthMs) return kBadParameter;
    }
    if (at == markerLength && at < length) return kBadParameter;  // no digits
    // The closing stars are not all here yet. That is worth waiting for below 32 bytes; at 32 it
    // is refused, as with a long run of leading zeros.
    if (at + 2 > length) return length >= kAnnouncementWindow ? kBadParameter : kUploadLengthIncomplete;
    if (bytes[at] != '*' || bytes[at + 1] != '*') return kBadParameter;
    if (headerLength) *headerLength = at + 2;
    return value == 0 ? kDefaultUploadTestLengthMs : static_cast<int>(value);
}

// Milliseconds without data are left out. Counts {0, 5, 0, 7} give 20 bytes: the number 2, then
// the pairs 1, 5 and 3, 7.
std::vector<uint8_t> EncodeUploadReport(const std::vector<uint32_t>& perMs) {
    std::vector<uint8_t> report(4);
    // Writes by index into the vector rather than through a pointer, since resize can move the
    // storage.
    auto put = [&report](uint32_t value, size_t at) {
        report[at] = static_cast<uint8_t>(value >> 24);
        report[at + 1] = static_cast<uint8_t>(value >> 16);
        report[at + 2] = static_cast<uint8_t>(value >> 8);
        report[at + 3] = static_cast<uint8_t>(value);
    };
    uint32_t entries = 0;
    for (size_t ms = 0; ms < perMs.size(); ++ms) {
        if (perMs[ms] == 0) continue;
        ++entries;
        report.resize(report.size() + 8);
        put(static_cast<uint32_t>(ms), report.size() - 8);
        put(perMs[ms], report.size() - 4);
    }
    // The count fills the first 4 bytes, reserved at the start, because it is known only after the
    // walk.
    put(entries, 0);
    return report;
}

// Zero is replaced before storing, so the setting never reads back as 0.
void SetTcpSpeedServerDownloadBytes(uint64_t bytes) { downloadBytes.store(bytes ? bytes : kDefaultDownloadBytes); }

uint64_t GetTcpSpeedServerDownloadBytes() { return downloadBytes.load(); }

int TcpSpeedServerStart(int direction, TestHandle* handle, int port, int verbose) {
    (void)verbose;
    if (direction != kSpeedServerDownload && direction != kSpeedServerUpload) {
        if (handle) *handle = nullptr;
        return kBadParameter;
    }
    return Slot(direction).Start(handle, port);
}

int TcpSpeedServerStop(TestHandle handle) {
    auto listener = FindHandleOf<SatListener>(handle, kTcpSpeedServerMagic);
    if (!listener) return kInvalidHandle;
    // Both directions share one magic number, so the handle alone does not tell them apart; the
    // routine set when the listener was opened does.
    return Slot(listener->routine == SatServerSendPackets ? kSpeedServerDownload : kSpeedServerUpload)
        .StopHandle(handle);
}

int CheckTcpServerThread(int direction, int port) {
    if (direction != kSpeedServerDownload && direction != kSpeedServerUpload) return kBadParameter;
    return Slot(direction).Check(port);
}

int TcpSpeedServerGetPort(TestHandle handle, int* port) { return Slot(kSpeedServerDownload).Port(handle, port); }

}  // namespace Trevanta

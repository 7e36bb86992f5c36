// The UDP capacity test's thread: configuration, ticket and server information, the pre-test
// searches, the final stream, and the streams themselves over one datagram socket each.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>

#include "foundation/clock.h"
#include "testlib/arrival_stamps.h"
#include "testlib/audit_log.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/server_ticket.h"
#include "testlib/sockets.h"
#include "testlib/speed_analysis.h"
#include "testlib/test_errors.h"
#include "testlib/test_thread_control.h"
#include "testlib/udp_capacity_data_times.h"
#include "testlib/udp_capacity_stream_figures.h"
#include "testlib/udp_capacity_test.h"

namespace Trevanta {
namespace {

// Asked for in both directions, so bursts are less likely to be dropped inside this host and
// counted as loss of the path.
constexpr int kCapSocketBuffer = 2 * 1024 * 1024;
constexpr int kCapReadBytes = 2000;
// A read this long is logged but still processed.
constexpr int kCapTooMuch = 1991;
constexpr int kCapInfoTries = 3;
constexpr int kCapInfoWaitMs = 4000;
// A path that loses a few datagrams loses some of a stream's requests and answers: many short
// tries rather than a few long ones, so that only a server that is gone answers none of them.
// The longest silence (the tries of a stream, then the information tries) stays under a minute.
constexpr int kCapStartTries = 6;
constexpr int kCapFirstDataWaitMs = 5000;
// Silence of this length after a data packet ends a downstream stream; no end marker is looked
// for.
constexpr int kCapNextDataWaitMs = 1000;
constexpr int kCapReadyWaitMs = 5000;
constexpr int kCapPageTries = 6;
constexpr int kCapPageWaitMs = 4000;
constexpr int kCapPagePauseMs = 1000;
// Where a 520's packet index sits: type, token, server id, upload id, magic.
constexpr size_t kCapUpstreamIndexAt = kCapHeaderLength + kCapServerIdLength + 8 + 4;

bool CapStopAsked(const UdpCapacityTest& t) {
    return t.stop.load() || (t.agentStop && t.agentStop->load());
}

// A stop asked for by the user or the agent ends as terminated; any other code ends as failed.
void CapFail(UdpCapacityTest* t, int code) {
    t->lastError.Set(code);
    t->status = code == kTestStopped ? kStatusTerminated : kStatusFailed;
}

// The token tells this socket's answers from those to earlier ones. One generator is shared by all
// test threads, hence the lock; its two 32-bit draws fill the eight bytes, high byte first.
CapToken NewCapToken() {
    static std::mutex mutex;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t first = generator();
    // The tick count is made odd because multiplying by an odd number modulo 2^32 keeps different
    // draws different. A tick count of 0 would otherwise zero this half.
    uint32_t second = generator() * (GetMsTicks() | 1u);
    CapToken token;
    for (int i = 0; i < 4; ++i) {
        token.bytes[i] = static_cast<uint8_t>(first >> (24 - 8 * i));
        token.bytes[4 + i] = static_cast<uint8_t>(second >> (24 - 8 * i));
    }
    return token;
}

// May be called again at any time, as the pointer is cleared after closing.
void CapCloseSocket(UdpCapacityTest* t) {
    if (t->sock) CloseSocket(t->sock);
    t->sock = nullptr;
}

// A datagram socket connected to the server's capacity port, with a new token: only the
// server's datagrams reach it.
bool CapOpenSocket(UdpCapacityTest* t) {
    CapCloseSocket(t);
    std::string host = ServerHost(t->server);
    SOCK* sock = UdpClientSocket(host.c_str(), t->server.plain.capacityPort, 0);
    if (!sock) return false;
    // Connecting a datagram socket sends nothing; it fixes the peer, so plain send works later. It
    // also lets a closed port show up as ECONNREFUSED on a later call, which the read and send
    // loops tolerate.
    if (connect(sock->fd, reinterpret_cast<const sockaddr*>(&sock->addr), sizeof sock->addr) != 0) {
        CloseSocket(sock);
        return false;
    }
    SetSockBufferSize(sock, 0, kCapSocketBuffer);
    SetSockBufferSize(sock, 1, kCapSocketBuffer);
    // A stream's rate is its bytes over the span of its arrivals: dated when the kernel took
    // them, not when this thread got round to reading them.
    EnableArrivalStamps(sock->fd);
    // A full send buffer must return at once, so CapSendUpstream can keep checking its time limit
    // and the stop flags.
    SetNonBlocking(sock, true);
    t->sock = sock;
    // A late answer to an earlier socket's request carries the old token and is dropped by
    // CapTestTakeResponse.
    t->token = NewCapToken();
    return true;
}

}  // namespace

void CapPause(const UdpCapacityTest& t, int ms) {
    const uint32_t start = GetMsTicks();
    // Sleeps in slices so a stop is noticed soon. If the time runs out between the two tick reads,
    // the unsigned difference wraps to a huge value and the minimum still holds the sleep to one
    // slice.
    while (!CapStopAsked(t) && TicksSince(start) < static_cast<uint32_t>(ms))
        Suspend(static_cast<int>(std::min<uint32_t>(kStopCheckMs, static_cast<uint32_t>(ms) - TicksSince(start))));
}

namespace {

bool CapSend(UdpCapacityTest* t, const std::vector<uint8_t>& packet) {
    // A datagram is taken whole or not at all. Callers do not look at the result: a request that
    // failed to leave is treated like a lost one and tried again.
    return send(t->sock->fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size());
}

// One reply within `timeoutMs`: its type (CapTestTakeResponse), 0 on time-out, -1 when nothing
// can be read any more. `length` and `arrival` (either may be null) get the last datagram's
// length and arrival ticks.
int CapTestGetResponse(UdpCapacityTest* t, int* length, int timeoutMs, uint32_t* arrival = nullptr) {
    uint8_t buffer[kCapReadBytes];
    QV::Clock& clock = QV::CurrentClock();
    // The deadline is fixed once, so a flow of useless datagrams cannot stretch the wait.
    const int64_t end = clock.NowSteadyMs() + timeoutMs;
    while (true) {
        int64_t left = end - clock.NowSteadyMs();
        int ready = WaitForSocket(t->sock->fd, false, std::max<int64_t>(left, 0));
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        uint32_t at = 0;
        int n = ReceiveStamped(t->sock->fd, buffer, sizeof buffer, &at, nullptr);
        if (n <= 0) {
            // An empty datagram, or a refusal reported for an earlier send, says nothing about the
            // next reply, so the wait goes on until the deadline.
            if (n == 0 || errno == ECONNREFUSED) {
                if (clock.NowSteadyMs() >= end) return 0;
                continue;
            }
            return -1;
        }
        if (n >= kCapTooMuch) AuditLog("Too much data read\n");
        if (length) *length = n;
        if (arrival) *arrival = at;
        int type = CapTestTakeResponse(t, buffer, n, at);
        // Type 0 is a datagram with a foreign token, an unknown type or a damaged body; it is
        // passed over.
        if (type != 0) return type;
        if (clock.NowSteadyMs() >= end) return 0;
    }
}

bool CapTestRequestServerInfo(UdpCapacityTest* t) {
    std::string host = ServerHost(t->server);
    for (int attempt = 1; attempt <= kCapInfoTries; ++attempt) {
        if (CapStopAsked(*t)) break;
        // Each try has its own socket and token, so only an answer to the current request counts.
        if (CapOpenSocket(t)) {
            CapSend(t, EncodeCapInfoRequest(t->token));
            AuditLog("Requesting capacity test server info from %s:%d\n", host.c_str(), t->server.plain.capacityPort);
            QV::Clock& clock = QV::CurrentClock();
            const int64_t end = clock.NowSteadyMs() + kCapInfoWaitMs;
            int type = 0;
            // Waits in slices of at most kStopCheckMs. Other reply types are passed over, while -1
            // ends this try early.
            while (type != kCapInfo && type >= 0 && clock.NowSteadyMs() < end && !CapStopAsked(*t))
                type = CapTestGetResponse(
                    t, nullptr, static_cast<int>(std::min<int64_t>(end - clock.NowSteadyMs(), kStopCheckMs)));
            CapCloseSocket(t);
            if (type == kCapInfo) return true;
        } else {
            // Nothing to wait for: pace the next try as a silent server would.
            CapPause(*t, kCapInfoWaitMs);
        }
        AuditLog("No response. %s\n", attempt < kCapInfoTries ? "Retrying..." : "");
    }
    return false;
}

// Asks for the stream, repeats the request until data comes, then counts packets until they cease.
// Results go straight into the test; returning before the end leaves `streamValid` false, as
// CapTestRequestStream set it.
void CapTestRequestDownStream(UdpCapacityTest* t, bool final) {
    const int size = t->packetSize.load();
    AuditLog("Begin downstream test: PktsPerSec=%d, TotPkts=%u, PktSz=%d\n", t->pps.load(), t->totalPackets, size);
    CapStreamRequest q;
    memcpy(q.serverId, t->info.serverId, kCapServerIdLength);
    q.packetSize = static_cast<uint32_t>(size);
    q.pps = static_cast<uint32_t>(t->pps.load());
    // The 16-bit copy saturates instead of wrapping: 70000 packets per second is sent as 65535
    // here and in full in `pps`.
    q.pps16 = static_cast<uint16_t>(std::min<uint32_t>(q.pps, 65535));
    q.totalPackets = t->totalPackets;
    const std::vector<uint8_t> request = EncodeCapStreamRequest(t->token, false, q);
    // CapTestTakeResponse raises this count for any datagram with the right token, even one it
    // cannot decode. An unchanged count therefore means real silence.
    const uint64_t heardBefore = t->heard;
    uint32_t sentAt = 0;
    uint32_t arrival = 0;
    int type = 0;
    for (int attempt = 1; attempt <= kCapStartTries && type != kCapDownstreamData; ++attempt) {
        if (CapStopAsked(*t)) return;
        // Taken anew for each try, so packet times count from the latest request and not from one
        // that was lost.
        sentAt = GetMsTicks();
        CapSend(t, request);
        QV::Clock& clock = QV::CurrentClock();
        const int64_t end = clock.NowSteadyMs() + kCapFirstDataWaitMs;
        type = 0;
        // A stray reply (a late information answer) does not start the stream; an error ends it.
        while (type != kCapDownstreamData && type != kCapError && type >= 0 && clock.NowSteadyMs() < end &&
               !CapStopAsked(*t))
            type = CapTestGetResponse(t, nullptr, static_cast<int>(std::min<int64_t>(end - clock.NowSteadyMs(), kStopCheckMs)),
                                      &arrival);
        // An error reply or an unreadable socket will not improve with another try; only silence
        // is worth repeating.
        if (type == kCapError || type < 0) break;
        if (type != kCapDownstreamData)
            AuditLog("Downstream test: no response from server. %s\n", attempt < kCapStartTries ? "Retrying..." : "");
    }
    if (type != kCapDownstreamData) {
        AuditLog("Downstream test: no response from server\n\n");
        // Not a datagram of any kind to any try: the server may be gone.
        t->serverSilent = t->heard == heardBefore && !CapStopAsked(*t);
        return;
    }
    AuditLog("Downstream test: started ok\n");
    uint64_t received = 0;
    uint64_t bytes = 0;
    uint32_t first = 0, last = 0;
    // No packet dated before the request left, nor before the one read before it.
    ArrivalOrder order;
    order.InOrder(sentAt);
    QV::Clock& clock = QV::CurrentClock();
    while (type == kCapDownstreamData) {
        const uint32_t now = order.InOrder(arrival);
        // The span runs from the first arrival to the last, which keeps the server's response time
        // out of the rate. A single packet gives a span of 0.
        if (received == 0) first = now;
        last = now;
        ++received;
        // Counts the requested packet size, not the length read: 100 packets of 1000 bytes make
        // 100000.
        bytes += static_cast<uint64_t>(size);
        // Only the final stream has slots. The index was stored by CapTestTakeResponse for the
        // packet just read, so it must be used before the next read.
        if (final)
            CapRecordPacket(t->streamTimes, t->packetIndex, static_cast<int32_t>(now - sentAt), static_cast<uint32_t>(size));
        if (CapStopAsked(*t)) break;
        // The wait for the next packet, in slices that let a stop through.
        const int64_t end = clock.NowSteadyMs() + kCapNextDataWaitMs;
        type = 0;
        // Zero means nothing yet. Any other reply type, or -1, leaves both loops and closes the
        // count.
        while (type == 0 && clock.NowSteadyMs() < end && !CapStopAsked(*t))
            type = CapTestGetResponse(t, nullptr, static_cast<int>(std::min<int64_t>(end - clock.NowSteadyMs(), kStopCheckMs)),
                                      &arrival);
    }
    t->bytesReceived = bytes;
    t->elapsedMs = last - first;
    t->lossX100 = CapDownstreamLoss(received, t->totalPackets);
    t->streamValid = true;
}

// Waits for a reply of `wanted`; other types are logged with `ignoring`. The type that ended
// the wait (0 on time-out).
int CapAwait(UdpCapacityTest* t, int wanted, int waitMs, const char* ignoring) {
    QV::Clock& clock = QV::CurrentClock();
    const int64_t end = clock.NowSteadyMs() + waitMs;
    while (clock.NowSteadyMs() < end && !CapStopAsked(*t)) {
        int type = CapTestGetResponse(t, nullptr, static_cast<int>(std::min<int64_t>(end - clock.NowSteadyMs(), kStopCheckMs)));
        if (type == wanted || type == kCapError || type < 0) return type;
        // `ignoring` is used as the format itself, so it must contain exactly one conversion for
        // an unsigned value, such as %04x.
        if (type != 0) AuditLog(ignoring, static_cast<unsigned>(type));
    }
    return 0;
}

// Gets the server ready to receive. Success also means CapTestTakeResponse has stored the upload
// id, which the data packets and the results requests carry, so this must come before both.
bool CapBeginUpstream(UdpCapacityTest* t, bool final) {
    CapStreamRequest q;
    memcpy(q.serverId, t->info.serverId, kCapServerIdLength);
    q.packetSize = static_cast<uint32_t>(t->packetSize.load());
    q.pps = static_cast<uint32_t>(t->pps.load());
    q.pps16 = static_cast<uint16_t>(std::min<uint32_t>(q.pps, 65535));
    q.totalPackets = t->totalPackets;
    q.withResults = final ? 1 : 0;
    const std::vector<uint8_t> request = EncodeCapStreamRequest(t->token, true, q);
    const uint64_t heardBefore = t->heard;
    for (int attempt = 1; attempt <= kCapStartTries && !CapStopAsked(*t); ++attempt) {
        CapSend(t, request);
        int type = CapAwait(t, kCapUpstreamReady, kCapReadyWaitMs, "SendBeginUpstreamPacket: ignoring packet type %04x\n");
        if (type == kCapUpstreamReady) {
            AuditLog("SendBeginUpstreamPacket: OK\n");
            return true;
        }
        // A server that answered with an error will not change its mind.
        bool last = attempt == kCapStartTries || t->serverRefused;
        AuditLog("SendBeginUpstreamPacket: no response [retries=%s]\n", last ? "Giving up" : "Retrying");
        if (last) break;
    }
    AuditLog("SendBeginUpstreamPacket: failed\n");
    // Not a datagram of any kind to any try (a refusal is one): the server may be gone.
    t->serverSilent = t->heard == heardBefore && !CapStopAsked(*t);
    return false;
}

// Sends packet i when i x 1000 / pps ms have passed, sleeping to each due time; the packets sent.
uint32_t CapSendUpstream(UdpCapacityTest* t, uint32_t* endMs) {
    // The packet is built once and only its index bytes change from send to send, which keeps the
    // loop cheap at high rates.
    CapUpstreamData d;
    memcpy(d.serverId, t->info.serverId, kCapServerIdLength);
    d.uploadId = t->uploadId;
    d.magic = kCapUpstreamMagic;
    std::vector<uint8_t> packet = EncodeCapUpstreamData(t->token, d, static_cast<uint32_t>(t->packetSize.load()));
    // At least 1, because the due time is divided by it.
    const uint64_t pps = static_cast<uint64_t>(std::max(t->pps.load(), 1));
    const int64_t limit = 2 * static_cast<int64_t>(t->maxStreamMs);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    uint32_t sent = 0;
    for (uint32_t i = 0; i < t->totalPackets && !CapStopAsked(*t); ++i) {
        // Counted from the start, not from the last packet, so sleep errors do not add up. At 500
        // packets per second packet 250 is due at 500 ms; at 3000 the first three are all due at 0
        // ms and leave back to back.
        const int64_t due = start + static_cast<int64_t>(static_cast<uint64_t>(i) * 1000 / pps);
        int64_t now = clock.NowSteadyMs();
        if (due > now) {
            clock.SleepMs(due - now);
            now = clock.NowSteadyMs();
        }
        // Far behind schedule the stream is given up; the caller sees the shortfall in the count
        // returned.
        if (now - start > limit) break;
        // High byte first: packet 258 is written as 0, 0, 1, 2.
        for (size_t b = 0; b < 4; ++b) packet[kCapUpstreamIndexAt + b] = static_cast<uint8_t>(i >> (24 - 8 * b));
        // A full send buffer: wait until it drains, never past the stream's limit.
        bool done = false;
        while (!done && clock.NowSteadyMs() - start <= limit && !CapStopAsked(*t)) {
            ssize_t n = send(t->sock->fd, packet.data(), packet.size(), MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(packet.size())) {
                // The errors listed are passing ones, and ECONNREFUSED reports an earlier
                // datagram. For these the same packet is sent again after at most 10 ms of
                // waiting; any other error ends the stream.
                done = true;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR &&
                       errno != ECONNREFUSED) {
                break;
            } else {
                WaitForSocket(t->sock->fd, true, 10);
            }
        }
        // Stops at the first packet that could not leave, so those sent are an unbroken run from
        // index 0.
        if (!done) break;
        ++sent;
    }
    *endMs = static_cast<uint32_t>(clock.NowSteadyMs() - start);
    return sent;
}

// Runs in three steps: the server is made ready, the packets are sent at their pace, then the
// server's own record is fetched page by page. Loss, bytes and time come from those pages, since
// only the receiver knows what arrived.
void CapTestRequestUpStream(UdpCapacityTest* t, bool final) {
    AuditLog("Begin upstream test: PktsPerSec=%d, TotPkts=%u, PktSz=%d\n", t->pps.load(), t->totalPackets,
             t->packetSize.load());
    if (!CapBeginUpstream(t, final)) {
        AuditLog("Upstream test: no response from server\n\n");
        return;
    }
    AuditLog("begin packet ok, sending upstream...\n");
    uint32_t endMs = 0;
    uint32_t sent = CapSendUpstream(t, &endMs);
    AuditLog("%u packets sent in %ums\n", sent, endMs);
    if (sent < t->totalPackets) {
        AuditLog("%u packets discarded at %ums\n", t->totalPackets - sent, endMs);
        // This agent could not keep the rate up (a stop is not a limit of the agent).
        if (!CapStopAsked(*t)) t->agentLimit = true;
    }
    if (CapStopAsked(*t)) return;
    AuditLog("Sending upstream complete, downloading results...\n");
    // Gives packets still on the way time to reach the server before it is asked for its count.
    CapPause(*t, kCapPagePauseMs);
    CapResultsRequest q;
    memcpy(q.serverId, t->info.serverId, kCapServerIdLength);
    q.uploadId = t->uploadId;
    // One page is assumed until the first reply sets the real number, so the loop's bound can grow
    // while it runs.
    t->pages = 1;
    for (uint32_t page = 0; page < t->pages; ++page) {
        q.page = static_cast<uint8_t>(page);
        const uint64_t heardBefore = t->heard;
        bool got = false;
        for (int attempt = 1; attempt <= kCapPageTries && !got && !CapStopAsked(*t); ++attempt) {
            // The pause comes before a repeat only; the first request for a page leaves at once.
            if (attempt > 1) CapPause(*t, kCapPagePauseMs);
            CapSend(t, EncodeCapResultsRequest(t->token, q));
            int type = CapAwait(t, kCapResultsPage, kCapPageWaitMs, "SendRequestUpstreamResult: ignoring packet type %04x\n");
            got = type == kCapResultsPage;
            if (!got) AuditLog("SendRequestUpstreamResult: no response\n");
        }
        if (!got) {
            AuditLog("Failed to downloaded results\n");
            // The server answers a results request even when no packet came: not a datagram of
            // any kind to any try, and it may be gone.
            t->serverSilent = t->heard == heardBefore && !CapStopAsked(*t);
            // Pages already stored do not make a result: without the full set the stream stays
            // invalid.
            return;
        }
    }
    t->streamValid = true;
    AuditLog("Results downloaded ok\n");
}

// A stream that heard nothing may only have had every try lost on a bad path: the server is
// taken for gone when a fresh information request goes unanswered too, or when the stream before
// was silent as well (a server that answers that request but no stream is of no use either). The
// streams keep the server id and limits of the test's start.
bool CapServerGone(UdpCapacityTest* t) {
    // The count already includes the stream just run, so 2 means two silent ones in a row.
    if (t->silentStreams > 1) return true;
    AuditLog("No answer to the stream's requests: asking whether the server is still there\n");
    // The request overwrites `info` when it is answered, so the copy is put back afterwards
    // whatever the outcome.
    const CapInfo kept = t->info;
    const bool answered = CapTestRequestServerInfo(t);
    t->info = kept;
    if (answered) AuditLog("The server answers: the stream's datagrams were lost on the way\n");
    // A stop can cut the request short, and its silence then proves nothing about the server.
    return !answered && !CapStopAsked(*t);
}

// Lost packets keep the time of the packet before them (with no bytes), so the record stays in
// time order for the QoS slices.
void CapFillGaps(std::vector<DataTime>& times) {
    // Packets lost before the first arrival get time 0. Arrivals at 10 and 30 ms with a lost
    // packet between them become 10, 10, 30.
    int32_t previous = 0;
    for (DataTime& d : times) {
        if (d.bytes == 0) d.ms = previous;
        previous = d.ms;
    }
}

long long CapBps(int64_t bytesPerSec) { return static_cast<long long>(bytesPerSec) * 8; }

}  // namespace

// Plans the stream: rate in packets, number of packets, length and time limit. The fields are
// written only once all checks have passed, so a refusal leaves the earlier plan in place.
bool CapTestSetTotalPackets(UdpCapacityTest* t, int64_t rateBytesPerSec, int streamMs) {
    const int packetSize = t->packetSize.load();
    if (rateBytesPerSec <= 0 || packetSize <= 0 || streamMs <= 0) return false;
    CapStreamSize size;
    if (!CapSizeStream(static_cast<uint64_t>(rateBytesPerSec), static_cast<uint32_t>(packetSize),
                       static_cast<uint32_t>(streamMs), &size))
        return false;
    uint32_t totalPackets = size.totalPackets;
    const uint32_t maxBytesPerTest = t->info.limits.maxBytesPerTest;
    // Whole packets only: 1000000 bytes at 1000 bytes per packet allow 1000. A limit of 0 means
    // none.
    const uint32_t maxPackets = maxBytesPerTest / static_cast<uint32_t>(packetSize);
    if (maxBytesPerTest && totalPackets > maxPackets) {
        // The limit is smaller than one packet, so no stream is possible.
        if (maxPackets == 0) return false;
        int shorter = static_cast<int>(NormalDiv(maxPackets, 1000, size.pps));
        AuditLog("Stream length reduced from %dms to %dms by max transfer bytes (%u)\n", streamMs, shorter,
                 maxBytesPerTest);
        streamMs = shorter;
        totalPackets = maxPackets;
    }
    // A negative setting counts as 0, so the time limit is not shorter than the stream.
    const int64_t overrun = std::max(t->overrunPercent.load(), 0);
    t->pps = static_cast<int>(size.pps);
    t->totalPackets = totalPackets;
    t->streamMs = streamMs;
    // An overrun of 50 percent on 3000 ms gives 150 * 3000 / 100 = 4500 ms. The product is taken
    // in 64 bits and capped to fit an int.
    t->maxStreamMs = static_cast<int>(std::min<int64_t>((overrun + 100) * streamMs / 100, INT32_MAX));
    return true;
}

// Stores what a reply says in the test and returns its type, or 0 when it is of no use. A type is
// returned only after its body decoded, so callers may rely on the fields that go with it.
int CapTestTakeResponse(UdpCapacityTest* t, const uint8_t* bytes, int length, uint32_t arrivalMs) {
    (void)arrivalMs;
    CapHeader header;
    if (!DecodeCapHeader(bytes, length, &header)) return 0;
    // Every reply echoes this socket's token: anything else is not an answer to this test.
    if (memcmp(header.token.bytes, t->token.bytes, sizeof header.token.bytes) != 0) return 0;
    // Whatever it says, the server sent it: it is there.
    ++t->heard;
    switch (header.type) {
        case kCapDownstreamData: {
            uint32_t index = 0;
            if (!DecodeCapDownstreamData(bytes, length, &index)) return 0;
            t->packetIndex = index;
            return kCapDownstreamData;
        }
        case kCapError: {
            uint32_t code = 0;
            if (!DecodeCapError(bytes, length, &code)) return 0;
            // Makes CapBeginUpstream give up at once and is passed on in the stream's outcome.
            t->serverRefused = true;
            t->serverError = code;
            AuditLog("server error: %04x, %u\n", code, code);
            return kCapError;
        }
        case kCapInfo: {
            // Decoded into a local first, so a damaged reply leaves the known server information
            // alone.
            CapInfo info;
            if (!DecodeCapInfo(bytes, length, &info)) return 0;
            t->info = info;
            t->haveInfo = true;
            return kCapInfo;
        }
        case kCapUpstreamReady: {
            uint64_t id = 0;
            if (!DecodeCapUpstreamReady(bytes, length, &id)) return 0;
            t->uploadId = id;
            return kCapUpstreamReady;
        }
        case kCapResultsPage: {
            CapResultsPage page;
            if (!DecodeCapResultsPage(bytes, length, &page)) {
                AuditLog("Out Of Data Error processing upload page (Len = %d)\n", length);
                return 0;
            }
            // At least 1, as one page has just arrived.
            t->pages = std::max<uint32_t>(page.pages, 1);
            // In hundredths of a percent, so 10000 is total loss; a value from the server beyond
            // that is cut.
            t->lossX100 = std::clamp<int>(page.loss, 0, 10000);
            t->elapsedMs = page.elapsedMs;
            t->bytesReceived = page.bytes;
            // A pre-test stream has an empty record and stores nothing. A page received twice
            // writes the same slots again.
            CapStoreResultsPage(t->streamTimes, page);
            return kCapResultsPage;
        }
        default:
            AuditLog("Error processing packet type %04x. Last error = %u\n", static_cast<unsigned>(header.type),
                     t->serverError);
            return 0;
    }
}

CapStreamOutcome CapTestRequestStream(UdpCapacityTest* t, int64_t rateBytesPerSec, int streamMs, bool final) {
    CapStreamOutcome outcome;
    // The reply handlers only set these fields, so the last stream's values must be cleared here.
    // `silentStreams` is left alone, since it counts across streams.
    t->streamValid = false;
    t->serverRefused = false;
    t->serverError = 0;
    t->agentLimit = false;
    t->serverSilent = false;
    t->lossX100 = 0;
    t->elapsedMs = 0;
    t->bytesReceived = 0;
    t->pages = 1;
    t->achievedBps = -1;
    const int size = t->packetSize.load();
    if (!CapTestSetTotalPackets(t, rateBytesPerSec, streamMs)) {
        AuditLog("No packets to stream at %lldbps\n", CapBps(rateBytesPerSec));
        // A stream that did not start adds no cycle and no list entry, and its outcome keeps the
        // default values. The same holds when the socket fails below.
        return outcome;
    }
    if (!CapOpenSocket(t)) {
        AuditLog("Failed to create UDP socket\n");
        t->lastError.Set(kSocketFailed);
        return outcome;
    }
    t->streamTimes.clear();
    if (final) {
        // One slot per packet, so the total must be set first. Zero bytes marks a packet that has
        // not arrived, which CapFillGaps depends on.
        t->streamTimes.assign(t->totalPackets, DataTime{0, 0});
        t->finalStart = GetMsTicks();
        t->finalTest = 1;
    }
    if (t->direction.load() == kCapDirectionUpstream)
        CapTestRequestUpStream(t, final);
    else
        CapTestRequestDownStream(t, final);
    CapCloseSocket(t);
    // Any stream that heard something breaks the run of silent ones.
    t->silentStreams = t->serverSilent ? t->silentStreams + 1 : 0;
    // Must follow the count above, which CapServerGone reads, and the closing of the stream's
    // socket, since the check opens its own. Until here the flag meant a silent stream; from here
    // on it means a lost server.
    if (t->serverSilent) t->serverSilent = CapServerGone(t);
    int64_t achieved = -1;
    if (t->streamValid) {
        achieved = CapAchievedBitsPerSecond(t->bytesReceived, t->elapsedMs);
        int64_t packetRate = CapAchievedPacketRate(t->bytesReceived, static_cast<uint32_t>(size), t->elapsedMs);
        AuditLog("%llu bytes (%llu packets) received in %ums (%lld PktsPerSec)\n",
                 static_cast<unsigned long long>(t->bytesReceived),
                 static_cast<unsigned long long>(t->bytesReceived / static_cast<uint64_t>(size)), t->elapsedMs,
                 static_cast<long long>(packetRate));
    }
    t->achievedBps = achieved;
    {
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        // The three lists grow together under the lock, so one index describes the same stream in
        // each. Rates above the 32-bit range are stored as its maximum.
        t->cycleTargets.push_back(static_cast<uint32_t>(std::min<int64_t>(CapBps(rateBytesPerSec), UINT32_MAX)));
        // An invalid stream's -1 is listed as 0.
        t->cycleAchieved.push_back(static_cast<uint32_t>(std::clamp<int64_t>(achieved, 0, UINT32_MAX)));
        t->cycleLosses.push_back(static_cast<uint32_t>(t->lossX100));
    }
    ++t->cycles;
    outcome.valid = t->streamValid;
    outcome.serverRefused = t->serverRefused;
    outcome.agentLimit = t->agentLimit;
    outcome.serverSilent = t->serverSilent;
    outcome.lossX100 = t->lossX100;
    outcome.elapsedMs = static_cast<int>(std::min<uint32_t>(t->elapsedMs, INT32_MAX));
    outcome.maxStreamMs = t->maxStreamMs;
    outcome.achievedBps = achieved;
    return outcome;
}

// The steps build on each other: the configuration is fetched into `server`, whose capacity port
// the later requests use, then a ticket is awaited, then the limits are asked for.
int UDPCapTestConnect(UdpCapacityTest* t) {
    std::string name = NewServerFullDNSName(t->server);
    AuditLog("\nGetting Configuration of server '%s'\n", name.c_str());
    t->status = kStatusConnecting;
    if (!GetServerConfig(&t->server, [t] { return CapStopAsked(*t); })) {
        AuditLog("Failed getting configuration of server '%s'\n", name.c_str());
        // A stop also makes the steps fail, so it is asked for first, or the user's own stop would
        // be reported as an unreachable server.
        return CapStopAsked(*t) ? kTestStopped : kServerUnreachable;
    }
    t->status = kStatusWaiting;
    AuditLog("Starting capacity test to port %d\n", t->server.plain.capacityPort);
    if (WaitForServerTicket(t->server, &t->waitMs, &t->waitStart, [t] { return CapStopAsked(*t); }) < 0) {
        AuditLog("\nServer '%s' busy\n", name.c_str());
        return kServerBusy;
    }
    if (CapStopAsked(*t)) return kTestStopped;
    if (!CapTestRequestServerInfo(t)) {
        AuditLog("Failed to obtain capacity test server info\n");
        return CapStopAsked(*t) ? kTestStopped : kServerUnreachable;
    }
    return kTestOk;
}

// Connects, searches for the best rate with short streams, then confirms it with one long stream.
// Each way out sets a final status. Names ending in Bps hold bits per second, while `maxRate`,
// `start` and `result` are bytes per second.
void UDPCapTestRun(const std::shared_ptr<UdpCapacityTest>& test) {
    UdpCapacityTest* t = test.get();
    // Every stream has a socket of its own: stamping stays on across them from now on.
    ArrivalStampKeeper stamping;
    int code = UDPCapTestConnect(t);
    if (code != kTestOk) {
        CapFail(t, code);
        return;
    }
    const CapServerLimits limits = t->info.limits;
    const int size = t->packetSize.load();
    int64_t startBps = static_cast<int64_t>(std::max(t->initialKbps.load(), 0)) * 1000;
    // Widened before the multiplication, since eight times a 32-bit byte rate can exceed 32 bits.
    const int64_t serverBps = static_cast<int64_t>(limits.maxBytesPerSec) * 8;
    if (limits.maxBytesPerSec && startBps > serverBps) {
        startBps = serverBps;
        AuditLog("Initial bandwidth limited to %lldkBps by server\n", static_cast<long long>(startBps / 1000));
    } else {
        AuditLog("Initial bandwidth =  %lldkBps\n", static_cast<long long>(startBps / 1000));
    }
    // A limit of 0 means the server sets none; the search then still gets a finite ceiling.
    int64_t maxRate = limits.maxBytesPerSec ? limits.maxBytesPerSec : INT32_MAX;
    AuditLog("Packet size =  %d bytes\n", size);
    AuditLog("Max packet rate = %u (%lld bps)\n", limits.maxPps, CapBps(static_cast<int64_t>(limits.maxPps) * size));
    AuditLog("Significant loss is %d.%02d%%\n", t->significantLossX100.load() / 100, t->significantLossX100.load() % 100);
    AuditLog("No loss is %d.%02d%%\n", t->noLossX100.load() / 100, t->noLossX100.load() % 100);
    AuditLog("Delay after loss is %dms\n", t->delayAfterLossMs.load());
    AuditLog("Pre-test confirmations = %d\n", t->confirmations.load());
    // The packet limit as a byte rate: 1000 packets of 1400 bytes are 1400000 bytes per second.
    // The lower of the two limits becomes the ceiling.
    const int64_t ppsBytes = static_cast<int64_t>(limits.maxPps) * size;
    if (limits.maxPps && ppsBytes < maxRate) {
        AuditLog("MaxPacketRate (%u) reduces MaxBandwidth to %lld bps\n", limits.maxPps, CapBps(ppsBytes));
        maxRate = ppsBytes;
    }
    t->status = kStatusTesting;
    // A start above what the server takes would only be refused, stream after stream.
    if (startBps / 8 > maxRate) startBps = maxRate * 8;

    CapSearchSettings settings;
    settings.packetSize = size;
    settings.noLossX100 = t->noLossX100.load();
    settings.significantLossX100 = t->significantLossX100.load();
    settings.delayAfterLossMs = t->delayAfterLossMs.load();
    settings.verbose = t->verbose.load() != 0;
    // The search watches only `stop`, so an agent stop is copied into it before each stream. These
    // streams are not final and keep no arrival record.
    CapStreamRunner runner = [t](int64_t rate, int ms) {
        if (t->agentStop && t->agentStop->load()) t->stop = 1;
        return CapTestRequestStream(t, rate, ms, false);
    };
    // Shared by all pre-tests, so a later one builds on the best rates found so far.
    CapSearchState state;
    int64_t result = 0;
    int64_t start = startBps / 8;
    // One pre-test always remains, whatever the setting, as the final stream needs its result.
    const int pretests = std::max(t->confirmations.load(), 1);
    for (int i = 1; i <= pretests; ++i) {
        if (CapStopAsked(*t) || state.serverLimit || state.agentLimit || state.serverSilent) break;
        AuditLog("\nUDP Capacity pretest %d of %d\n", i, pretests);
        int64_t found = UDPCapTestPreTest(&state, settings, start, maxRate, runner, &t->stop);
        t->serverLimit = state.serverLimit;
        // The best of all rounds counts; a poorer later round does not lower it.
        result = std::max(result, found);
        // The next round starts at the best rate without loss, else at the best with slight loss,
        // else at what this round returned.
        start = state.bestNoLoss ? state.bestNoLoss : state.bestSlightLoss ? state.bestSlightLoss : found;
        // With nothing found, half the initial rate is tried: 8000000 bits per second starts at
        // 1000000 bytes and goes on at 500000.
        if (start < 1) start = startBps / 16;
    }
    // Tested before silence, so a stopped test is not reported as an unreachable server.
    if (CapStopAsked(*t) || state.stopped) {
        CapFail(t, kTestStopped);
        return;
    }
    if (state.serverSilent) {
        AuditLog("Capacity test server not answering\n");
        CapFail(t, kServerUnreachable);
        return;
    }
    if (result > 0) {
        AuditLog("\nFinal test with bandwidth = %llubps\n", static_cast<unsigned long long>(CapBps(result)));
        CapStreamOutcome o = CapTestRequestStream(t, result, t->finalMs.load(), true);
        if (CapStopAsked(*t)) {
            CapFail(t, kTestStopped);
            return;
        }
        if (o.serverSilent) {
            AuditLog("Capacity test server not answering\n");
            CapFail(t, kServerUnreachable);
            return;
        }
        // A valid stream may still have no measurable rate; it then ends as no data below.
        if (o.valid && o.achievedBps > 0) {
            AuditLog("Final reading: Achieved %lldKbps with loss=%0.3f%%\n", static_cast<long long>(o.achievedBps / 1000),
                     o.lossX100 / 100.0);
            // Must run before the quality figure, which reads the record as a series in time
            // order.
            CapFillGaps(t->streamTimes);
            int qos = GetQosX10(t->streamTimes.data(), static_cast<int>(t->streamTimes.size()), 0, 5);
            {
                // The figures, the record and the valid flag change under one lock, so a reader
                // holding it sees them together.
                std::lock_guard<std::mutex> lock(t->resultsMutex);
                t->qosX10 = qos;
                t->finalLossX100 = o.lossX100;
                t->dataTimes = std::move(t->streamTimes);
                t->valid = true;
            }
            // A moved-from vector has no promised content, so it is emptied explicitly.
            t->streamTimes.clear();
            // Set after the results are in place, so completion is not announced ahead of them.
            t->status = kStatusComplete;
            AuditLog("UDP %s capacity is around %lldKbps at %d bytes per packet\n",
                     t->direction.load() == kCapDirectionUpstream ? "upstream" : "downstream",
                     static_cast<long long>(o.achievedBps / 1000), size);
            return;
        }
    }
    // Reached when no pre-test found a rate, or when the final stream gave nothing to measure.
    AuditLog("Failed to measure line capacity\n");
    CapFail(t, kNoData);
}

}  // namespace Trevanta

/*
 * Serves UDP capacity streams from one shared socket. A listener thread decodes each datagram and
 * answers information requests itself, while a begin request that passes the limits gets a stream
 * thread of its own. Downstream threads send packets on a timetable; upstream threads count what
 * arrives and answer with pages of results. Upstream data and results requests still reach the
 * listener's socket, so it finds the collecting thread by upload id and queues the datagram to it.
 * Stopping runs in the order listener, stream threads, socket, because they all use the same
 * descriptor.
 */
#include "testlib/udp_capacity_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "foundation/clock.h"
#include "testlib/arrival_stamps.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/listener_slot.h"
#include "testlib/run_clock.h"
#include "testlib/satellite_threads.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"

namespace Trevanta {

namespace {

// Longest wait before the listener and the upstream threads look at their stop flags and deadlines
// again.
constexpr int kPollMs = 100;
constexpr int kSocketBuffer = 2 * 1024 * 1024;
// One byte more than the largest packet: UDP cuts a datagram to the buffer, so without the spare
// byte an oversized one would look like a packet of exactly the maximum size.
constexpr int kCapacityReadBytes = kCapMaxPacketSize + 1;
// The upstream thread collects for the stream length and this long after it.
constexpr int64_t kUpstreamWindowMs = 60000;
// Once results were asked for, a thread that hears nothing more for this long ends.
constexpr int64_t kResultsIdleMs = 10000;
constexpr size_t kPerMsBlock = 1000;
// Page number and page count travel as single bytes, so pages run from 0 to 254.
constexpr int kMaxPages = 255;
// Given separately to the listener and to each of the two thread lists, so the waits of one stop
// can add up.
constexpr int kStopWaitMs = 30000;

// Read by the listener thread while other threads may set them. Each is atomic by itself, so a
// reader may see a mix of old and new limits during a change.
std::atomic<uint32_t> maxPps{kDefaultCapMaxPps};
std::atomic<uint32_t> maxBytesPerTest{kDefaultCapMaxBytesPerTest};
std::atomic<uint32_t> maxBytesPerSec{kDefaultCapMaxBytesPerSec};

// Values go in by position: bytes per test, bytes per second, packets per second. UdpCapSetLimits
// takes them in a different order.
CapServerLimits Limits() { return {maxBytesPerTest.load(), maxBytesPerSec.load(), maxPps.load()}; }

// Held through shared pointers: the listener thread has its own reference, so this stays valid for
// it even if a stop gives up waiting.
struct CapListener {
    int requestedPort = 0;
    SOCK* sock = nullptr;  // shared by the listener and its stream threads; closed by Stop
    std::atomic<int> port{0};
    std::atomic<bool> stop{false};
    std::mutex endMutex;
    std::condition_variable endChanged;
    bool ended = false;  // guarded by endMutex
    SatServerThreadList downstreams;
    SatServerThreadList upstreams;
    TestHandle handle = nullptr;
};

// What a stream thread needs to know, handed over through the record's `extra`. It is filled
// before the thread starts and not changed afterwards, so it is read without a lock. `uploadId`
// stays 0 for a downstream stream.
struct CapSession {
    CapStreamRequest request;
    CapToken token;
    uint64_t uploadId = 0;
};


// The generator is shared, hence the mutex. Zero is drawn again, as it is the value of a session
// without an upload id.
uint64_t NewUploadId() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    uint64_t id = 0;
    while (id == 0) id = generator();
    return id;
}

void SendTo(const SatServerThread* record, const std::vector<uint8_t>& packet) {
    udp_sendto(record->socket->fd, packet.data(), static_cast<int>(packet.size()), record->address,
               static_cast<int>(record->port & 0xFFFF));
}

void SendToPeer(int fd, const std::vector<uint8_t>& packet, uint32_t address, int port) {
    udp_sendto(fd, packet.data(), static_cast<int>(packet.size()), address, port);
}

// Nominal stream length: 500 packets at 250 per second give 2000 ms. The product is taken in 64
// bits because 5,000,000 packets x 1000 would already overflow 32.
uint32_t StreamMs(const CapStreamRequest& q) {
    return q.pps ? static_cast<uint32_t>(static_cast<uint64_t>(q.totalPackets) * 1000 / q.pps) : 0;
}

// Sends packet i when i x 1000 / pps ms have passed, sleeping to each due time.
void DownstreamThread(SatServerThread* record) {
    SatServerThreadInit(record);
    const auto session = std::static_pointer_cast<CapSession>(record->extra);
    const CapStreamRequest& q = session->request;
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    for (uint32_t i = 0; i < q.totalPackets && !record->stop.load(); ++i) {
        // Counted from the start, not from the previous packet, so sleeping too long does not add
        // up: a late thread sends without waiting until it has caught up. At 3000 packets per
        // second, packets 0 to 2 are due at 0 ms and 3 to 5 at 1 ms. The division relies on
        // StartStream having refused a zero rate.
        const int64_t due = start + static_cast<int64_t>(static_cast<uint64_t>(i) * 1000 / q.pps);
        const int64_t wait = due - clock.NowSteadyMs();
        if (wait > 0) clock.SleepMs(wait);
        SendTo(record, EncodeCapDownstreamData(session->token, i, q.packetSize));
    }
    SatServerThreadExit(record);
}

void UpstreamThread(SatServerThread* record) {
    SatServerThreadInit(record);
    const auto session = std::static_pointer_cast<CapSession>(record->extra);
    const CapStreamRequest& q = session->request;
    // The id must be registered before the ready answer leaves: the client may send data with it
    // at once, and HandleDatagram drops data whose id it cannot find.
    SetSatServerThreadResultsId(record, session->uploadId);
    SendTo(record, EncodeCapUpstreamReady(session->token, session->uploadId));
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    const int64_t window = StreamMs(q) + kUpstreamWindowMs;
    // Sized for the stream and its overrun; later milliseconds are not recorded.
    const size_t perMsLimit = static_cast<size_t>(StreamMs(q)) * 2 + kPerMsBlock;
    // Bytes received in each millisecond, counted from the first data packet.
    std::vector<uint32_t> perMs;
    uint64_t received = 0;
    uint64_t bytes = 0;
    int64_t first = -1;
    int64_t last = -1;
    uint32_t expected = 0;
    uint32_t outOfOrder = 0;
    int64_t resultsAsked = -1;
    std::vector<uint8_t> item;
    while (!record->stop.load()) {
        const int64_t now = clock.NowSteadyMs();
        if (now - start > window) break;
        // Only a results request moves `resultsAsked`, so a client fetching page after page keeps
        // the thread going, though not past the window above.
        if (resultsAsked >= 0 && now - resultsAsked > kResultsIdleMs) break;
        uint32_t arrival = 0;
        if (!TakeSatServerThreadItem(record, &item, kPollMs, &arrival)) continue;
        CapHeader header;
        if (!DecodeCapHeader(item.data(), static_cast<int>(item.size()), &header)) continue;
        // When the datagram came, not when this thread got to it (the listener and this thread
        // may both have been held up meanwhile): its ticks are the low 32 bits of the clock.
        const int64_t at = start + static_cast<int32_t>(arrival - static_cast<uint32_t>(start));
        // A repeated begin, queued here by StartStream, gets the same upload id again and leaves
        // the counts alone.
        if (header.type == kCapBeginUpstream) {
            SendTo(record, EncodeCapUpstreamReady(session->token, session->uploadId));
        } else if (header.type == kCapUpstreamData) {
            CapUpstreamData data;
            if (!DecodeCapUpstreamData(item.data(), static_cast<int>(item.size()), &data)) continue;
            // Duplicates count too, so this can exceed the number of packets sent;
            // UdpCapResultsPage clamps the loss for that case.
            ++received;
            bytes += item.size();
            if (first < 0) first = at;
            last = at;
            if (data.magic == kCapUpstreamMagic) {
                // Indexes 0, 1, 4, 2 leave `expected` at 5 and count the 2 as out of order. A
                // duplicate counts the same way. This feeds only the log line at the end; the
                // reported loss comes from `received`.
                if (data.index == expected) {
                    ++expected;
                } else if (data.index < expected) {
                    ++outOfOrder;
                } else {
                    expected = data.index + 1;  // a gap: the packets between are lost
                }
            }
            if (q.withResults) {
                // An arrival dated before the first one would turn into a huge unsigned value,
                // which the limit check then drops.
                const size_t ms = static_cast<size_t>(at - first);
                if (ms < perMsLimit) {
                    // Grows in whole blocks: millisecond 1500 makes the size 2000. New slots start
                    // at zero, and the index is valid after the resize.
                    if (ms >= perMs.size()) perMs.resize((ms / kPerMsBlock + 1) * kPerMsBlock, 0);
                    perMs[ms] += static_cast<uint32_t>(item.size());
                }
            }
        } else if (header.type == kCapResultsRequest) {
            CapResultsRequest request;
            if (!DecodeCapResultsRequest(item.data(), static_cast<int>(item.size()), &request)) continue;
            resultsAsked = at;
            // Time between first and last data packet, so 0 for none or for a single one.
            const uint32_t elapsed = first >= 0 ? static_cast<uint32_t>(last - first) : 0;
            // Each page is built from the counts as they stand now, and collecting goes on
            // afterwards; packets that arrive between two requests can change later pages.
            SendTo(record, EncodeCapResultsPage(session->token,
                                                UdpCapResultsPage(perMs, q.withResults != 0, elapsed, bytes, received,
                                                                  q.totalPackets, request.page)));
        }
    }
    if (outOfOrder) AuditLog("UdpCapServer: %u packets out of order\n", outOfOrder);
    SatServerThreadExit(record);
}

// The upstream collection of one client run: its address, its port and its token.
SatServerThreadRef FindUpstreamOfRun(SatServerThreadList* list, uint32_t address, int port, const CapToken& token) {
    // The list is walked under its lock, and the reference is taken before the lock is released.
    LockThreadList();
    SatServerThreadRef found;
    for (auto it = list->records.rbegin(); it != list->records.rend() && !found; ++it) {
        const SatServerThread& r = **it;
        if (r.address != address || (r.port & 0xFFFF) != (static_cast<uint32_t>(port) & 0xFFFF)) continue;
        const auto session = std::static_pointer_cast<CapSession>(r.extra);
        if (session && memcmp(session->token.bytes, token.bytes, sizeof token.bytes) == 0) found = *it;
    }
    ReleaseThreadList();
    return found;
}

// Runs on the listener thread. A request that does not decode is dropped without an answer; one
// over the limits gets an error packet; otherwise a thread is started or, for a repeated upstream
// begin, the running one is told.
void StartStream(CapListener& listener, const uint8_t* bytes, int length, bool upstream, uint32_t address,
                 int port, uint32_t arrival) {
    auto session = std::make_shared<CapSession>();
    CapHeader header;
    if (!DecodeCapHeader(bytes, length, &header) ||
        !DecodeCapStreamRequest(bytes, length, upstream, &session->request)) {
        return;
    }
    session->token = header.token;
    const int fd = listener.sock->fd;
    // Must come before any thread starts: it also rules out a rate of zero, by which
    // DownstreamThread divides.
    if (!UdpCapStreamAllowed(session->request, Limits())) {
        SendToPeer(fd, EncodeCapError(header.token, kCapRefused), address, port);
        return;
    }
    if (upstream) {
        // A repeated begin (the ready answer was lost) goes to the thread already collecting for
        // that run; a new run from a reused source port has a new token and gets its own.
        if (auto running = FindUpstreamOfRun(&listener.upstreams, address, port, header.token)) {
            PostSatServerThreadItem(running.get(), bytes, length, arrival);
            return;
        }
        // Only upstream streams need an id, since only their later packets must be matched to a
        // thread.
        session->uploadId = NewUploadId();
    }
    StartSatServThread(listener.sock, address, static_cast<uint32_t>(port), 0,
                       upstream ? &listener.upstreams : &listener.downstreams,
                       upstream ? UpstreamThread : DownstreamThread, upstream ? "trv-cap-up" : "trv-cap-down", 0,
                       session, false);
}

// The upload id after the header and server id of a 520 or 521.
bool UploadIdOf(const uint8_t* bytes, int length, uint64_t* id) {
    // Whichever decoder accepts the packet supplies the id. If neither does, `*id` is untouched
    // and the caller drops the datagram.
    CapResultsRequest request;
    CapUpstreamData data;
    if (DecodeCapUpstreamData(bytes, length, &data)) {
        *id = data.uploadId;
        return true;
    }
    if (DecodeCapResultsRequest(bytes, length, &request)) {
        *id = request.uploadId;
        return true;
    }
    return false;
}

void HandleDatagram(CapListener& listener, const uint8_t* bytes, int length, uint32_t address, int port,
                    uint32_t arrival) {
    CapHeader header;
    if (!DecodeCapHeader(bytes, length, &header)) return;
    switch (header.type) {
        case kCapInfoRequest: {
            char id[kCapServerIdLength + 1];
            snprintf(id, sizeof id, "%08x%04x%08x", address, static_cast<unsigned>(port) & 0xFFFF, GetMsTicks());
            SendToPeer(listener.sock->fd, EncodeCapInfo(header.token, id, Limits()), address, port);
            return;
        }
        case kCapStartDownstream:
        case kCapBeginUpstream:
            StartStream(listener, bytes, length, header.type == kCapBeginUpstream, address, port, arrival);
            return;
        case kCapUpstreamData:
        case kCapResultsRequest: {
            uint64_t id = 0;
            if (!UploadIdOf(bytes, length, &id)) return;
            // A datagram for an unknown or finished upload is dropped silently. Counting is left
            // to the upstream thread, which keeps the listener free to read the socket.
            if (auto record = FindServerThreadFromResultsId(&listener.upstreams, id)) {
                PostSatServerThreadItem(record.get(), bytes, length, arrival);
            }
            return;
        }
        default:
            return;
    }
}

// Takes ownership of the heap-allocated shared pointer in `argument`, which keeps the listener
// alive until this function returns.
void RunListener(void* argument) {
    std::unique_ptr<std::shared_ptr<CapListener>> holder(static_cast<std::shared_ptr<CapListener>*>(argument));
    CapListener& listener = **holder;
    AuditLog("UdpCapServerRun: listening on port %d\n", listener.port.load());
    std::vector<uint8_t> buffer(kCapacityReadBytes);
    ArrivalOrder arrivals;
    while (!listener.stop.load()) {
        const int ready = WaitForSocket(listener.sock->fd, false, kPollMs);
        // A failed wait ends the listener as a stop would, but stream threads already running have
        // their own stop flags and carry on.
        if (ready < 0) break;
        if (ready == 0) continue;
        uint32_t arrival = 0;
        sockaddr_in from{};
        const int n = ReceiveStamped(listener.sock->fd, buffer.data(), kCapacityReadBytes, &arrival, &from);
        // A datagram longer than any packet we take is nobody's stream packet.
        if (n <= 0 || n > static_cast<int>(kCapMaxPacketSize)) continue;
        // Address and port are in host byte order from here on, in the records as well as in the
        // replies.
        HandleDatagram(listener, buffer.data(), n, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
                       arrivals.InOrder(arrival));
    }
    // The last step, after the final use of the socket: StopListener may close it once it sees
    // `ended`. The lock is declared after `holder`, so it is released before the reference that
    // keeps its mutex alive.
    std::lock_guard<std::mutex> lock(listener.endMutex);
    listener.ended = true;
    listener.endChanged.notify_all();
}

// The slot has already let go of it.
void StopListener(const std::shared_ptr<CapListener>& listener) {
    AuditLog("Terminating Server Thread\n");
    // The listener goes first: once it has ended, no new stream thread can join the lists that are
    // stopped below.
    listener->stop.store(true);
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    bool listenerEnded = false;
    {
        std::unique_lock<std::mutex> lock(listener->endMutex);
        while (!listener->ended && clock.NowSteadyMs() - start < kStopWaitMs) {
            // The deadline runs on the library clock but this wait on real time, so it is kept
            // short and the deadline is checked again after each one.
            listener->endChanged.wait_for(lock, std::chrono::milliseconds(2));
        }
        listenerEnded = listener->ended;
    }
    bool threadsEnded = true;
    for (SatServerThreadList* list : {&listener->downstreams, &listener->upstreams}) {
        StopSatServerThreads(list);
        // The wait stands before the `&&` so that the second list is still waited for when the
        // first has timed out.
        threadsEnded = WaitForSatServerThreadList(list, kStopWaitMs) && threadsEnded;
    }
    // The socket is shared: it is closed only once nothing can use it any more.
    if (listenerEnded && threadsEnded) {
        // If something is still running the socket stays open, because a closed descriptor's
        // number can be given to another socket and a late send would then go there.
        CloseSocket(listener->sock);
        listener->sock = nullptr;
    }
    RemoveHandle(listener->handle, kUdpCapServerMagic);
    AuditLog("Server Thread Terminated\n");
}

// Returns kTestOk with the thread running, or an error code with `sock` null and nothing left
// open.
int OpenListener(const std::shared_ptr<CapListener>& listener, int port) {
    listener->sock = NewSocketAndBind(SOCK_DGRAM, 0, port, true);
    if (!listener->sock) {
        AuditLog("UdpCapServerRun: failed to create socket\n");
        return kNoResource;
    }
    SetSockBufferSize(listener->sock, 0, kSocketBuffer);
    SetSockBufferSize(listener->sock, 1, kSocketBuffer);
    // Upstream packets are dated by when they came (ReceiveStamped), not when this thread got to
    // them: a listener held up would otherwise shorten or stretch what the stream measures.
    EnableArrivalStamps(listener->sock->fd);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // Asks for the port really bound, which the system chooses when `port` is 0. It is stored
    // before the thread starts, as the thread logs it.
    if (getsockname(listener->sock->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        CloseSocket(listener->sock);
        listener->sock = nullptr;
        return kNoResource;
    }
    listener->port.store(ntohs(a.sin_port));
    // A thread argument is a bare pointer, so a heap copy carries the shared ownership across.
    // RunListener frees it; if the thread does not start, it must be freed here.
    auto* argument = new std::shared_ptr<CapListener>(listener);
    if (StartThread(RunListener, argument, false, nullptr, "trv-cap-srv") != 1) {
        delete argument;
        CloseSocket(listener->sock);
        listener->sock = nullptr;
        return kThreadFailed;
    }
    return kTestOk;
}

// Created on first use and shared by all the public start, stop, check and port calls.
ListenerSlot<CapListener>& CapacitySlot() {
    static ListenerSlot<CapListener> slot(kUdpCapServerMagic, OpenListener, StopListener);
    return slot;
}

}  // namespace

bool UdpCapStreamAllowed(const CapStreamRequest& q, const CapServerLimits& limits) {
    // Needed before the division in the last line. The products below are taken in 64 bits so that
    // a huge request cannot wrap round to a small number and pass. Example: 2000 packets of 300
    // bytes at 1000 per second need 300,000 bytes per second, 600,000 bytes in total and 2000 ms.
    // A value equal to its limit is allowed.
    if (q.pps == 0 || q.totalPackets == 0) return false;
    if (q.packetSize > kCapMaxPacketSize) return false;
    if (q.pps > limits.maxPps) return false;
    if (static_cast<uint64_t>(q.pps) * q.packetSize > limits.maxBytesPerSec) return false;
    if (static_cast<uint64_t>(q.totalPackets) * q.packetSize > limits.maxBytesPerTest) return false;
    return static_cast<uint64_t>(q.totalPackets) * 1000 / q.pps <= kCapMaxStreamMs;
}

// Fills in the totals for every request; the per-millisecond entries are added only when
// `withResults` is set.
CapResultsPage UdpCapResultsPage(const std::vector<uint32_t>& perMs, bool withResults, uint32_t elapsedMs,
                                 uint64_t bytes, uint64_t received, uint32_t totalPackets, int page) {
    CapResultsPage p;
    p.elapsedMs = elapsedMs;
    // Saturates at the 32-bit maximum instead of wrapping.
    p.bytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
    // Hundredths of a percent: 950 of 1000 packets give 10000 - 9500 = 500, or 5%. With duplicates
    // the result can fall below zero and is clamped to 0. A stream of no packets counts as fully
    // lost.
    int64_t loss = totalPackets ? 10000 - static_cast<int64_t>(received * 10000 / totalPackets) : 10000;
    p.loss = static_cast<int16_t>(std::clamp<int64_t>(loss, 0, 10000));
    // A negative page is answered as page 0. A page of 255 or more is reported as 254 but gets no
    // entries, because the loop below tests the unclamped `page`.
    p.page = static_cast<uint8_t>(std::clamp(page, 0, kMaxPages - 1));
    p.pages = 1;
    if (!withResults) return p;
    std::vector<std::pair<int32_t, int32_t>> entries;
    for (size_t ms = 0; ms < perMs.size(); ++ms) {
        // Only milliseconds in which something arrived become entries, so pages count entries, not
        // time.
        if (perMs[ms]) entries.emplace_back(static_cast<int32_t>(ms), static_cast<int32_t>(perMs[ms]));
    }
    // Rounded up, so one entry beyond a full page makes a second page. No entries still make one,
    // empty page, and entries past the last numbered page are not delivered.
    const size_t pages = std::clamp<size_t>((entries.size() + kCapEntriesPerPage - 1) / kCapEntriesPerPage, 1,
                                            static_cast<size_t>(kMaxPages));
    p.pages = static_cast<uint8_t>(pages);
    const size_t from = static_cast<size_t>(p.page) * kCapEntriesPerPage;
    p.firstIndex = static_cast<int32_t>(from);
    // A page past the end starts beyond the entries and comes back empty.
    for (size_t i = from; i < entries.size() && i < from + kCapEntriesPerPage && page < kMaxPages; ++i) {
        p.entries.push_back(entries[i]);
    }
    return p;
}

// Zero restores a limit's default. Limits are checked when a stream is requested, so streams
// already running keep going under the old ones.
void UdpCapSetLimits(uint32_t pps, uint32_t perTest, uint32_t perSec) {
    maxPps.store(pps ? pps : kDefaultCapMaxPps);
    maxBytesPerTest.store(perTest ? perTest : kDefaultCapMaxBytesPerTest);
    maxBytesPerSec.store(perSec ? perSec : kDefaultCapMaxBytesPerSec);
}

uint32_t UdpCapGetMaxPPS() { return maxPps.load(); }
uint32_t UdpCapGetMaxBytesPerTest() { return maxBytesPerTest.load(); }
uint32_t UdpCapGetMaxBytesPerSec() { return maxBytesPerSec.load(); }

int UdpCapServerStart(TestHandle* handle, int port, int verbose) {
    (void)verbose;
    return CapacitySlot().Start(handle, port);
}

int UdpCapServerStop(TestHandle handle) { return CapacitySlot().StopHandle(handle); }

int CheckUdpServerThread(int port) { return CapacitySlot().Check(port); }

int UdpCapServerGetPort(TestHandle handle, int* port) { return CapacitySlot().Port(handle, port); }

}  // namespace Trevanta

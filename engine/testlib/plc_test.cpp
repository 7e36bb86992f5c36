#include "testlib/plc_test.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "foundation/clock.h"
#include "testlib/agent_interfaces.h"
#include "testlib/arrival_stamps.h"
#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/plc_messages.h"
#include "testlib/plc_report.h"
#include "testlib/report_fields.h"
#include "testlib/sockets.h"
#include "testlib/task_servers.h"
#include "testlib/test_errors.h"
#include "testlib/test_report.h"

namespace Trevanta {

namespace {

std::atomic<uint32_t> plcDiscoveryAddress{0};

constexpr int64_t kPlcAnswerWaitMs = 2000;
constexpr int64_t kPlcReadGraceMs = 5000;
constexpr int64_t kPlcPauseMs = 1000;
constexpr int64_t kPlcStopSettleMs = 100;
// Waits are cut into slices so a stop request is seen quickly.
constexpr int64_t kPlcWaitSliceMs = 10;
// Only the type, stream id and sequence number are read: a longer datagram is cut here.
constexpr int kPlcReceiveBytes = 64;

bool PlcStopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// Real monotonic milliseconds: the arrival times are what the test measures.
int64_t PlcArrivalNowMs() { return QV::SystemClock().NowSteadyMs(); }

// One datagram without waiting: its bytes, sender (host order) and arrival time on the real
// monotonic clock. The kernel's receive stamp (SO_TIMESTAMPNS) dates it, so a late wake-up of
// this thread does not add to the jitter measured; only its age is taken from the stamp, so the
// wall clock's offset does not matter. -1 when nothing waits.
int PlcReceive(int fd, uint8_t* buffer, size_t size, uint32_t* from, int* port, int64_t* arrivalMs) {
    sockaddr_in peer{};
    iovec io{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &message, 0);
    if (n < 0) return -1;
    *from = ntohl(peer.sin_addr.s_addr);
    *port = ntohs(peer.sin_port);
    *arrivalMs = PlcArrivalNowMs();
    int64_t ageNs = 0;
    if (ArrivalAgeNs(message, &ageNs)) *arrivalMs -= ageNs / 1000000;
    return static_cast<int>(n);
}

bool PlcSend(int fd, const std::vector<uint8_t>& message, uint32_t address, int port) {
    return !message.empty() &&
           udp_sendto(fd, message.data(), static_cast<int>(message.size()), address, port) ==
               static_cast<int>(message.size());
}

// Reads datagrams until `accept` takes one or `waitMs` of the library clock pass (or a stop);
// with `realFloor`, also not before `waitMs` of real time: the server's answer comes in real
// time, so a library clock run faster than real time never shortens the wait for it below what
// the server is given on a real clock. `accept` sees each datagram with its sender and arrival
// time; true ends the wait.
template <typename Accept>
bool PlcAwait(int fd, int64_t waitMs, bool realFloor, const std::atomic<bool>* stop, Accept accept) {
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    const int64_t realStart = PlcArrivalNowMs();
    uint8_t buffer[kPlcReceiveBytes];
    for (;;) {
        uint32_t from = 0;
        int port = 0;
        int64_t arrivalMs = 0;
        int n = PlcReceive(fd, buffer, sizeof buffer, &from, &port, &arrivalMs);
        if (n >= 0 && accept(buffer, static_cast<size_t>(n), from, port, arrivalMs)) return true;
        // Checked after every datagram too: a flood from anyone never holds the wait open.
        if (PlcStopped(stop)) return false;
        int64_t left = waitMs - (clock.NowSteadyMs() - start);
        if (realFloor) left = std::max(left, waitMs - (PlcArrivalNowMs() - realStart));
        if (left <= 0) return false;
        if (n < 0 && WaitForSocket(fd, false, std::min(left, kPlcWaitSliceMs)) < 0) return false;
    }
}

void PlcPause(int64_t ms, const std::atomic<bool>* stop) {
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    for (int64_t left = ms; left > 0 && !PlcStopped(stop); left = ms - (clock.NowSteadyMs() - start)) {
        clock.SleepMs(std::min(left, kPlcWaitSliceMs));
    }
}

bool StartPLCStream(int fd, PlcTestRecord* record, const std::atomic<bool>* stop) {
    const PlcSettings& s = record->settings;
    if (!PlcSend(fd, BuildPlcStartStream(static_cast<uint32_t>(record->spec.payloadSize), s.spacingMs,
                                         s.packetsPerInterval),
                 record->server, record->serverPort)) {
        return false;
    }
    auto started = [record](const uint8_t* data, size_t n, uint32_t from, int port, int64_t) {
        return from == record->server && port == record->serverPort &&
               ReadPlcStreamStarted(data, n, &record->streamId);
    };
    return PlcAwait(fd, kPlcAnswerWaitMs, true, stop, started);
}

void StopPLCStream(int fd, const PlcTestRecord& record) {
    PlcSend(fd, BuildPlcStopStream(), record.server, record.serverPort);
    PlcPause(kPlcStopSettleMs, nullptr);
}

void LogPlcFigures(const PlcTestRecord& record) {
    const PlcFigures& f = record.figures;
    const PlcAggregates& a = record.aggregates;
    AuditLog("Loss: Pkts=%u[%llu], Contiguous=%u[%u], Distributed=%u[%u]\n", f.lost,
             static_cast<unsigned long long>(a.lost), f.longestRun, a.longestRun, f.worstWindow, a.worstWindow);
    AuditLog("Jitter: Max=%u[%u] at Pkt %u, Av=%d.%d\n", f.maxJitter, a.maxJitter, f.maxJitterPacket,
             f.meanJitterX10 / 10, f.meanJitterX10 % 10);
    AuditLog("Order: %u[%llu]\n", f.outOfOrder, static_cast<unsigned long long>(a.outOfOrder));
    AuditLog("Duplicates: %u\n", f.duplicates);
    uint64_t counts[5];
    if (!PlcCosPeriodCounts(record.interval.Arrivals(), record.settings.spacingMs, counts)) return;
    AuditLog("\nConsistency of service\n");
    for (int i = 0; i < 5; ++i) {
        AuditLog("Period %d = %llu Packets\n", i + 1, static_cast<unsigned long long>(counts[i]));
    }
    if (f.cosX10 < 0) return;
    AuditLog("Min = %llu, Max = %llu\n", static_cast<unsigned long long>(*std::min_element(counts, counts + 5)),
             static_cast<unsigned long long>(*std::max_element(counts, counts + 5)));
    AuditLog("CoS = %d.%d%%\n", f.cosX10 / 10, f.cosX10 % 10);
}

}  // namespace

void SetPlcDiscoveryAddress(uint32_t address) { plcDiscoveryAddress.store(address); }

uint32_t GetPlcDiscoveryAddress() {
    uint32_t set = plcDiscoveryAddress.load();
    if (set != 0) return set;
    uint32_t local = GetLocalIPAddress();
    return local == 0 ? 0 : (local & 0xFFFFFF00u) | 0xFFu;
}

bool FindPLCServer(int fd, uint32_t address, uint32_t* server, int* port, const std::atomic<bool>* stop) {
    if (!PlcSend(fd, BuildPlcFindServer(), address, kPlcServerPort)) {
        AuditLog("Failed to find PLCServer\n");
        return false;
    }
    auto here = [&](const uint8_t* data, size_t n, uint32_t from, int fromPort, int64_t) {
        if (!ReadPlcServerHere(data, n) || from == 0) return false;
        *server = from;
        *port = fromPort;
        return true;
    };
    bool found = PlcAwait(fd, kPlcAnswerWaitMs, true, stop, here);
    if (!found) AuditLog("Failed to find PLCServer\n");
    return found;
}

bool PLCTestSession(int fd, PlcTestRecord* record, const std::atomic<bool>* stop) {
    if (!StartPLCStream(fd, record, stop)) return false;
    PlcInterval& interval = record->interval;
    if (!interval.Reset(record->settings, record->streamId, PlcArrivalNowMs())) return false;
    const int64_t readMs =
        static_cast<int64_t>(record->settings.packetsPerInterval) * record->settings.spacingMs + kPlcReadGraceMs;
    uint32_t duplicates = 0;
    auto take = [&](const uint8_t* data, size_t n, uint32_t from, int port, int64_t arrivalMs) {
        // Another sender's datagram never counts, whatever it carries.
        if (from != record->server || port != record->serverPort) return false;
        bool done = interval.TakePayload(data, n, arrivalMs);
        if (interval.Duplicates() != duplicates) {
            duplicates = interval.Duplicates();
            AuditLog("Dup Pkt %06u at %u\n", interval.LastSequence(), interval.LastArrivalMs());
        }
        return done;
    };
    record->completed = PlcAwait(fd, readMs, false, stop, take);
    if (record->completed) AuditLog("Test Interval Completed\n");
    record->figures = interval.Analyse(&record->aggregates);
    LogPlcFigures(*record);
    if (!record->completed) AuditLog("Test Interval Timed Out\n");
    StopPLCStream(fd, *record);
    return true;
}

int DoPLCTest(TestDefinition* task, const std::atomic<bool>* stop, PlcTestRecord* out) {
    bool enabled = false;
    for (int i = 0; i < task->groupCount && i < kMaxTestGroups; ++i)
        if (task->groups[i] & (1u << kTypePlc)) enabled = true;
    if (!enabled || PlcStopped(stop)) return 0;
    // Without a connection made there is no address to reach a stream server from: a failure,
    // not a run that was asked to stop.
    if (GetLocalIPAddress() == 0) return kServerUnreachable;
    PlcTestRecord record;
    record.spec = task->plc;
    record.spec.payloadSize = std::max(record.spec.payloadSize, 8);
    record.testSpecId = task->testSpecId;
    record.testId = GetTestId();
    const PlcSpec& spec = record.spec;
    if (spec.consolidationInterval <= 0 || spec.consolidationInterval > static_cast<int>(kPlcMaxPacketsPerInterval) ||
        spec.packetRate < 0 || spec.lossWindow < 0 || spec.totalPackets < 0) {
        AuditLog("PLC test: bad parameters\n");
        if (out != nullptr) *out = record;
        return kBadParameter;
    }
    record.settings.packetsPerInterval = static_cast<uint32_t>(spec.consolidationInterval);
    record.settings.spacingMs = static_cast<uint32_t>(spec.packetRate);
    record.settings.window = static_cast<uint32_t>(spec.lossWindow);

    SOCK* sock = NewSocket(SOCK_DGRAM, 0, 0);
    if (sock == nullptr) {
        AuditLog("TestPLC failed to open socket\n");
        return kSocketFailed;
    }
    int on = 1;
    setsockopt(sock->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    EnableArrivalStamps(sock->fd);
    SetSocketNonBlocking(sock->fd, true);
    uint32_t target = spec.target != 0 ? spec.target : GetPlcDiscoveryAddress();
    int result = 0;
    if (!FindPLCServer(sock->fd, target, &record.server, &record.serverPort, stop)) {
        result = PlcStopped(stop) ? 0 : kServerUnreachable;
    }
    const uint64_t total = static_cast<uint64_t>(spec.totalPackets);
    const uint64_t perInterval = record.settings.packetsPerInterval;
    const std::string serverText = IpAddrToString(record.server);
    int streamsStarted = 0;
    for (uint64_t n = 1; result == 0 && n * perInterval <= total && !PlcStopped(stop); ++n) {
        record.intervalNumber = static_cast<int>(n);
        AuditLog("Total Pkts=%u, Consolidation Pkts=%u, Pkt Rate=%u, Pkt Size=%u\n",
                 static_cast<unsigned>(spec.totalPackets), static_cast<unsigned>(spec.consolidationInterval),
                 static_cast<unsigned>(spec.packetRate), static_cast<unsigned>(spec.payloadSize));
        AuditLog("\nInterval %04d. Server: %s\n", record.intervalNumber, serverText.c_str());
        const bool started = PLCTestSession(sock->fd, &record, stop);
        if (started) ++streamsStarted;
        if (started && !PlcStopped(stop)) {
            LatchAuditContent();
            ReportBody body = PlcReportBody(record, GetSessionId());
            record.postResults.push_back(
                POSTTestResults(GetLatchedReportServer(&task->servers), "PLC", &body, nullptr, nullptr));
        }
        if ((n + 1) * perInterval <= total) PlcPause(kPlcPauseMs, stop);
    }
    CloseSocket(sock);
    // A server that never started a stream left nothing measured: tell it from a stopped run.
    if (result == 0 && record.intervalNumber > 0 && streamsStarted == 0 && !PlcStopped(stop)) {
        AuditLog("PLC test: the server started no stream\n");
        result = kServerUnreachable;
    }
    if (result == 0) result = static_cast<int>(record.postResults.size());
    if (out != nullptr) *out = record;
    return result;
}

}  // namespace Trevanta

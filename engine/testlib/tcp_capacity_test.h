#pragma once
// The TCP capacity test: how much TCP throughput a path carries as the load is spread over a
// growing number of parallel connections to the TCP speed server, and how efficiently each
// connection runs against the path's equilibrium speed (tcp_capacity_search.h does the search).
//
// Threads: the test thread runs the search; each round starts one library thread per session
// and waits for every one before it reads their records, so Stop and Delete, which wait for the
// test thread, wait for the sessions too. Sessions read the round's measuring and stop-all flags
// (atomics) and write only their own record; the round's thread reads their connections' TCP
// counters, which each session keeps open until the stop-all flag is set. Status, progress, current bandwidth, the stop flag
// and the record's error are atomics; the results are copied in by the test thread under the
// results mutex and read by the getters under it. One record per direction at a time (each slot
// claimed atomically at Init). Waits and time-outs are on the library clock.
//
// Sessions connect as the TCP speed test's do: to the direction's speed socket, or over HTTP to
// the server's HTTP port when the server has no speed socket or `httpMode` is 2 (mode 1 falls
// back to HTTP when the socket cannot be reached). The per-test API has no call for either HTTP
// field: a caller holding the record (FindHandleOf with kTcpCapacityMagic) sets `httpMode` before
// Start and reads `httpUsed` once the test has ended.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "testlib/handle_registry.h"
#include "testlib/server_record.h"
#include "testlib/tcp_capacity_search.h"
#include "testlib/test_errors.h"

namespace Trevanta {

constexpr uint32_t kTcpCapacityMagic = 0xC710A529;
constexpr int kTcpCapDownload = 0;
constexpr int kTcpCapUpload = 1;
constexpr int kDefaultTcpCapFinalMs = 4000;
constexpr int kDefaultTcpCapPreMs = 2000;
constexpr int kDefaultTcpCapPhases = 8;
constexpr int kDefaultTcpCapSingleEfficiency = 80;
constexpr int kDefaultTcpCapCapacityEfficiency = 50;
constexpr uint64_t kDefaultTcpCapDataLimit = 102000000;
// The longest phase a record takes (a session runs up to twice it).
constexpr int kMaxTcpCapPhaseMs = 60000;

struct TcpCapacityTest {
    // Settings, fixed at Init.
    ServerRecord server;
    int direction = kTcpCapDownload;
    int finalMs = kDefaultTcpCapFinalMs;
    int preMs = kDefaultTcpCapPreMs;
    uint32_t expectedKbps = 0;
    uint32_t startKbps = 0;
    int phases = kDefaultTcpCapPhases;
    int singleEfficiency = kDefaultTcpCapSingleEfficiency;
    int capacityEfficiency = kDefaultTcpCapCapacityEfficiency;
    bool endOnLowEfficiency = false;
    int confirmations = 0;
    const std::atomic<int>* agentStop = nullptr;
    // 0 speed sockets only, 1 sockets falling back to HTTP, 2 HTTP only.
    std::atomic<int> httpMode{0};

    // Shared state.
    std::atomic<int> running{0};
    std::atomic<int> stop{0};
    std::atomic<int> status{1};
    TestLastError lastError;
    std::atomic<int> waitMs{0};
    std::atomic<uint32_t> waitStart{0};
    std::atomic<int> progress{0};
    std::atomic<uint64_t> currentKbps{0};
    std::atomic<int> measuring{0};  // the sessions count what arrives while it is set
    std::atomic<int> stopAll{0};    // the sessions end
    std::atomic<int> httpUsed{0};   // set by a session that ran over HTTP; cleared at Start

    // The test thread's own (sessions read them, set before they start).
    uint16_t downloadPort = 0, uploadPort = 0;
    uint64_t dataLimit = kDefaultTcpCapDataLimit;
    bool supportsMetrics = false;
    int minRttMs = -1;
    int routeKbps = -1;

    // Results, under the mutex.
    std::mutex resultsMutex;
    bool haveRtt = false;
    int rttMin = -1, rttMax = -1, rttAverage = -1;
    uint64_t equilibriumKbps = 0;
    uint64_t capacityKbps = 0;
    uint64_t routeSpeedKbps = 0;
    std::vector<TcpCapResult> results;
};

// Runs the test on the calling thread.
void TcpCapTestRun(const std::shared_ptr<TcpCapacityTest>& test);

// The per-test API. Handles live in the handle registry; -3 for a wrong or deleted one.
// A 0 for finalMs, preMs, phases or either efficiency takes the default; -1 when the
// direction's record exists; -15 for a bad direction; -5 without a server name.
int TcpCapacityTestInit(int direction, TestHandle* handle, const char* serverName, int finalMs, int preMs,
                        int expectedKbps, int startKbps, int phases, int singleEfficiency, int capacityEfficiency,
                        int endOnLowEfficiency, int confirmations, int verbose);
int TcpCapacityTestStart(TestHandle h, bool join);
int TcpCapacityTestStop(TestHandle h);
int TcpCapacityTestDelete(TestHandle h);
int TcpCapacityTestGetStatus(TestHandle h, int* status);
int TcpCapacityTestGetCurrentBW(TestHandle h, int* kbps);
int TcpCapacityTestGetProgress(TestHandle h, int* percent);
// Result getters: read on at status 4 or 7; status 8 gives this record's code; else -7.
int TcpCapacityTestGetCapacityKbps(TestHandle h, int* kbps);
int TcpCapacityTestGetEquilibriumSpeedKbps(TestHandle h, int* kbps);
int TcpCapacityTestGetRouteSpeedKbps(TestHandle h, int* kbps);
// -1 for each figure when there is no RTT result.
int TcpCapacityTestGetRtt(TestHandle h, int* minimum, int* maximum, int* average);
int TcpCapacityTestGetNumResults(TestHandle h, int* count);
// Per result (index not below the count: -15).
int TcpCapacityTestGetThroughputKbps(TestHandle h, int index, int* kbps);
int TcpCapacityTestGetAvSessionSpeedKbps(TestHandle h, int index, int* kbps);
int TcpCapacityTestGetEfficiency(TestHandle h, int index, int* percent);
int TcpCapacityTestGetNumSessions(TestHandle h, int index, int* sessions);
int TcpCapacityTestGetPacketsRetransmitted(TestHandle h, int index, int* packets);
// A whole download run (final phase 4000 ms, pre-test phase 2000 ms, 6 phases, one
// confirmation) on a test thread, polled every 100 ms until it ends; the deletion's result.
int DoTcpCapacityTest(const char* serverName);

}  // namespace Trevanta

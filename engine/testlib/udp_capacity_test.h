#pragma once
// The UDP capacity test: the highest UDP rate a path carries without significant loss,
// downstream (the server streams to this agent) or upstream (this agent streams to the server).
// Short pre-test streams search for the edge of loss (udp_capacity_search.h); a final, longer
// stream at the rate found gives the capacity, its loss, the per-packet arrival times and QoS.
//
// Threads: the test thread (the API's, or the caller's in UDPCapacityTest) owns the socket, the
// server's id and limits and every stream's working state. Status, progress figures, the stop
// flag and the record's error are atomics any thread reads; the results (valid flag, figures,
// data times, per-cycle detail) are written by the test thread under the results mutex and
// read by the getters under it. Only one record exists at a time (its slot is claimed
// atomically at Init). Waits, pacing and time-outs are on the library clock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "testlib/data_time.h"
#include "testlib/handle_registry.h"
#include "testlib/server_record.h"
#include "testlib/test_errors.h"
#include "testlib/udp_capacity_search.h"
#include "testlib/udp_capacity_wire.h"

namespace Trevanta {

struct SOCK;

constexpr uint32_t kUdpCapacityMagic = 0x9FA36182;
constexpr int kCapDirectionDownstream = 0;
constexpr int kCapDirectionUpstream = 1;
constexpr int kDefaultCapPacketSize = 300;
constexpr int kDefaultCapConfirmations = 2;
constexpr int kDefaultCapDelayAfterLossMs = 1000;
constexpr int kDefaultCapOverrunPercent = 25;
constexpr int kDefaultCapFinalMs = 4000;
// Largest packet the test asks for: the server reads datagrams of at most this many bytes.
constexpr int kMaxCapPacketSize = 1500;

struct UdpCapacityTest {
    // Settings: written by Init and the setters, read by the test thread once it runs.
    ServerRecord server;
    std::atomic<int> direction{kCapDirectionDownstream};
    std::atomic<int> packetSize{kDefaultCapPacketSize};
    std::atomic<int> initialKbps{0};
    std::atomic<int> confirmations{kDefaultCapConfirmations};
    std::atomic<int> delayAfterLossMs{kDefaultCapDelayAfterLossMs};
    std::atomic<int> significantLossX100{0};
    std::atomic<int> noLossX100{0};
    std::atomic<int> overrunPercent{kDefaultCapOverrunPercent};
    std::atomic<int> finalMs{kDefaultCapFinalMs};
    std::atomic<int> verbose{0};
    const std::atomic<int>* agentStop = nullptr;

    // Shared state.
    std::atomic<int> running{0};
    std::atomic<int> stop{0};
    std::atomic<int> status{1};
    TestLastError lastError;
    std::atomic<int> waitMs{0};
    std::atomic<uint32_t> waitStart{0};
    std::atomic<int> cycles{0};
    std::atomic<int> finalTest{0};
    std::atomic<uint32_t> finalStart{0};
    std::atomic<int64_t> achievedBps{-1};
    std::atomic<int> pps{0};

    // The test thread's own.
    SOCK* sock = nullptr;
    CapToken token;
    CapInfo info;            // server id and limits from the information reply
    bool haveInfo = false;
    uint32_t serverError = 0;
    bool serverRefused = false;
    uint64_t uploadId = 0;
    uint32_t packetIndex = 0;  // of the last downstream data packet taken
    uint32_t totalPackets = 0;
    int streamMs = 0;
    int maxStreamMs = 0;
    bool agentLimit = false;
    bool serverLimit = false;
    bool serverSilent = false;  // the last stream's server is gone (CapTestRequestStream)
    uint64_t heard = 0;         // datagrams that carried this socket's token, of any type
    int silentStreams = 0;      // streams in a row that heard nothing at all
    // Stream results, read back by the stream's caller.
    int lossX100 = 0;
    uint32_t pages = 1;
    uint32_t elapsedMs = 0;
    uint64_t bytesReceived = 0;
    bool streamValid = false;
    std::vector<DataTime> streamTimes;  // the final stream's, one slot per packet

    // Results, under the mutex.
    std::mutex resultsMutex;
    bool valid = false;
    int qosX10 = -1;
    int finalLossX100 = 0;
    std::vector<DataTime> dataTimes;
    // One entry per stream: target bit/s, achieved bit/s (0 when none), loss x100.
    std::vector<uint32_t> cycleTargets, cycleAchieved, cycleLosses;
};

// Sizes the next stream at `rateBytesPerSec` for `streamMs` in the record (test thread only):
// packets per second and in all at its packet size, the stream shortened to the server's bytes
// per test, and the longest it may take with the overrun. False (the record untouched) when that
// is no packet at all.
bool CapTestSetTotalPackets(UdpCapacityTest* t, int64_t rateBytesPerSec, int streamMs);

// Datagrams read by the client: what one reply did to the record. The type, or 0 when it was
// not taken (short, another client's token).
int CapTestTakeResponse(UdpCapacityTest* t, const uint8_t* bytes, int length, uint32_t arrivalMs);

// A pause of `ms` on the library clock between a test's tries (of the server's information, of a
// results page): a stop asked meanwhile ends it within one stop check (kStopCheckMs). Test thread.
void CapPause(const UdpCapacityTest& t, int ms);

// Runs the test on the calling thread.
void UDPCapTestRun(const std::shared_ptr<UdpCapacityTest>& test);
// Configuration, ticket and server information, as the test thread starts: 0 or the error.
int UDPCapTestConnect(UdpCapacityTest* t);
// One stream at `rateBytesPerSec` for `streamMs` (with data times when `final`), after a
// successful UDPCapTestConnect. Adds the stream to the per-cycle detail. A stream that heard not
// a datagram of any kind to all its tries of a step (start, or a results page) is told silent only
// when the server then answers no information request either, or the stream before was silent too.
CapStreamOutcome CapTestRequestStream(UdpCapacityTest* t, int64_t rateBytesPerSec, int streamMs, bool final);

// The per-test API. Handles live in the handle registry; -3 for a wrong or deleted one.
// -1 while another record exists; -5 without a server name; -15 for a packet size above 1500.
int UDPCapacityTestInit(int direction, TestHandle* handle, const char* serverName, int packetSize, int initialKbps,
                        int reserved1, int reserved2, int verbose);
int UDPCapacityTestSetLossConfirmation(TestHandle h, int confirmations, int delayAfterLossMs, int significantLossX100,
                                       int noLossX100);
int UDPCapacityTestSetOverrunPercent(TestHandle h, int percent);
int UDPCapacityTestSetFinalTestMs(TestHandle h, int ms);
// The agent's stop flag, watched beside the record's own.
int UDPCapacityTestSetAgentStop(TestHandle h, const std::atomic<int>* stop);
int UDPCapacityTestStart(TestHandle h, bool join);
int UDPCapacityTestStop(TestHandle h);
int UDPCapacityTestDelete(TestHandle h);
int UDPCapacityTestGetStatus(TestHandle h, int* status);
int UDPCapacityTestGetCurrentBW(TestHandle h, int* kbps);
int UDPCapacityTestGetTestCount(TestHandle h, int* cycles);
int UDPCapacityTestGetPacketsPerSecond(TestHandle h, int* pps);
int UDPCapacityTestGetPacketSize(TestHandle h, int* bytes);
int UDPCapacityTestGetProgress(TestHandle h, int* percent);
// Result getters: -1 while running (status 1..6); status 8 gives this record's code; -7 without
// valid results. `a` and `b` are always -1.
int UDPCapacityTestGetLastResult(TestHandle h, int* kbps, int* qosX10, int* a, int* b);
int UDPCapacityTestGetLoss(TestHandle h, int* lossX100);
int UDPCapacityTestGetDataTimes(TestHandle h, int* count, std::vector<DataTime>* times);
int UDPCapacityTestGetTestDetail(TestHandle h, std::vector<uint32_t>* targets, std::vector<uint32_t>* achieved,
                                 std::vector<uint32_t>* losses, int* count);
// An upstream test run to its end on the calling thread, then deleted: 0 or the error.
int UDPCapacityTest(const char* serverName, int packetSize, int initialKbps, int reserved1, int reserved2, int verbose);

}  // namespace Trevanta

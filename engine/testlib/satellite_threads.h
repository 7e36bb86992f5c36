#pragma once
// Bookkeeping for the threads of the satellite test servers (SIP, route, VoIP, UDP capacity,
// video, HTTP speed): every accepted client or UDP stream is served on a thread of its own, and
// each thread has a record in its server's list. All lists share one thread-list mutex; at most
// kMaxSatServerThreads run at once across all servers.
//
// Ownership: a record is shared. Its list holds it until the thread exits; a look-up hands out
// another reference, so a looked-up record stays valid (memory, extra data, item queue) for as
// long as the caller keeps the reference, even when the thread exits meanwhile. A record whose
// thread exited is no longer in its list (`InSatServerThreadList` false).
//
// Threads: the record's own thread uses the socket and the work buffer; every other field says
// how it is shared. Every function is safe from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "testlib/data_streams.h"
#include "testlib/sockets.h"

namespace Trevanta {

constexpr int kMaxSatServerThreads = 128;
// Time limit given as 0.
constexpr uint32_t kDefaultSatThreadTimeLimitMs = 8000;
// Items waiting for one thread at most: a peer that floods a listener cannot grow memory.
constexpr size_t kMaxSatThreadItems = 4096;

struct SatServerThread;
using SatServerThreadRef = std::shared_ptr<SatServerThread>;

// One list per server. Guarded by the thread-list mutex; newest record last.
struct SatServerThreadList {
    std::vector<SatServerThreadRef> records;
};

// The thread routine: starts with SatServerThreadInit and ends with SatServerThreadExit (the
// thread's start-up calls the exit itself when the routine forgot).
using SatServerRoutine = void (*)(SatServerThread* record);

struct SatServerThread {
    // Written under the thread-list mutex, by the record's own thread once it runs; the own
    // thread reads them freely, any other thread under the mutex.
    SOCK* socket = nullptr;
    bool ownsSocket = true;  // false: a listener's shared UDP socket, never closed here
    uint32_t address = 0;    // UDP peer (host order); 0 for TCP servers
    uint32_t port = 0;       // UDP peer ports, compared as 16-bit values
    uint32_t port2 = 0;
    uint64_t resultsId = 0;  // the HTTP speed test's results id

    std::atomic<uint8_t> closed{0};  // the socket has been closed (or let go)
    std::atomic<uint8_t> active{0};  // the thread runs
    std::atomic<bool> stop{false};   // asked to end (StopSatServerThreads)
    uint32_t id = 0;                 // fixed at creation; never 0
    std::atomic<uint32_t> startTime{0};  // ms ticks, stamped by SatServerThreadInit
    uint32_t timeLimit = kDefaultSatThreadTimeLimitMs;  // fixed before the thread starts

    std::vector<uint8_t> workBuffer;  // own thread only; freed when the thread exits
    std::shared_ptr<void> extra;      // the starter's data; fixed before the thread starts

    // Items handed to the thread by other threads (a listener's datagrams); guarded by itemMutex.
    std::mutex itemMutex;
    std::condition_variable itemReady;
    struct Item {
        std::vector<uint8_t> bytes;
        uint32_t arrival = 0;  // ms ticks of the datagram's arrival
    };
    std::deque<Item> items;

    // Guarded by the thread-list mutex.
    SatServerThreadList* list = nullptr;  // null once deleted from its list
    bool holdsSlot = false;               // counted among the running threads
};

// The thread-list mutex, for a caller that must keep several look-ups consistent. The functions
// below take it themselves: never call them while holding it.
void LockThreadList();
void ReleaseThreadList();

// A new record with the next id, at the head of `list`. Null when `list` is null.
SatServerThreadRef NewSatServerThread(SatServerThreadList* list);

// Claims one of the kMaxSatServerThreads slots under the thread-list mutex, makes the record
// (time limit 8000 for 0; the socket owned unless `ownSocket` is false) and runs `routine` on a
// detached library thread named `name`. When no slot is free or the thread cannot start, the
// client is refused: the socket is closed (when owned), the starter's reference to `extra` is
// dropped and null returned.
SatServerThreadRef StartSatServThread(SOCK* socket, uint32_t address, uint32_t port, uint32_t port2,
                                      SatServerThreadList* list, SatServerRoutine routine, const char* name,
                                      uint32_t timeLimit, std::shared_ptr<void> extra, bool ownSocket = true);

// First call of a thread routine: stamps the start time, active = 1.
void SatServerThreadInit(SatServerThread* record);
// Closes the socket once (an unowned socket is only let go); a second call does nothing.
void SatServThreadCloseSocket(SatServerThread* record);
// Last call of a thread routine: active = 0, socket closed, record deleted from its list, slot
// given back. A second call does nothing.
void SatServerThreadExit(SatServerThread* record);
// Takes the record out of its list (a record no longer in it is left alone) and frees its work
// buffer. The record itself lives on while references remain.
void DeleteSatServerThread(SatServerThread* record);
bool InSatServerThreadList(SatServerThread* record);

// Look-ups, newest record first; null when none matches.
// Not closed and holding `socket`.
SatServerThreadRef FindServerThreadFromSocket(SatServerThreadList* list, const SOCK* socket);
// Same address; both ports equal as 16-bit values.
SatServerThreadRef FindServerThreadFromUdpConn(SatServerThreadList* list, uint32_t address, uint32_t port,
                                               uint32_t port2);
SatServerThreadRef FindServerThreadFromResultsId(SatServerThreadList* list, uint64_t id);

// Field changes other threads' look-ups see (the record's own thread calls them).
void SetSatServerThreadPeer(SatServerThread* record, uint32_t address, uint32_t port, uint32_t port2);
void SetSatServerThreadResultsId(SatServerThread* record, uint64_t id);

// True once the thread has run longer than its time limit.
bool SatServerThreadTimedOut(const SatServerThread* record);

// Hands `length` bytes that arrived at `arrival` (ms ticks) to the thread's item queue. False when
// the thread has exited, the queue is full or the bytes are missing.
bool PostSatServerThreadItem(SatServerThread* record, const void* bytes, int length, uint32_t arrival);
// Takes the oldest item, waiting up to `timeoutMs` of the library clock (0: no wait); `arrival`
// (may be null) gets its arrival ticks. 1 taken, 0 none came (or the thread was asked to stop).
int TakeSatServerThreadItem(SatServerThread* record, std::vector<uint8_t>* item, int timeoutMs,
                            uint32_t* arrival = nullptr);

// Asks every thread of `list` to end: stop flag, owned sockets shut down, item waits woken.
void StopSatServerThreads(SatServerThreadList* list);
// Waits up to `timeoutMs` of the library clock until `list` is empty; true when it is.
bool WaitForSatServerThreadList(SatServerThreadList* list, int timeoutMs);

// Running threads (slots claimed) and the highest count seen.
int SatServerThreadsRunning();
int SatServerThreadsHighest();
// Tests only: the next id is `last` + 1 (skipping 0).
void SetSatServerThreadLastId(uint32_t last);

// A UDP peer and the socket to reach it from; address and port in host order.
struct UdpEndpoint {
    SOCK* socket = nullptr;
    uint32_t address = 0;
    int port = 0;
};

// Sends the whole stream in one datagram; true when every byte went. Nothing is sent (false)
// without a socket or for a stream cut by overflow. No TTL or DSCP is applied.
bool UdpServerSendDatastreamWithTtlDscp(const UdpEndpoint* endpoint, const DataOutputStream* stream);
bool UdpServerSendDatastream(const UdpEndpoint* endpoint, const DataOutputStream* stream);
// Sends the stream to the record's peer (address, first port) over its socket, then deletes the
// stream whatever the outcome. Record's own thread.
bool SatServerSendUdpDatastream(SatServerThread* record, DataOutputStream* stream);

}  // namespace Trevanta

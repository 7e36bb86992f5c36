/*
 * Serves as the register of running server threads: StartSatServThread claims a slot, links a
 * filled record into the server's list and starts a thread, which runs its routine and ends in
 * SatServerThreadExit. That exit closes the socket, then unlinks the record and returns the slot
 * in one step. Other threads reach a record through the look-ups, queue datagrams on it, or ask it
 * to stop. One mutex guards the lists and counters, while each record's itemMutex guards its
 * queue; where both are held, the list mutex is taken first.
 */
#include "testlib/satellite_threads.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "foundation/clock.h"
#include "testlib/library_threads.h"
#include "testlib/run_clock.h"

namespace Trevanta {

namespace {

std::mutex threadListMutex;
std::condition_variable threadListChanged;  // a record left a list
// Counts claimed slots, so a thread that is still starting is already included.
int runningThreads = 0;                     // guarded by threadListMutex
int highestRunning = 0;                     // guarded by threadListMutex
uint32_t lastId = 0;                        // guarded by threadListMutex

// The caller holds threadListMutex. After 0xFFFFFFFF the increment wraps to 0, which is skipped,
// so the next id is 1.
uint32_t NextIdLocked() {
    if (++lastId == 0) lastId = 1;
    return lastId;
}

// Appends at the back, which is what lets FindLocked meet the newest record first by walking
// backwards.
SatServerThreadRef NewRecordLocked(SatServerThreadList* list) {
    auto record = std::make_shared<SatServerThread>();
    record->id = NextIdLocked();
    record->list = list;
    list->records.push_back(record);
    return record;
}

// Unlinks the record; true when it was still in its list.
bool UnlinkLocked(SatServerThread* record) {
    SatServerThreadList* list = record->list;
    if (!list) return false;
    // The cleared link doubles as the "already removed" mark: a second removal stops at the check
    // above, and posters see that the thread is gone.
    record->list = nullptr;
    auto& records = list->records;
    auto at = std::find_if(records.begin(), records.end(),
                           [record](const SatServerThreadRef& r) { return r.get() == record; });
    // Drops the list's reference, so whoever passed the raw pointer must hold one of its own for
    // as long as it goes on using the record.
    if (at != records.end()) records.erase(at);
    return true;
}

// Clearing holdsSlot makes a second release harmless. Records from NewSatServerThread never held a
// slot and so leave the count alone.
void ReleaseSlotLocked(SatServerThread* record) {
    if (!record->holdsSlot) return;
    record->holdsSlot = false;
    if (runningThreads > 0) --runningThreads;
}

// Takes the socket out of the record under the mutex, so another thread's look-up or stop never
// sees a descriptor that is being closed.
SOCK* TakeSocket(SatServerThread* record, bool* owned) {
    std::lock_guard<std::mutex> lock(threadListMutex);
    SOCK* socket = record->socket;
    *owned = record->ownsSocket;
    record->socket = nullptr;
    // Set for an unowned socket too: the record has let it go, even though the descriptor stays
    // open for its listener.
    if (socket) record->closed.store(1);
    return socket;
}

void RemoveFromList(SatServerThread* record, bool releaseSlot) {
    if (!record) return;
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(threadListMutex);
        removed = UnlinkLocked(record);
        // Done whether or not the unlink found anything, so a record deleted from its list earlier
        // still gives its slot back at exit.
        if (releaseSlot) ReleaseSlotLocked(record);
    }
    if (!removed) return;
    threadListChanged.notify_all();
    // Swapping with an empty vector frees the memory; clear() would keep the capacity for as long
    // as someone holds the record.
    std::vector<uint8_t>().swap(record->workBuffer);
    // Nothing can be queued after this: PostSatServerThreadItem checks the list link under
    // threadListMutex, and the link is already null.
    std::lock_guard<std::mutex> lock(record->itemMutex);
    record->items.clear();
}

// Allocated by the starter and owned by the new thread once that has started; if the start fails,
// the starter deletes it.
struct ThreadStart {
    SatServerThreadRef record;  // keeps the record alive while the routine runs
    SatServerRoutine routine;
};

void RunSatServerThread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    start->routine(start->record.get());
    // After a routine that already called the exit, this finds no socket, slot or list link left
    // to give up. `start` still holds its reference, so the record is valid here.
    SatServerThreadExit(start->record.get());
}

// `match` runs with threadListMutex held and must not take it. The reference is copied before the
// lock is released, so a thread that exits right afterwards cannot free the record under the
// caller.
template <typename Match>
SatServerThreadRef FindLocked(SatServerThreadList* list, Match match) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(threadListMutex);
    for (auto it = list->records.rbegin(); it != list->records.rend(); ++it) {
        if (match(**it)) return *it;
    }
    return nullptr;
}

}  // namespace

void LockThreadList() { threadListMutex.lock(); }
void ReleaseThreadList() { threadListMutex.unlock(); }

SatServerThreadRef NewSatServerThread(SatServerThreadList* list) {
    if (!list) return nullptr;
    std::lock_guard<std::mutex> lock(threadListMutex);
    return NewRecordLocked(list);
}

SatServerThreadRef StartSatServThread(SOCK* socket, uint32_t address, uint32_t port, uint32_t port2,
                                      SatServerThreadList* list, SatServerRoutine routine, const char* name,
                                      uint32_t timeLimit, std::shared_ptr<void> extra, bool ownSocket) {
    SatServerThreadRef record;
    if (list && routine) {
        // The slot is claimed here, not when the thread gets going: otherwise a burst of clients
        // all pass the check before any of their threads counts itself.
        std::lock_guard<std::mutex> lock(threadListMutex);
        // With 127 slots claimed this client gets the last one; with 128 the record stays null and
        // the refusal below applies.
        if (runningThreads < kMaxSatServerThreads) {
            record = NewRecordLocked(list);
            record->holdsSlot = true;
            highestRunning = std::max(highestRunning, ++runningThreads);
            // The fields are filled before the mutex is released, so no look-up finds a record
            // with only half of its peer data.
            record->socket = socket;
            record->ownsSocket = ownSocket;
            record->address = address;
            record->port = port;
            record->port2 = port2;
            record->timeLimit = timeLimit ? timeLimit : kDefaultSatThreadTimeLimitMs;
            record->extra = std::move(extra);
            record->active.store(1);
        }
    }
    // Also reached for a null list or routine. `extra` has not been moved from on this path, so
    // the reset drops the starter's data.
    if (!record) {
        extra.reset();
        if (socket && ownSocket) CloseSocket(socket);
        return nullptr;
    }
    auto* start = new ThreadStart{record, routine};
    // On success the new thread owns `start` and may already have deleted it, so only the local
    // `record` may be used here.
    if (StartThread(RunSatServerThread, start, false, nullptr, name) == 1) return record;
    delete start;
    // The record was already visible to look-ups, and one of them may still hold it; without the
    // reset that reference would keep the starter's data alive.
    record->extra.reset();
    SatServerThreadExit(record.get());
    return nullptr;
}

void SatServerThreadInit(SatServerThread* record) {
    if (!record) return;
    record->startTime.store(GetMsTicks());
    record->active.store(1);
}

void SatServThreadCloseSocket(SatServerThread* record) {
    if (!record) return;
    bool owned = false;
    SOCK* socket = TakeSocket(record, &owned);
    // Closed outside the mutex, so a slow close does not hold up the other servers' look-ups.
    if (socket && owned) CloseSocket(socket);
}

// The socket goes before the unlink, so a list emptied by exits has no owned socket still open.
// The caller needs its own reference, since the list's one is dropped on the way.
void SatServerThreadExit(SatServerThread* record) {
    if (!record) return;
    record->active.store(0);
    SatServThreadCloseSocket(record);
    // The slot goes back together with the unlink: a waiter that sees the list empty also sees
    // the running count down.
    RemoveFromList(record, true);
    record->itemReady.notify_all();
}

// Keeps the slot: a thread deleted from its list counts as running until it exits.
void DeleteSatServerThread(SatServerThread* record) { RemoveFromList(record, false); }

bool InSatServerThreadList(SatServerThread* record) {
    if (!record) return false;
    std::lock_guard<std::mutex> lock(threadListMutex);
    return record->list != nullptr;
}

SatServerThreadRef FindServerThreadFromSocket(SatServerThreadList* list, const SOCK* socket) {
    // A record made without a socket holds null and is not marked closed, so a search for null
    // would match it.
    if (!socket) return nullptr;
    return FindLocked(list, [socket](const SatServerThread& r) { return r.socket == socket && !r.closed.load(); });
}

SatServerThreadRef FindServerThreadFromUdpConn(SatServerThreadList* list, uint32_t address, uint32_t port,
                                               uint32_t port2) {
    return FindLocked(list, [=](const SatServerThread& r) {
        // Bits above the low 16 are ignored, so port 0x10050 matches 0x0050.
        return r.address == address && (r.port & 0xFFFF) == (port & 0xFFFF) && (r.port2 & 0xFFFF) == (port2 & 0xFFFF);
    });
}

SatServerThreadRef FindServerThreadFromResultsId(SatServerThreadList* list, uint64_t id) {
    return FindLocked(list, [id](const SatServerThread& r) { return r.resultsId == id; });
}

// One lock covers all three fields, so a look-up cannot pair the new address with the old ports.
void SetSatServerThreadPeer(SatServerThread* record, uint32_t address, uint32_t port, uint32_t port2) {
    if (!record) return;
    std::lock_guard<std::mutex> lock(threadListMutex);
    record->address = address;
    record->port = port;
    record->port2 = port2;
}

void SetSatServerThreadResultsId(SatServerThread* record, uint64_t id) {
    if (!record) return;
    std::lock_guard<std::mutex> lock(threadListMutex);
    record->resultsId = id;
}

// Only reports; the routine has to ask and end itself. With a limit of 8000, 8000 ms is still in
// time and 8001 is not.
bool SatServerThreadTimedOut(const SatServerThread* record) {
    return record && TicksSince(record->startTime.load()) > record->timeLimit;
}

bool PostSatServerThreadItem(SatServerThread* record, const void* bytes, int length, uint32_t arrival) {
    // Null bytes with length 0 pass and queue an empty item.
    if (!record || (!bytes && length > 0) || length < 0) return false;
    {
        std::lock_guard<std::mutex> listLock(threadListMutex);
        // The list mutex stays held until the item is queued, so an exit cannot clear the queue
        // between this check and the push.
        if (!record->list) return false;
        std::lock_guard<std::mutex> lock(record->itemMutex);
        // When full, the new item is refused and those waiting are kept.
        if (record->items.size() >= kMaxSatThreadItems) return false;
        const auto* first = static_cast<const uint8_t*>(bytes);
        record->items.push_back({std::vector<uint8_t>(first, first + length), arrival});
    }
    record->itemReady.notify_one();
    return true;
}

int TakeSatServerThreadItem(SatServerThread* record, std::vector<uint8_t>* item, int timeoutMs, uint32_t* arrival) {
    if (!record || !item) return 0;
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    std::unique_lock<std::mutex> lock(record->itemMutex);
    while (record->items.empty()) {
        // Looked at only while the queue is empty, so items already queued are still handed out
        // after a stop. A timeout of 0 returns at once.
        if (record->stop.load() || clock.NowSteadyMs() - start >= timeoutMs) return 0;
        // Short real slices, so a test clock's time is re-read often.
        record->itemReady.wait_for(lock, std::chrono::milliseconds(2));
    }
    *item = std::move(record->items.front().bytes);
    if (arrival) *arrival = record->items.front().arrival;
    record->items.pop_front();
    return 1;
}

void StopSatServerThreads(SatServerThreadList* list) {
    if (!list) return;
    std::vector<SatServerThreadRef> records;
    {
        std::lock_guard<std::mutex> lock(threadListMutex);
        // Copied references keep the records alive for the wake-up loop, which runs after the list
        // mutex is released.
        records = list->records;
        for (const auto& record : records) {
            record->stop.store(true);
            // Under the mutex the descriptor is still open: closing takes it out first.
            if (record->socket && record->ownsSocket && record->socket->fd >= 0) {
                // Wakes a thread blocked on its connection but leaves the closing to that thread.
                // A shared listener socket is skipped, as other streams still use it.
                shutdown(record->socket->fd, SHUT_RDWR);
            }
        }
    }
    for (const auto& record : records) {
        // Holding itemMutex here means a taker is either before its stop check or already waiting,
        // so it cannot miss the wake-up in between.
        std::lock_guard<std::mutex> lock(record->itemMutex);
        record->itemReady.notify_all();
    }
}

// Asks no thread to end; call StopSatServerThreads first. The short waits let the timeout follow
// the library clock.
bool WaitForSatServerThreadList(SatServerThreadList* list, int timeoutMs) {
    if (!list) return true;
    QV::Clock& clock = QV::CurrentClock();
    const int64_t start = clock.NowSteadyMs();
    std::unique_lock<std::mutex> lock(threadListMutex);
    while (!list->records.empty()) {
        if (clock.NowSteadyMs() - start >= timeoutMs) return false;
        threadListChanged.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

int SatServerThreadsRunning() {
    std::lock_guard<std::mutex> lock(threadListMutex);
    return runningThreads;
}

int SatServerThreadsHighest() {
    std::lock_guard<std::mutex> lock(threadListMutex);
    return highestRunning;
}

void SetSatServerThreadLastId(uint32_t last) {
    std::lock_guard<std::mutex> lock(threadListMutex);
    lastId = last;
}

bool UdpServerSendDatastreamWithTtlDscp(const UdpEndpoint* endpoint, const DataOutputStream* stream) {
    if (!endpoint || !endpoint->socket || endpoint->socket->fd < 0 || !stream || !stream->buffer ||
        DSoverflowed(stream)) {
        return false;
    }
    const int length = static_cast<int>(stream->count);
    // An error or a short send differs from `length` and gives false.
    return udp_sendto(endpoint->socket->fd, stream->buffer, length, endpoint->address, endpoint->port) == length;
}

bool UdpServerSendDatastream(const UdpEndpoint* endpoint, const DataOutputStream* stream) {
    return UdpServerSendDatastreamWithTtlDscp(endpoint, stream);
}

bool SatServerSendUdpDatastream(SatServerThread* record, DataOutputStream* stream) {
    bool sent = false;
    if (record) {
        UdpEndpoint endpoint{record->socket, record->address, static_cast<int>(record->port & 0xFFFF)};
        sent = UdpServerSendDatastreamWithTtlDscp(&endpoint, stream);
    }
    // Runs for a null record too, so the caller must not touch the stream after this call.
    DeleteDataOutputStream(stream);
    return sent;
}

}  // namespace Trevanta

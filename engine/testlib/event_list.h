#pragma once
// A bounded list of events a test server reports after a TCP transfer: the times and the byte
// counts of retransmissions (sending side) or losses (receiving side). A list of capacity c holds
// at most c - 1 values of each kind; further adds are ignored. Used by one thread at a time.

#include <cstdint>
#include <vector>

namespace Trevanta {

// The largest capacity a server may ask for: its reply cannot make us allocate more.
constexpr int kMaxEventListCapacity = 4096;

struct EventList {
    int capacity = 0;
    std::vector<uint32_t> times;  // at most capacity - 1
    std::vector<uint32_t> bytes;  // at most capacity - 1
};

// Empties the list and gives it `capacity` (clamped to kMaxEventListCapacity; 0 or less: none).
void InitEventList(EventList* list, int capacity);
void DeleteEventList(EventList* list);
void EventListAddTime(EventList* list, uint32_t value);
void EventListAddBytes(EventList* list, uint32_t value);
// Merges the time and byte pairs `list` holds into `total`: bytes at a time `total` already has
// are added to that time's bytes, other pairs are appended (each under `total`'s capacity).
void EventListSum(EventList* total, const EventList& list);

}  // namespace Trevanta

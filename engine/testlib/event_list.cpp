/*
 * Keeps paired lists of times and byte counts under the capacity InitEventList sets, and merges
 * one list into another by time.
 */
#include "testlib/event_list.h"

#include <algorithm>

namespace Trevanta {

namespace {

void Add(const EventList* list, std::vector<uint32_t>* values, uint32_t value) {
    // The + 1 leaves one slot unused: capacity 4 takes three values, capacity 0 or 1 takes none.
    if (static_cast<int>(values->size()) + 1 >= list->capacity) return;
    values->push_back(value);
}

}  // namespace

void InitEventList(EventList* list, int capacity) {
    DeleteEventList(list);
    if (capacity <= 0) return;
    list->capacity = std::min(capacity, kMaxEventListCapacity);
    list->times.reserve(static_cast<size_t>(list->capacity - 1));
    list->bytes.reserve(static_cast<size_t>(list->capacity - 1));
}

void DeleteEventList(EventList* list) {
    list->capacity = 0;
    // Swapping with an empty vector gives up the storage too, which clear would not.
    std::vector<uint32_t>().swap(list->times);
    std::vector<uint32_t>().swap(list->bytes);
}

void EventListAddTime(EventList* list, uint32_t value) { Add(list, &list->times, value); }

void EventListAddBytes(EventList* list, uint32_t value) { Add(list, &list->bytes, value); }

void EventListSum(EventList* total, const EventList& list) {
    // Values without a partner are skipped. Merging 10:50 and 20:30 into a total of 10:100 gives
    // 10:150 and 20:30, if the capacity allows.
    const size_t pairs = std::min(list.times.size(), list.bytes.size());
    for (size_t i = 0; i < pairs; ++i) {
        auto at = std::find(total->times.begin(), total->times.end(), list.times[i]);
        const size_t index = static_cast<size_t>(at - total->times.begin());
        if (at != total->times.end() && index < total->bytes.size()) {
            total->bytes[index] += list.bytes[i];
        } else if (at == total->times.end()) {
            EventListAddBytes(total, list.bytes[i]);
            EventListAddTime(total, list.times[i]);
        }
    }
}

}  // namespace Trevanta

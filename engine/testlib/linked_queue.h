#pragma once
// Intrusive linked queue: an entry's first member is its link. No lock: the owner serialises.

namespace Trevanta {

struct QueueEntry {
    QueueEntry* next = nullptr;
};

struct LinkedQueue {
    QueueEntry* head = nullptr;
    QueueEntry* tail = nullptr;
    int count = 0;
    int highWater = 0;  // largest count seen
    int lowWater = 0;   // smallest count seen
};

// Appends and returns the new count.
int putq(LinkedQueue* queue, QueueEntry* entry);
// Takes the first entry; null when empty.
QueueEntry* getq(LinkedQueue* queue);
// Unlinks `entry`; returns it, or null when it is not in the queue.
QueueEntry* qdel(LinkedQueue* queue, QueueEntry* entry);

}  // namespace Trevanta

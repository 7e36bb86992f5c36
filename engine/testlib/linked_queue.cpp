/*
 * Keeps entries in first-in, first-out order through the link inside each entry, so nothing is
 * allocated. Head and tail are either both null or both set, and every insertion or removal passes
 * through Counted.
 */
#include "testlib/linked_queue.h"

namespace Trevanta {

namespace {
void Counted(LinkedQueue* queue, int delta) {
    queue->count += delta;
    if (queue->count > queue->highWater) queue->highWater = queue->count;
    if (queue->count < queue->lowWater) queue->lowWater = queue->count;
}
}  // namespace

// The entry must not be in a queue already: clearing its link would cut off whatever follows it
// there.
int putq(LinkedQueue* queue, QueueEntry* entry) {
    if (!queue || !entry) return queue ? queue->count : 0;
    entry->next = nullptr;
    if (queue->tail) {
        queue->tail->next = entry;
    } else {
        queue->head = entry;
    }
    queue->tail = entry;
    Counted(queue, 1);
    return queue->count;
}

QueueEntry* getq(LinkedQueue* queue) {
    if (!queue || !queue->head) return nullptr;
    QueueEntry* entry = queue->head;
    queue->head = entry->next;
    if (!queue->head) queue->tail = nullptr;
    entry->next = nullptr;
    Counted(queue, -1);
    return entry;
}

// Searches from the head by address, remembering the previous entry so that the link, or head and
// tail, can be mended.
QueueEntry* qdel(LinkedQueue* queue, QueueEntry* entry) {
    if (!queue || !entry) return nullptr;
    QueueEntry* previous = nullptr;
    for (QueueEntry* e = queue->head; e; previous = e, e = e->next) {
        if (e != entry) continue;
        if (previous) {
            previous->next = e->next;
        } else {
            queue->head = e->next;
        }
        if (queue->tail == e) queue->tail = previous;
        e->next = nullptr;
        Counted(queue, -1);
        return e;
    }
    return nullptr;
}

}  // namespace Trevanta

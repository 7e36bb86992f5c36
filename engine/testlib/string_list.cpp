/*
 * Interns texts in a singly linked list that the caller holds by its head pointer, null meaning
 * empty. A lookup compares every entry before it appends, and stored texts stay in place until
 * DeleteStringList, which frees them and leaves the head null.
 */
#include "testlib/string_list.h"

#include <cstdlib>
#include <cstring>

namespace Trevanta {

const char* GetStringListString(StringListEntry** list, const char* text) {
    if (!list || !text) return nullptr;
    StringListEntry** last = list;
    for (StringListEntry* e = *list; e; e = e->next) {
        if (strcmp(e->text, text) == 0) return e->text;
        last = &e->next;
    }
    auto* entry = static_cast<StringListEntry*>(malloc(sizeof(StringListEntry)));
    char* copy = strdup(text);
    // One allocation can fail alone; free accepts null, so both are released and the list stays as
    // it was.
    if (!entry || !copy) {
        free(entry);
        free(copy);
        return nullptr;
    }
    *entry = StringListEntry{copy, static_cast<int>(strlen(copy)), nullptr};
    *last = entry;
    return entry->text;
}

StringListEntry* GetStringListStringAtIndex(StringListEntry** cursor, int index) {
    if (!cursor) return nullptr;
    StringListEntry* e = *cursor;
    for (int i = 0; e && i < index; ++i) e = e->next;
    return e;
}

void DeleteStringList(StringListEntry** list) {
    if (!list) return;
    while (*list) {
        StringListEntry* next = (*list)->next;
        free((*list)->text);
        free(*list);
        *list = next;
    }
}

}  // namespace Trevanta

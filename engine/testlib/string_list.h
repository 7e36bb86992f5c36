#pragma once
// A list of interned texts: equal texts share one stored copy. No lock: the owner serialises.

namespace Trevanta {

struct StringListEntry {
    char* text;
    int length;
    StringListEntry* next;
};

// The list's stored copy of a text equal to `text`, appended when there is none; null for a
// null text or when out of memory.
const char* GetStringListString(StringListEntry** list, const char* text);
// The entry `index` places after `*cursor` (null past the end).
StringListEntry* GetStringListStringAtIndex(StringListEntry** cursor, int index);
void DeleteStringList(StringListEntry** list);

}  // namespace Trevanta

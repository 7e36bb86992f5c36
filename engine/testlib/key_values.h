#pragma once
// Readers of the servers' key=value replies ("key=value&key=value,..."). Reentrant; a walker
// state belongs to one reply on one thread.

namespace Trevanta {

using KeyValHandler = void (*)(const char* value, void* context);
struct KeyValEntry {
    const char* key;  // null ends a table
    KeyValHandler handler;
};

// Persists between pieces of one reply, so a reply may arrive split anywhere.
struct KeyValState {
    char key[30];
    char value[60];
    int count = 0;         // characters in the field being collected
    bool inValue = false;  // past the "="
    bool ended = false;    // "eof" seen: the rest is ignored
};

// Empties the state for a new reply.
void ResetKeyVal(KeyValState* state);
// Walks `length` bytes: a key collects up to 29 characters, "=" switches to the value (up to
// 59 characters, the rest dropped), and "&", ",", CR or LF ends a pair; each complete pair's
// key is looked up without case in `table` and its handler called with the value. The key
// "eof" ends the walk. Returns 1 once "eof" was seen, else 0.
int ProcessKeyVals(const KeyValEntry* table, KeyValState* state, void* context, const char* text, int length);
// Ends the reply: a pair still open (no terminator after the last value) is handed on.
int FinishKeyVals(const KeyValEntry* table, KeyValState* state, void* context);

// Skips leading "&" and "?", cuts the key at "=" and the value at the next "&" (in place),
// moves `*cursor` past them and returns the key's index in the null-ended `keys` (without
// case), -1 when it is not listed or nothing is left (`*value` null then).
int GetKeyVal(char** cursor, const char* const* keys, char** value);
// Value after "key=" (key at the start or after "&" or "?", without case); null when absent.
const char* FindKeyVal(const char* text, const char* key);
// 1 and the number when the value starts with a digit and fits an int; 0 otherwise.
int GetIntKeyVal(const char* text, const char* key, int* out);

}  // namespace Trevanta

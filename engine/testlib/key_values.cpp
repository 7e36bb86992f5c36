/*
 * Parses key=value text in two ways. ProcessKeyVals takes a stream in pieces of any size, keeps
 * the unfinished pair in KeyValState and calls the table's handlers; FinishKeyVals hands on the
 * last pair, and ResetKeyVal readies the state for another stream. GetKeyVal, FindKeyVal and
 * GetIntKeyVal work on a complete string instead, and of these only GetKeyVal changes it.
 */
#include "testlib/key_values.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Trevanta {

namespace {

bool EndsPair(char c) { return c == '&' || c == ',' || c == '\r' || c == '\n'; }

// Hands a complete pair on; true when it was "eof".
bool CompletePair(const KeyValEntry* table, KeyValState* state, void* context) {
    // count belongs to whichever part is being read, so inValue decides which buffer gets the
    // terminator.
    if (state->inValue) {
        state->value[state->count] = 0;
    } else {
        state->key[state->count] = 0;
        state->value[0] = 0;
    }
    bool eof = strcasecmp(state->key, "eof") == 0;
    // A key without "=" or a value without a key is dropped; otherwise the first table entry with
    // that name wins. The table ends with a null key.
    if (!eof && state->inValue && state->key[0]) {
        for (const KeyValEntry* e = table; e && e->key; ++e) {
            if (strcasecmp(e->key, state->key) == 0) {
                if (e->handler) e->handler(state->value, context);
                break;
            }
        }
    }
    state->key[0] = 0;
    state->value[0] = 0;
    state->count = 0;
    state->inValue = false;
    if (eof) state->ended = true;
    return eof;
}

}  // namespace

void ResetKeyVal(KeyValState* state) {
    if (!state) return;
    state->key[0] = 0;
    state->value[0] = 0;
    state->count = 0;
    state->inValue = false;
    state->ended = false;
}

int ProcessKeyVals(const KeyValEntry* table, KeyValState* state, void* context, const char* text, int length) {
    if (!state) return 0;
    for (int i = 0; text && i < length && !state->ended; ++i) {
        char c = text[i];
        if (EndsPair(c)) {
            // Separators in a row, such as "\r\n", complete nothing.
            if (state->inValue || state->count > 0) CompletePair(table, state, context);
        } else if (c == '=' && !state->inValue) {
            state->key[state->count] = 0;
            state->count = 0;
            state->inValue = true;
            // "eof=" ends the stream at once, without waiting for a separator. Later input is
            // ignored until ResetKeyVal.
            if (strcasecmp(state->key, "eof") == 0) CompletePair(table, state, context);
        } else if (state->inValue) {
            // Characters past the 59th of a value or the 29th of a key are dropped. A further "="
            // is part of the value: "a=b=c" gives "b=c".
            if (state->count < 59) state->value[state->count++] = c;
        } else if (state->count < 29) {
            state->key[state->count++] = c;
        }
    }
    return state->ended ? 1 : 0;
}

int FinishKeyVals(const KeyValEntry* table, KeyValState* state, void* context) {
    if (!state) return 0;
    if (!state->ended && (state->inValue || state->count > 0)) CompletePair(table, state, context);
    return state->ended ? 1 : 0;
}

// Cuts the text in place, so values point into it. With keys {"x", "id"}, "?id=7&x" returns 1 with
// "7", then 0 with "". An unknown key also returns -1, but only the end of the text leaves the
// value null.
int GetKeyVal(char** cursor, const char* const* keys, char** value) {
    if (value) *value = nullptr;
    if (!cursor || !*cursor) return -1;
    char* p = *cursor;
    while (*p == '&' || *p == '?') ++p;
    if (!*p) {
        *cursor = p;
        return -1;
    }
    char* key = p;
    char* amp = strchr(p, '&');
    char* eq = strchr(p, '=');
    char* val = nullptr;
    // In "a&b=1" the "=" belongs to the next pair, so "a" has no value.
    if (eq && (!amp || eq < amp)) {
        *eq = 0;
        val = eq + 1;
    }
    if (amp) {
        *amp = 0;
        *cursor = amp + 1;
    } else {
        *cursor = p + strlen(p) + (val ? strlen(val) + 1 : 0);
    }
    if (value) *value = val ? val : key + strlen(key);
    for (int i = 0; keys && keys[i]; ++i) {
        if (strcasecmp(keys[i], key) == 0) return i;
    }
    return -1;
}

const char* FindKeyVal(const char* text, const char* key) {
    if (!text || !key || !*key) return nullptr;
    size_t n = strlen(key);
    for (const char* p = text; *p; ++p) {
        // A match must start a pair: "id" in "?pid=3&id=7" finds 7, not 3. The returned value runs
        // on to the end of the text.
        bool atStart = p == text || p[-1] == '&' || p[-1] == '?';
        if (atStart && strncasecmp(p, key, n) == 0 && p[n] == '=') return p + n + 1;
    }
    return nullptr;
}

int GetIntKeyVal(const char* text, const char* key, int* out) {
    const char* value = FindKeyVal(text, key);
    // Demanding a leading digit rules out signs and spaces. strtol stops at the first other
    // character, so "7&x=1" gives 7; on failure `out` is left alone.
    if (!value || *value < '0' || *value > '9') return 0;
    errno = 0;
    long number = strtol(value, nullptr, 10);
    if (errno == ERANGE || number > INT_MAX) return 0;
    if (out) *out = static_cast<int>(number);
    return 1;
}

}  // namespace Trevanta

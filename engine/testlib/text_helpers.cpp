/*
 * Scans, trims, copies and splits NUL-terminated text, largely in place. The white space test and
 * SkipSpace underlie the trimming and most of the cursor moves. Splitting writes zeros into the
 * caller's buffer and returns pointers into it, so a line or token lives only as long as that
 * buffer. Fresh texts come from malloc or realloc, and a null input is answered with null, zero,
 * false or no action. State between calls exists only in strtok1, one position per thread.
 */
#include "testlib/text_helpers.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Trevanta {

bool IsWhiteSpace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool IsDelim(int c, const char* set) {
    // strchr also finds the terminator of the set, so without this test a 0 would count as a
    // delimiter.
    if (!set || c == 0) return false;
    return strchr(set, c) != nullptr;
}

char* SkipSpace(char* text) {
    while (text && IsWhiteSpace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

const char* SkipSpace(const char* text) {
    while (text && IsWhiteSpace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

void DeleteTrailingSpaces(char* text) {
    if (!text) return;
    size_t n = strlen(text);
    while (n > 0 && IsWhiteSpace(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
}

void StrToLower(char* text) {
    for (; text && *text; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

char* nextarg(char* text) {
    while (text && *text && !IsWhiteSpace(static_cast<unsigned char>(*text))) ++text;
    return SkipSpace(text);
}

char* StrDup(const char* text) {
    if (!text || !*text) return nullptr;
    size_t n = strlen(text);
    // One byte for the terminator and ten spare ones: "abc" gets 14 bytes.
    char* copy = static_cast<char*>(malloc(n + 11));
    if (!copy) return nullptr;
    memcpy(copy, text, n + 1);
    return copy;
}

char* AssignBytes(const void* bytes, int n) {
    if (!bytes || n <= 0) return nullptr;
    char* copy = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (!copy) return nullptr;
    memcpy(copy, bytes, static_cast<size_t>(n));
    copy[n] = 0;
    return copy;
}

void AssignString(char** owned, const char* text) {
    if (!owned) return;
    const char* start = SkipSpace(text);
    if (!start || !*start || strcmp(start, "-") == 0) {
        free(*owned);
        *owned = nullptr;
        return;
    }
    if (*owned && strcmp(*owned, start) == 0) return;
    // Copied before the old text is freed, because `text` may point into `*owned`. If the copy
    // fails, `*owned` ends up null.
    char* copy = StrDup(start);
    free(*owned);
    *owned = copy;
}

int CopyStringStripSpaces(char* dest, size_t destSize, const char* text) {
    if (!dest || destSize == 0) return 0;
    dest[0] = 0;
    const char* start = SkipSpace(text);
    if (!start) return 0;
    size_t end = strlen(start);
    while (end > 0 && IsWhiteSpace(static_cast<unsigned char>(start[end - 1]))) --end;
    size_t n = 0;
    // One byte stays reserved for the terminator. Each inner blank gives its own underscore, so "
    // a  b " becomes "a__b" and 4 is returned.
    for (size_t i = 0; i < end && n + 1 < destSize; ++i) {
        char c = start[i];
        dest[n++] = IsWhiteSpace(static_cast<unsigned char>(c)) ? '_' : c;
    }
    dest[n] = 0;
    return static_cast<int>(n);
}

char* DupStringStripSpaces(const char* text) {
    if (!text) return nullptr;
    // Stripping never lengthens the text, so the source's own size is enough.
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy) CopyStringStripSpaces(copy, size, text);
    return copy;
}

char* StrCat(char* dest, size_t destSize, const char* text) {
    if (!dest || destSize == 0) return dest;
    size_t const used = strnlen(dest, destSize);
    if (used == destSize) {
        // Not terminated within its size: terminate, never read or write past it.
        dest[destSize - 1] = 0;
        return dest;
    }
    // Room left after the text and a terminator: a `dest` of 8 bytes holding "abcde" takes two
    // more characters.
    size_t const add = text ? strnlen(text, destSize - used - 1) : 0;
    memcpy(dest + used, text, add);
    dest[used + add] = 0;
    return dest;
}

void AppendString(char** owned, const char* text) {
    if (!owned || !text) return;
    size_t old = *owned ? strlen(*owned) : 0;
    size_t add = strlen(text);
    // The result is kept apart until it is known to be good, so a failed realloc leaves `*owned`
    // valid and unchanged. `text` must not point into `*owned`, which may move here.
    char* grown = static_cast<char*>(realloc(*owned, old + add + 1));
    if (!grown) return;
    memcpy(grown + old, text, add + 1);
    *owned = grown;
}

void CopyStringIncDest(char** dest, const char* end, const char* text) {
    if (!dest || !*dest || *dest >= end) return;
    char* out = *dest;
    while (text && *text && out + 1 < end) *out++ = *text++;
    *out = 0;
    *dest = out;
}

char* GetStringFromData(char** cursor, int* remaining) {
    if (!cursor || !*cursor || !remaining || *remaining <= 0) return nullptr;
    char* line = *cursor;
    // Bytes beyond this count are not touched. A last line without an end byte therefore gets no
    // terminator, and the buffer must already hold a zero after the data.
    int n = *remaining;
    int i = 0;
    while (i < n && line[i] != '\r' && line[i] != '\n' && line[i] != 0) ++i;
    int next = i;
    if (next < n && line[next] != 0) {
        char first = line[next];
        line[next++] = 0;
        // A second end byte belongs to the same line end only when it differs from the first:
        // "a\r\nb" holds two lines, while "a\n\nb" has an empty line in between.
        if (next < n && (line[next] == '\r' || line[next] == '\n') && line[next] != first) line[next++] = 0;
    } else if (next < n) {
        ++next;  // an embedded terminator ends the line
    }
    *cursor = line + next;
    *remaining = n - next;
    return line;
}

int DecodeIntFromString(const char* text, int* out, int max, int min) {
    const char* p = SkipSpace(text);
    // strtol would accept a sign, so the digit is demanded first. Text after the number is
    // ignored: "12ms" gives 12.
    if (!p || *p < '0' || *p > '9') return 0;
    errno = 0;
    char* end = nullptr;
    long value = strtol(p, &end, 10);
    // The range is tested on the long, before the cast to int could cut it.
    if (errno == ERANGE || value < min || value > max) return 0;
    if (out) *out = static_cast<int>(value);
    return 1;
}

char* StrTok(char** cursor, const char* delimiters) {
    if (!cursor || !*cursor) return nullptr;
    char* p = *cursor;
    while (*p && IsDelim(static_cast<unsigned char>(*p), delimiters)) ++p;
    if (!*p) {
        *cursor = p;
        return nullptr;
    }
    char* token = p;
    while (*p && !IsDelim(static_cast<unsigned char>(*p), delimiters)) ++p;
    // Leading delimiters were skipped, so ",,a,b" split at "," gives "a", then "b". After the last
    // token the cursor rests on the terminator and the next call returns null.
    if (*p) *p++ = 0;
    *cursor = p;
    return token;
}

char* strtok1(char* text, const char* delimiters) {
    thread_local char* position = nullptr;
    if (text) position = text;
    return StrTok(&position, delimiters);
}

bool NextField(char** cursor, int separator) {
    if (!cursor || !*cursor) return false;
    char* p = strchr(*cursor, separator);
    if (!p) return false;
    *cursor = SkipSpace(p + 1);
    return true;
}

char* ParamToString(const char* text, int delimiter) {
    if (!text) return nullptr;
    const char* end = strchr(text, delimiter);
    size_t n = end ? static_cast<size_t>(end - text) : strlen(text);
    // A text that starts with the delimiter counts as empty. The upper bound protects the cast to
    // int for AssignBytes.
    if (n == 0 || n > INT_MAX) return nullptr;
    return AssignBytes(text, static_cast<int>(n));
}

bool StringBeginsWith(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    // An empty prefix matches any text.
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool StringBeginsWithAndInc(char** cursor, const char* prefix) {
    if (!cursor || !StringBeginsWith(*cursor, prefix)) return false;
    *cursor = SkipSpace(*cursor + strlen(prefix));
    return true;
}

int StringBeginsWithOneOf(const char* text, const char* const* list) {
    // The first match wins, so a longer prefix must stand before a shorter one it begins with:
    // "ab" ahead of "abc" hides "abc".
    for (int i = 0; list && list[i]; ++i) {
        if (StringBeginsWith(text, list[i])) return i;
    }
    return -1;
}

int StringIsOneOf(const char* text, const char* const* list) {
    for (int i = 0; text && list && list[i]; ++i) {
        if (strcasecmp(text, list[i]) == 0) return i;
    }
    return -1;
}

// Case-sensitive, and white space after the match is kept, unlike in StringBeginsWithAndInc.
bool FindStringAndInc(char** cursor, const char* text) {
    if (!cursor || !*cursor || !text) return false;
    char* found = strstr(*cursor, text);
    if (!found) return false;
    *cursor = found + strlen(text);
    return true;
}

}  // namespace Trevanta

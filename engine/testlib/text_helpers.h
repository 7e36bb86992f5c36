#pragma once
// Text helpers the library's reply decoders share. They work in place on writable,
// NUL-terminated text unless said otherwise; a function returning a fresh text says that the
// caller frees it with free(). Reentrant except where noted.

#include <cstddef>

namespace Trevanta {

// Tab, line feed, carriage return or space.
bool IsWhiteSpace(int c);
// Whether `c` is one of the characters of `set`.
bool IsDelim(int c, const char* set);
// First character of `text` that is not white space.
char* SkipSpace(char* text);
const char* SkipSpace(const char* text);
// Cuts trailing white space in place.
void DeleteTrailingSpaces(char* text);
void StrToLower(char* text);
// Skips a word and the blanks after it.
char* nextarg(char* text);

// Fresh copy with ten spare bytes; null for a null or empty text.
char* StrDup(const char* text);
// Fresh copy of `n` > 0 bytes (plus a terminator); null otherwise.
char* AssignBytes(const void* bytes, int n);
// Stores a copy of `text` (leading white space skipped) in `*owned`, freeing the old one; an
// empty text or a lone "-" clears it; an equal text keeps it.
void AssignString(char** owned, const char* text);
// Copies `text` into `dest` (of `destSize` bytes) without leading and trailing white space,
// inner white space turned into "_". Returns the length written.
int CopyStringStripSpaces(char* dest, size_t destSize, const char* text);
// The same into a fresh text (caller frees); null for a null text.
char* DupStringStripSpaces(const char* text);
// Appends `text` to the terminated text in `dest` (of `destSize` bytes), cutting what does not
// fit; `dest` stays terminated. Returns `dest`.
char* StrCat(char* dest, size_t destSize, const char* text);
// Appends `text` to the fresh text `*owned` (made when null), reallocating it.
void AppendString(char** owned, const char* text);
// Copies `text` to `*dest` without a terminator limit check past `end`: writes at most up to
// `end` - 1, terminates, and moves `*dest` to the terminator.
void CopyStringIncDest(char** dest, const char* end, const char* text);

// Next line of a reply buffer: ends at CR, LF, CR LF or LF CR (the end bytes are zeroed);
// moves `*cursor` past it and lowers `*remaining`. Null when nothing is left.
char* GetStringFromData(char** cursor, int* remaining);
// Skips white space, needs a digit; 1 and the number when it lies in min..max, else 0.
int DecodeIntFromString(const char* text, int* out, int max, int min);

// Tokeniser with one position per thread (a later call with null goes on where the last
// one of the same thread stopped). Null at the end or for an empty token at the end.
char* strtok1(char* text, const char* delimiters);
// Tokeniser over a caller-held cursor.
char* StrTok(char** cursor, const char* delimiters);
// Moves `*cursor` past the next `separator` and any white space after it; false when absent.
bool NextField(char** cursor, int separator);
// Fresh copy of `text` up to `delimiter` (or the end); null when empty.
char* ParamToString(const char* text, int delimiter);

// Case-insensitive prefix test.
bool StringBeginsWith(const char* text, const char* prefix);
// The same, moving `*cursor` past the prefix and any white space after it.
bool StringBeginsWithAndInc(char** cursor, const char* prefix);
// Index in a null-ended list of the first prefix (or equal text) of `text`, -1 when none.
int StringBeginsWithOneOf(const char* text, const char* const* list);
int StringIsOneOf(const char* text, const char* const* list);
// Moves `*cursor` past the next occurrence of `text`; false (cursor kept) when absent.
bool FindStringAndInc(char** cursor, const char* text);

}  // namespace Trevanta

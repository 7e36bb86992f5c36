/*
 * Implements the engine's 8-bit string on top of std::string, with the character helpers it relies
 * on. Most changes run through Write, which turns a failed allocation into false and leaves the
 * old text standing. The length is stored, so a string can hold inner NULs, but searches,
 * comparisons and the hash go through C-string rules and stop at the first NUL. Equality and hash
 * must agree on that, because QvMap places keys by one and matches them by the other. GetBuffer
 * and ReleaseBuffer form a pair that shares m_lengthBeforeBuffer.
 */
#include "foundation/qv_string.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <memory>

namespace QV {

// ---- CharTrait ---------------------------------------------------------------

uint32_t CharTrait::Strlen(char const* s) { return static_cast<uint32_t>(std::strlen(s)); }

int CharTrait::Strcmp(char const* a, char const* b) { return std::strcmp(a, b); }

int CharTrait::Strncmp(char const* a, char const* b, int n) {
    // A negative n cast to size_t would become a huge limit, so n <= 0 compares nothing and
    // reports equal.
    return n <= 0 ? 0 : std::strncmp(a, b, static_cast<size_t>(n));
}

char const* CharTrait::Strstr(char const* haystack, char const* needle) { return std::strstr(haystack, needle); }

// Only ASCII letters change, whatever the locale; bytes 0x80-0xFF pass through.
char CharTrait::ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

char CharTrait::ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool CharTrait::IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int CharTrait::VsnPrintF(char* buffer, int size, char const* format, va_list args) {
    return std::vsnprintf(buffer, size < 0 ? 0 : static_cast<size_t>(size), format, args);
}

// ---- QvString ------------------------------------------------------------------

namespace {

using Str = QvStringBasic<char, CharTrait>;

// Where a formatter that keeps failing without naming the size it needs (an encoding error
// returns -1 on every try) is given up on. A formatter that names its size gets it.
constexpr int kMaxFailingFormatSize = 16 * 1024 * 1024;

}  // namespace

// Runs a writer; a failed allocation leaves the string as it was and reports false.
template <typename Fn>
bool Str::Write(Fn&& fn) noexcept {
    try {
        fn();
        return true;
    } catch (...) {
        return false;
    }
}

Str::QvStringBasic(char const* text) {
    if (text != nullptr) {
        Write([&] { m_text.assign(text); });
    }
}

Str& Str::operator=(Str const& other) {
    if (&other != this) {
        Write([&] { m_text = other.m_text; });
    }
    return *this;
}

Str& Str::operator=(Str&& other) noexcept {
    if (&other != this) {
        // The swap hands over the storage without allocating; our old text lands in `other` and is
        // cleared there, so the moved-from string ends up empty.
        m_text.swap(other.m_text);
        other.m_text.clear();
    }
    return *this;
}

Str& Str::operator=(char const* text) {
    // Copy first: `text` may point into our own storage.
    Write([&] { m_text = std::string(text != nullptr ? text : ""); });
    return *this;
}

// Takes exactly `count` bytes, inner NULs included. The temporary is complete before m_text
// changes, so `text` may point into this string.
bool Str::SetString(char const* text, uint32_t count) {
    return Write([&] { m_text = std::string(text, count); });
}

Str& Str::operator+=(char const* text) {
    if (text == nullptr || *text == '\0') {
        return *this;
    }
    Write([&] {
        size_t const n = std::strlen(text);
        // `text` may point into our own storage, which the append may reallocate.
        auto const at = reinterpret_cast<uintptr_t>(text);
        // Compared as integers, since ordering pointers to unrelated objects is unspecified. The
        // range runs over the capacity, not just the length, because the whole allocation moves
        // together.
        auto const begin = reinterpret_cast<uintptr_t>(m_text.data());
        if (at >= begin && at <= begin + m_text.capacity()) {
            std::string const copy(text, n);
            m_text.append(copy);
        } else {
            m_text.append(text, n);
        }
    });
    return *this;
}

// Passing a C string means that only the part of `other` before its first NUL is appended.
// Appending a string to itself takes the copying branch.
Str& Str::operator+=(Str const& other) { return *this += static_cast<char const*>(other); }

Str& Str::operator+=(char c) {
    // A NUL is dropped, so it can't hide characters appended later from the C-string operations.
    if (c != '\0') {
        Write([&] { m_text.push_back(c); });
    }
    return *this;
}

Str Str::operator+(char const* text) const {
    Str result(*this);
    result += text;
    return result;
}

Str Str::operator+(Str const& other) const { return *this + static_cast<char const*>(other); }

Str Str::operator+(char c) const {
    Str result(*this);
    result += c;
    return result;
}

Str operator+(char const* text, Str const& s) {
    Str result(text);
    result += s;
    return result;
}

// Picks the buffer size for the next try, or -1 when it would not fit in an int. A formatter that
// reports 300 for a 256-byte buffer gets 301, one more for the terminator. A result of -1, or of
// exactly 256, names no larger size, so the buffer doubles to 512.
int Str::NextFormatSize(int workingSize, int result) {
    if (result > workingSize) {
        return result == INT_MAX ? -1 : result + 1;
    }
    return workingSize > INT_MAX / 2 ? -1 : workingSize * 2;
}

bool Str::Format(char const* format, ...) {
    va_list args;
    va_start(args, format);
    bool const ok = FormatV(format, args);
    va_end(args);
    return ok;
}

bool Str::FormatV(char const* format, va_list args) {
    if (format == nullptr) {
        return false;
    }
    try {
        int size = 256;
        for (;;) {
            std::unique_ptr<char[]> work(new char[static_cast<size_t>(size)]);
            va_list copy;
            // Formatting uses up a va_list, so each try needs a fresh copy of args.
            va_copy(copy, args);
            int const r = CharTrait::VsnPrintF(work.get(), size, format, copy);
            va_end(copy);
            // r excludes the terminator, so r == size means the last character was cut off and
            // another try is needed. Output goes to a separate buffer, which lets an argument
            // point into this string.
            if (r >= 0 && r < size) {
                return SetString(work.get(), static_cast<uint32_t>(r));
            }
            size = NextFormatSize(size, r);
            // With -1 on every try, sizes double from 256 up to 16 MiB, which is still tried; the
            // next step, 32 MiB, ends the loop.
            if (size < 0 || (r < 0 && size > kMaxFailingFormatSize)) {
                return false;
            }
        }
    } catch (...) {
        return false;
    }
}

char Str::GetAt(uint32_t index) const { return index < m_text.size() ? m_text[index] : '\0'; }

void Str::Empty() {
    // Swapping with a fresh string gives the memory back, where clear() would usually keep the
    // capacity.
    std::string().swap(m_text);
    m_lengthBeforeBuffer = 0;
}

// Grows the text to at least `length` bytes, padded with NULs, and never shortens it. With "abc"
// and a length of 10, the caller gets 10 writable bytes and 3 is remembered for ReleaseBuffer. On
// failure the result is null and both text and remembered length stay as they were.
char* Str::GetBuffer(uint32_t length) {
    uint32_t const before = GetLength();
    bool const ok = Write([&] {
        if (length > m_text.size()) {
            m_text.resize(length, '\0');
        }
    });
    if (!ok) {
        return nullptr;
    }
    m_lengthBeforeBuffer = before;
    return m_text.data();
}

void Str::ReleaseBuffer(uint32_t length) {
    uint32_t const room = GetLength();
    if (length == npos) {
        // Bounded by room, so a buffer filled without a NUL keeps all its bytes.
        length = static_cast<uint32_t>(::strnlen(m_text.data(), room));
    }
    if (length <= room) {
        m_text.resize(length);
    } else if (m_lengthBeforeBuffer <= room) {
        // A length larger than the buffer can't be honoured, so the text is cut to its length
        // before GetBuffer: after "abc" and GetBuffer(10), ReleaseBuffer(12) leaves 3 bytes.
        m_text.resize(m_lengthBeforeBuffer);
    }
}

uint32_t Str::Find(char c, uint32_t start) const {
    // strchr would match the terminator for '\0', so that search is refused here.
    if (start >= GetLength() || c == '\0') {
        return npos;
    }
    char const* text = m_text.c_str();
    char const* hit = std::strchr(text + start, c);
    return hit == nullptr ? npos : static_cast<uint32_t>(hit - text);
}

uint32_t Str::Find(char const* text, uint32_t start) const {
    if (start >= GetLength()) {
        return npos;
    }
    char const* own = m_text.c_str();
    // An empty needle matches at once, giving `start` itself.
    char const* hit = CharTrait::Strstr(own + start, text);
    return hit == nullptr ? npos : static_cast<uint32_t>(hit - own);
}

uint32_t Str::Find(Str const& text, uint32_t start) const { return Find(static_cast<char const*>(text), start); }

uint32_t Str::ReverseFind(char c) const {
    if (c == '\0') {
        return npos;
    }
    char const* text = m_text.c_str();
    char const* hit = std::strrchr(text, c);
    return hit == nullptr ? npos : static_cast<uint32_t>(hit - text);
}

uint32_t Str::FindFirstOf(char const* set, uint32_t start) const {
    if (start >= GetLength() || *set == '\0') {
        return npos;
    }
    char const* text = m_text.c_str();
    char const* hit = std::strpbrk(text + start, set);
    return hit == nullptr ? npos : static_cast<uint32_t>(hit - text);
}

uint32_t Str::FindFirstNotOf(char const* set, uint32_t start) const {
    if (start >= GetLength()) {
        return npos;
    }
    char const* text = m_text.c_str();
    // A null set counts as empty, so the span is 0 and the character at `start` is the answer.
    size_t const span = std::strspn(text + start, set != nullptr ? set : "");
    return text[start + span] == '\0' ? npos : static_cast<uint32_t>(start + span);
}

uint32_t Str::FindLastOf(char const* set) const {
    uint32_t best = npos;
    for (; *set != '\0'; ++set) {
        uint32_t const at = ReverseFind(*set);
        // Keeps the rightmost hit over the whole set: for "a.b/c" and the set "./", '.' gives 1,
        // then '/' gives 3, and 3 is returned.
        if (at != npos && (best == npos || at > best)) {
            best = at;
        }
    }
    return best;
}

Str Str::Left(uint32_t count) const {
    Str result;
    uint32_t const n = count < GetLength() ? count : GetLength();
    result.SetString(m_text.data(), n);
    return result;
}

Str Str::Right(uint32_t count) const {
    Str result;
    uint32_t const n = count < GetLength() ? count : GetLength();
    result.SetString(m_text.data() + (GetLength() - n), n);
    return result;
}

Str Str::Mid(uint32_t start, uint32_t count) const {
    uint32_t const length = GetLength();
    if (start > length) {
        start = length;
    }
    // Comparing with the remaining length avoids computing start + count, which could wrap when
    // count is npos. It relies on start having been clamped first.
    if (count > length - start) {
        count = length - start;
    }
    Str result;
    result.SetString(m_text.data() + start, count);
    return result;
}

Str& Str::EraseMiddle(uint32_t start, int count) {
    uint32_t const length = GetLength();
    if (start >= length) {
        Empty();
        return *this;
    }
    // Any negative count means "to the end"; 64-bit so a large count can't wrap.
    uint64_t const end = count < 0 ? length : static_cast<uint64_t>(start) + static_cast<uint64_t>(count);
    // Joins the text before the gap to the text after it: "abcdef" with start 1 and count 2 has
    // its end at 3 and becomes "adef".
    Str result = Left(start);
    if (end < length) {
        result.m_text.append(m_text, static_cast<size_t>(end), std::string::npos);
    }
    *this = std::move(result);
    return *this;
}

// Replaces matches from left to right without overlap and doesn't search inserted text again:
// "aaa" with "aa" replaced by "b" becomes "ba". A null replacement deletes the matches.
void Str::Replace(char const* pattern, char const* replacement) {
    size_t const patternLength = std::strlen(pattern);
    if (patternLength == 0 || m_text.empty()) {
        return;
    }
    Write([&] {
        std::string result;
        bool matched = false;
        size_t unmatchedFrom = 0;
        size_t i = 0;
        size_t const length = m_text.size();
        while (i < length) {
            if (length - i >= patternLength && std::memcmp(m_text.data() + i, pattern, patternLength) == 0) {
                // Copies the stretch since the previous match in one piece.
                result.append(m_text, unmatchedFrom, i - unmatchedFrom);
                if (replacement != nullptr) {
                    result.append(replacement);
                }
                matched = true;
                i += patternLength;
                unmatchedFrom = i;
            } else {
                ++i;
            }
        }
        if (matched) {
            result.append(m_text, unmatchedFrom, std::string::npos);
            // Swapped in only at the end, so the pattern and replacement may point into this
            // string while the scan reads them.
            m_text.swap(result);
        }
    });
}

void Str::Trim() {
    TrimLeft();
    TrimRight();
}

void Str::TrimLeft() {
    size_t i = 0;
    while (i < m_text.size() && CharTrait::IsSpace(m_text[i])) {
        ++i;
    }
    if (i > 0) {
        m_text.erase(0, i);
    }
}

void Str::TrimRight() {
    size_t n = m_text.size();
    while (n > 0 && CharTrait::IsSpace(m_text[n - 1])) {
        --n;
    }
    // n never exceeds the current size, so this only shortens.
    m_text.resize(n);
}

void Str::ToLower() {
    for (char& c : m_text) {
        c = CharTrait::ToLower(c);
    }
}

void Str::ToUpper() {
    for (char& c : m_text) {
        c = CharTrait::ToUpper(c);
    }
}

bool Str::operator==(char const* text) const { return CharTrait::Strcmp(m_text.c_str(), text) == 0; }

bool Str::operator==(Str const& other) const { return CharTrait::Strcmp(m_text.c_str(), other.m_text.c_str()) == 0; }

// strcmp orders bytes as unsigned values, so this is text order, unlike QvStringCompare, which
// orders different texts by hash first.
bool Str::operator<(Str const& other) const { return CharTrait::Strcmp(m_text.c_str(), other.m_text.c_str()) < 0; }

bool Str::operator<=(Str const& other) const { return CharTrait::Strcmp(m_text.c_str(), other.m_text.c_str()) <= 0; }

bool Str::operator>(Str const& other) const { return CharTrait::Strcmp(m_text.c_str(), other.m_text.c_str()) > 0; }

bool Str::operator>=(Str const& other) const { return CharTrait::Strcmp(m_text.c_str(), other.m_text.c_str()) >= 0; }

uint32_t Str::Hash(Str const& s) { return HashBytes(s.m_text); }

// Starts at 5381, then multiplies by 33 and XORs in each byte, wrapping at 32 bits. For "a", 5381
// * 33 = 177573, and XOR 97 gives 177604, which is bucket 46 of 101. Any change here moves keys to
// other buckets and so alters QvMap's walk order.
uint32_t Str::HashBytes(std::string_view text) {
    uint32_t h = 5381;
    for (char const c : text) {
        // Stopping at a NUL gives texts that operator== calls equal the same hash, even when their
        // stored bytes differ after it.
        if (c == '\0') {
            break;
        }
        // The byte enters sign-extended, as a signed char widened to 32 bits.
        h = (h * 33u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

}  // namespace QV

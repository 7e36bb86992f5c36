#pragma once
// QvString: the engine's one string type. 8-bit text with a length; bytes are not
// interpreted (no encoding), lengths and indices count bytes.
//
// The text is held in a std::string with plain value semantics: a copy owns its own
// bytes, so strings may be copied, passed and destroyed on different threads freely.
// A single string object is not synchronised: two threads must not use the same object
// at once when one of them writes it.
//
// The text of a string is its bytes up to the first NUL. SetString and GetBuffer can
// store inner NULs; the length then counts them, while searches, comparisons, the hash
// and the appends that take C strings see only the bytes before the first NUL.
//
// Indices and lengths are unsigned 32-bit. A search that finds nothing returns
// QvStringBasic::npos (0xFFFFFFFF). The text pointer is never null.
//
// No operation throws: when memory runs out a writer leaves the string as it was and
// reports false (or null, for GetBuffer) where its signature allows.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace QV {

// Byte-level operations the string uses. Case mapping and white space are ASCII-only
// whatever the process locale is, so text from servers and scripts maps the same
// way on every machine.
class CharTrait {
public:
    static uint32_t Strlen(char const* s);
    static int Strcmp(char const* a, char const* b);
    static int Strncmp(char const* a, char const* b, int n);
    static char const* Strstr(char const* haystack, char const* needle);
    // 'A'..'Z' <-> 'a'..'z'; every other byte is returned as it is.
    static char ToLower(char c);
    static char ToUpper(char c);
    // Space, TAB, LF, VT, FF and CR only.
    static bool IsSpace(char c);
    static constexpr char NullTerm() { return '\0'; }
    // vsnprintf into `buffer` of `size` bytes; returns what vsnprintf returns.
    static int VsnPrintF(char* buffer, int size, char const* format, va_list args);
};

template <typename C, typename Traits>
class QvStringBasic;

template <>
class QvStringBasic<char, CharTrait> {
public:
    static constexpr uint32_t npos = 0xFFFFFFFFu;

    QvStringBasic() = default;
    // Null gives "".
    QvStringBasic(char const* text);
    QvStringBasic(QvStringBasic const& other) = default;
    QvStringBasic(QvStringBasic&& other) noexcept = default;
    ~QvStringBasic() = default;

    QvStringBasic& operator=(QvStringBasic const& other);
    QvStringBasic& operator=(QvStringBasic&& other) noexcept;
    // Null stores "". `text` may point into this string's own text.
    QvStringBasic& operator=(char const* text);

    // Stores exactly `count` bytes from `text` (inner NULs kept) and a terminator.
    // `text` must address at least `count` bytes and may point into this string.
    // False when storage can't be obtained; the string is then unchanged.
    bool SetString(char const* text, uint32_t count);

    // Appends the text of `text` (up to its first NUL); null appends nothing.
    // `text` may point into this string's own text.
    QvStringBasic& operator+=(char const* text);
    // Appends the other string's text (up to its first NUL); `s += s` doubles s.
    QvStringBasic& operator+=(QvStringBasic const& other);
    // Appends one byte; NUL appends nothing.
    QvStringBasic& operator+=(char c);

    // A new string: this text followed by `text` (null appends nothing).
    QvStringBasic operator+(char const* text) const;
    QvStringBasic operator+(QvStringBasic const& other) const;
    QvStringBasic operator+(char c) const;

    // printf-style; replaces the text with the formatted text, of any length memory allows
    // (below 2 GiB, the formatter's own limit). False on a formatting error or when storage
    // can't be obtained; the string is then unchanged.
    bool Format(char const* format, ...) __attribute__((format(printf, 2, 3)));
    bool FormatV(char const* format, va_list args) __attribute__((format(printf, 2, 0)));
    // The sizing rule of FormatV: the formatter ran with a work array of `workingSize`
    // bytes and returned `result`; returns the size of the next try. Exposed for tests.
    static int NextFormatSize(int workingSize, int result);

    uint32_t GetLength() const { return static_cast<uint32_t>(m_text.size()); }
    // Never null; valid until the string is next written or destroyed.
    operator char const*() const { return m_text.c_str(); }
    // The bytes, inner NULs included.
    std::string_view View() const { return m_text; }
    // The byte at `index`; NUL at or past the length.
    char GetAt(uint32_t index) const;

    // Drops the text; the string reads as "".
    void Empty();

    // Writable storage for `length` bytes plus a terminator. The current text stays in
    // the first bytes; bytes past it read as NUL. Finish with ReleaseBuffer. Null when
    // storage can't be obtained.
    char* GetBuffer(uint32_t length);
    // Ends a write through GetBuffer. `length` npos: the length becomes the position of
    // the first NUL in the storage. A length within the storage cuts the text there;
    // a larger one restores the length the string had before GetBuffer.
    void ReleaseBuffer(uint32_t length = npos);

    // Searches. Not found (npos) when `start` is at or past the length.
    // The first `c` at or after `start`; NUL is never found.
    uint32_t Find(char c, uint32_t start = 0) const;
    // The first occurrence at or after `start`; "" is found at `start`. Not null.
    uint32_t Find(char const* text, uint32_t start = 0) const;
    uint32_t Find(QvStringBasic const& text, uint32_t start = 0) const;
    // The last `c` in the text; NUL is never found.
    uint32_t ReverseFind(char c) const;
    // The first byte at or after `start` that is in `set` (not null); "" finds nothing.
    uint32_t FindFirstOf(char const* set, uint32_t start = 0) const;
    // The first byte at or after `start` that is not in `set`; null or "" finds `start`.
    uint32_t FindFirstNotOf(char const* set, uint32_t start = 0) const;
    // The last byte of the text that is in `set` (not null); "" finds nothing.
    uint32_t FindLastOf(char const* set) const;

    // Cutting; counts past the end are cut to the text.
    QvStringBasic Left(uint32_t count) const;
    QvStringBasic Right(uint32_t count) const;
    QvStringBasic Mid(uint32_t start, uint32_t count) const;
    // Removes `count` bytes from `start` (a negative count: to the end). A start at or
    // past the length empties the string.
    QvStringBasic& EraseMiddle(uint32_t start, int count);
    // Replaces every occurrence of `pattern` (not null), left to right, without overlap.
    // An empty pattern changes nothing; a null replacement removes the occurrences.
    void Replace(char const* pattern, char const* replacement);

    void Trim();
    void TrimLeft();
    void TrimRight();
    void ToLower();
    void ToUpper();

    // Comparisons of the texts with strcmp. Pointers must not be null.
    bool operator==(char const* text) const;
    bool operator!=(char const* text) const { return !(*this == text); }
    bool operator==(QvStringBasic const& other) const;
    bool operator!=(QvStringBasic const& other) const { return !(*this == other); }
    bool operator<(QvStringBasic const& other) const;
    bool operator<=(QvStringBasic const& other) const;
    bool operator>(QvStringBasic const& other) const;
    bool operator>=(QvStringBasic const& other) const;

    // h = 5381, then h = (h * 33) xor c for each byte of the text, the byte taken as a
    // signed char, unsigned 32-bit arithmetic. Stored files and the string maps' order
    // depend on this value: never change it.
    uint32_t GetHash() const { return Hash(*this); }
    static uint32_t Hash(QvStringBasic const& s);
    // The same value for the bytes of `text` up to its first NUL (for containers that keep
    // their keys' bytes rather than strings).
    static uint32_t HashBytes(std::string_view text);

    // Kept for callers written for shared buffers: every string owns its text, so this
    // always succeeds and changes nothing.
    bool GetExclusiveBuffer(int limit) { return true; }

private:
    template <typename Fn>
    bool Write(Fn&& fn) noexcept;

    std::string m_text;
    // Length before the pending GetBuffer; restored by an out-of-range ReleaseBuffer.
    uint32_t m_lengthBeforeBuffer = 0;
};

using QvString = QvStringBasic<char, CharTrait>;

// "abc" + s.
QvString operator+(char const* text, QvString const& s);

}  // namespace QV

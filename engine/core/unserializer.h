#pragma once
// QV::Unserializer: reads the values that QV::Serializer writes (see serializer.h).
//
// A value that cannot be read in full leaves its target as it was and marks the end of
// the input; every later read fails too, so a short or damaged file is read as far as it
// goes. Every length is bounded by the bytes left in the file: a length that claims more
// is damage and ends the input without allocating, so a damaged file can neither make
// the reader allocate more than the file holds nor keep it reading past the end.
//
// A string is set to its bytes up to the first NUL among them; a length of 0 leaves the
// string as it was, a negative one (which no writer makes) is damage and ends the input.
// One thread at a time.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/qv_string.h"

namespace QV {

class QvFile;

class Unserializer {
public:
    // Reads from `file` (not owned, open for reading) at its current position; the bytes
    // left are counted from the file's size, so read from the start. With `readAhead` the
    // reader fetches the file in large blocks: the file's own position then runs ahead of
    // what was consumed, so only a reader that owns the rest of the file may use it.
    explicit Unserializer(QvFile* file, bool readAhead = false);
    // Reads from memory (not owned; must outlive the reader).
    Unserializer(void const* data, size_t size);

    Unserializer& operator>>(int32_t& value) { return ReadLittleEndian(value); }
    Unserializer& operator>>(int64_t& value) { return ReadLittleEndian(value); }
    Unserializer& operator>>(int8_t& value) { return ReadLittleEndian(value); }
    Unserializer& operator>>(QvString& value);
    Unserializer& operator>>(int32_t (&ipv4)[4]);

    // The next `count` bytes where they lie in memory, consumed; null (and nothing consumed)
    // when the input is a file or has fewer bytes left, where the caller reads value by value.
    unsigned char const* InPlace(size_t count) {
        if (m_memory == nullptr || m_end || count > m_remaining) {
            return nullptr;
        }
        unsigned char const* at = m_memory;
        m_memory += count;
        m_remaining -= count;
        return at;
    }
    // True when the input is in memory (InPlace and TextInPlace can serve it).
    bool InMemory() const { return m_memory != nullptr; }
    // A string read as operator>>(QvString&) reads it, from an input in memory, but handed back
    // as a view of the input's bytes instead of copied: up to the first NUL among them; a length
    // of 0 leaves `text` as it was; the end or damage leaves it and ends the input likewise.
    Unserializer& TextInPlace(std::string_view& text);
    // The little-endian values of the stored layout, from bytes obtained with InPlace.
    static int32_t Int32At(unsigned char const* at) {
        return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                    static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
    }
    static int8_t Int8At(unsigned char const* at) { return static_cast<int8_t>(at[0]); }

    // True once a read could not be satisfied (end of the file, or damage).
    bool AtEnd() const { return m_end; }
    // Bytes not yet consumed.
    uint64_t Remaining() const { return m_remaining; }

private:
    // Copies `count` bytes into `out`; false (and the end) when the input has fewer. Bytes
    // in memory that are there are taken inline (a directory reads some twenty fields per
    // record); files and the end of the input go through TakeSlow.
    bool Take(void* out, size_t count) {
        if (m_memory != nullptr && !m_end && count <= m_remaining) {
            std::memcpy(out, m_memory, count);
            m_memory += count;
            m_remaining -= count;
            return true;
        }
        return TakeSlow(out, count);
    }
    bool TakeSlow(void* out, size_t count);
    template <typename T>
    Unserializer& ReadLittleEndian(T& value) {
        unsigned char bytes[sizeof(T)];
        if (Take(bytes, sizeof bytes)) {
            std::make_unsigned_t<T> u = 0;
            for (size_t i = sizeof(T); i-- > 0;) {
                u = static_cast<decltype(u)>((u << 8) | bytes[i]);
            }
            value = static_cast<T>(u);
        }
        return *this;
    }
    bool Fill(size_t wanted);
    bool TextLength(size_t& count);
    // The next `count` bytes of an input in memory (the rest of `count` there), up to their first NUL.
    std::string_view TakeTextBytes(size_t count);

    QvFile* m_file = nullptr;
    bool m_readAhead = false;
    unsigned char const* m_memory = nullptr;
    std::vector<unsigned char> m_block;  // read-ahead block
    size_t m_blockPos = 0;
    uint64_t m_remaining = 0;
    bool m_end = false;
};

}  // namespace QV

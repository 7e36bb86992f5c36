#pragma once
// QV::Serializer: writes the values of the directory's binary store format, little-endian,
// with no alignment: int32 (4 bytes), int64 (8), byte (1), IPv4 (four int32) and string
// (int32 length, then the bytes, no terminator).
//
// It writes either through a QvFile or into a memory buffer (from which the store writes
// its files atomically). The ok flag starts true; each value is written only while it is
// true and clears it when not all of the value's bytes were written, so nothing follows a
// short write. One thread at a time.

#include <cstdint>
#include <string>

#include "foundation/qv_string.h"

namespace QV {

class QvFile;

class Serializer {
public:
    // Writes through `file` (not owned, open for writing).
    explicit Serializer(QvFile* file) : m_file(file) {}
    // Appends to `buffer` (not owned); memory writes always succeed.
    explicit Serializer(std::string* buffer) : m_buffer(buffer) {}

    Serializer& operator<<(int32_t value);
    Serializer& operator<<(int64_t value);
    Serializer& operator<<(int8_t value);
    Serializer& operator<<(QvString const& value);
    Serializer& operator<<(int32_t const (&ipv4)[4]);

    // True while every write so far was complete.
    bool IsOk() const { return m_ok; }

private:
    void Put(void const* bytes, size_t count);

    QvFile* m_file = nullptr;
    std::string* m_buffer = nullptr;
    bool m_ok = true;
};

}  // namespace QV

/*
 * Encodes values as bytes and passes them through Put, which appends to a memory buffer or writes
 * to a file. The first failure clears the ok flag, and Put then ignores whatever follows, so a
 * caller can chain many values and check IsOk once at the end.
 */
#include "core/serializer.h"

#include <climits>
#include <cstring>

#include "foundation/qv_file.h"

namespace QV {

namespace {

template <typename T>
void ToLittleEndian(T value, unsigned char (&out)[sizeof(T)]) {
    // Shifting an unsigned copy gives the same bytes on any host: 258 becomes 02 01 00 00, and -1
    // becomes four FF bytes.
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<unsigned char>(u & 0xFF);
        u = static_cast<decltype(u)>(u >> 8);
    }
}

}  // namespace

void Serializer::Put(void const* bytes, size_t count) {
    if (!m_ok) {
        return;
    }
    if (m_buffer != nullptr) {
        m_buffer->append(static_cast<char const*>(bytes), count);
        return;
    }
    if (m_file == nullptr || count > static_cast<size_t>(INT_MAX)) {
        m_ok = false;
        return;
    }
    int const n = static_cast<int>(count);
    // An empty write succeeds without calling the file; a short count from the file clears the
    // flag.
    m_ok = n == 0 || m_file->Write(bytes, n) == n;
}

Serializer& Serializer::operator<<(int32_t value) {
    unsigned char bytes[4];
    ToLittleEndian(value, bytes);
    Put(bytes, sizeof bytes);
    return *this;
}

Serializer& Serializer::operator<<(int64_t value) {
    unsigned char bytes[8];
    ToLittleEndian(value, bytes);
    Put(bytes, sizeof bytes);
    return *this;
}

Serializer& Serializer::operator<<(int8_t value) {
    Put(&value, 1);
    return *this;
}

Serializer& Serializer::operator<<(QvString const& value) {
    std::string_view const bytes = value.View();
    // The length prefix is an int32, so a longer string is refused before any of it is written.
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        m_ok = false;
        return *this;
    }
    *this << static_cast<int32_t>(bytes.size());
    // The bytes follow only a length written in full.
    Put(bytes.data(), bytes.size());
    return *this;
}

Serializer& Serializer::operator<<(int32_t const (&ipv4)[4]) {
    for (int32_t part : ipv4) {
        *this << part;
    }
    return *this;
}

}  // namespace QV

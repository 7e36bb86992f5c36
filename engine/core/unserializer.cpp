#include "core/unserializer.h"

#include <algorithm>
#include <cstring>

#include "foundation/qv_file.h"

namespace QV {

namespace {

constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

Unserializer::Unserializer(QvFile* file, bool readAhead) : m_file(file), m_readAhead(readAhead) {
    int const size = file != nullptr ? file->GetFileSize(QvString()) : -1;
    m_remaining = size > 0 ? static_cast<uint64_t>(size) : 0;
    m_end = m_remaining == 0;
}

Unserializer::Unserializer(void const* data, size_t size)
    : m_memory(static_cast<unsigned char const*>(data)), m_remaining(data != nullptr ? size : 0) {
    m_end = m_remaining == 0;
}

bool Unserializer::Fill(size_t wanted) {
    // Keeps the unread tail and appends the next block behind it.
    m_block.erase(m_block.begin(), m_block.begin() + static_cast<std::ptrdiff_t>(m_blockPos));
    m_blockPos = 0;
    while (m_block.size() < wanted) {
        size_t const chunk = std::max(kBlockSize, wanted - m_block.size());
        size_t const old = m_block.size();
        m_block.resize(old + chunk);
        int const got = m_file->Read(m_block.data() + old, static_cast<int>(chunk));
        m_block.resize(old + static_cast<size_t>(std::max(got, 0)));
        if (got <= 0) {
            return false;
        }
    }
    return true;
}

bool Unserializer::TakeSlow(void* out, size_t count) {
    if (m_end) {
        return false;
    }
    if (count > m_remaining) {
        m_end = true;
        return false;
    }
    if (m_memory != nullptr) {
        std::memcpy(out, m_memory, count);
        m_memory += count;
    } else if (m_readAhead) {
        if (m_block.size() - m_blockPos < count && !Fill(count)) {
            m_end = true;
            return false;
        }
        std::memcpy(out, m_block.data() + m_blockPos, count);
        m_blockPos += count;
    } else {
        if (count > 0 && m_file->Read(out, static_cast<int>(count)) != static_cast<int>(count)) {
            m_end = true;
            return false;
        }
    }
    m_remaining -= count;
    return true;
}

// The length of a string value: true with `count` when its bytes follow; false when there is
// nothing to read (a length of 0, or the end already reached). A length no writer makes (below
// 0), or one the input cannot hold, is damage: the input ends there, allocating nothing.
bool Unserializer::TextLength(size_t& count) {
    int32_t length = -1;
    *this >> length;
    if (m_end || length == 0) {
        return false;
    }
    if (length < 0 || static_cast<uint64_t>(length) > m_remaining) {
        m_end = true;
        return false;
    }
    count = static_cast<size_t>(length);
    return true;
}

std::string_view Unserializer::TakeTextBytes(size_t count) {
    char const* at = reinterpret_cast<char const*>(m_memory);
    m_memory += count;
    m_remaining -= count;
    return std::string_view(at, ::strnlen(at, count));
}

Unserializer& Unserializer::TextInPlace(std::string_view& text) {
    size_t count = 0;
    if (m_memory != nullptr && TextLength(count)) {
        text = TakeTextBytes(count);
    }
    return *this;
}

Unserializer& Unserializer::operator>>(QvString& value) {
    size_t count = 0;
    if (!TextLength(count)) {
        return *this;
    }
    if (m_memory != nullptr) {
        // Straight from the input into the string: no intermediate copy.
        std::string_view const text = TakeTextBytes(count);
        value.SetString(text.data(), static_cast<uint32_t>(text.size()));
        return *this;
    }
    std::string bytes(count, '\0');
    if (Take(bytes.data(), bytes.size())) {
        value.SetString(bytes.data(), static_cast<uint32_t>(std::strlen(bytes.c_str())));
    }
    return *this;
}

Unserializer& Unserializer::operator>>(int32_t (&ipv4)[4]) {
    for (int32_t& part : ipv4) {
        *this >> part;
    }
    return *this;
}

}  // namespace QV

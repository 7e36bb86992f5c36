#include "applayer/usage_send_mark.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/atomic_file.h"
#include "foundation/whole_file_read.h"

namespace TamselAppLayer {
namespace {

constexpr size_t kMarkMaxBytes = 128;

// Reads a run of `base` digits at `at` (at most `maxDigits`) into `value`; false when there is
// none or it is too long to be one of ours.
bool ParseDigits(std::string const& text, size_t& at, int base, size_t maxDigits, uint64_t& value) {
    size_t const start = at;
    value = 0;
    while (at < text.size() && at - start < maxDigits + 1) {
        char const c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (digit < 0) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        ++at;
    }
    return at > start && at - start <= maxDigits;
}

}  // namespace

void UsageSentPrefixHash::Add(void const* data, size_t size) {
    auto const* p = static_cast<unsigned char const*>(data);
    for (size_t i = 0; i < size; ++i) {
        value_ ^= p[i];
        value_ *= 1099511628211ull;
    }
}

UsageSendMark::UsageSendMark(std::string const& backupPath) : path_(backupPath + ".sent") {}

std::optional<UsageSendMark::Mark> UsageSendMark::Read() const {
    std::string text;
    if (QV::ReadWholeFile(path_.c_str(), kMarkMaxBytes, text) != QV::WholeFileRead::Ok) return std::nullopt;
    constexpr char kTag[] = "sent ";
    if (text.compare(0, sizeof kTag - 1, kTag) != 0) return std::nullopt;
    size_t at = sizeof kTag - 1;
    uint64_t offset = 0, size = 0, hash = 0;
    // Offsets and sizes of a queue file stay far below 2^31 (its reader seeks with an int).
    if (!ParseDigits(text, at, 10, 10, offset) || at >= text.size() || text[at++] != ' ') return std::nullopt;
    if (!ParseDigits(text, at, 10, 10, size) || at >= text.size() || text[at++] != ' ') return std::nullopt;
    size_t const hashStart = at;
    if (!ParseDigits(text, at, 16, 16, hash) || at - hashStart != 16) return std::nullopt;
    if (at + 1 != text.size() || text[at] != '\n') return std::nullopt;
    if (offset > size || size > INT32_MAX) return std::nullopt;
    return Mark{static_cast<int64_t>(offset), static_cast<int64_t>(size), hash};
}

QVRESULT UsageSendMark::Store(Mark const& mark) const {
    char line[kMarkMaxBytes];
    int const n = std::snprintf(line, sizeof line, "sent %lld %lld %016llx\n", static_cast<long long>(mark.offset),
                                static_cast<long long>(mark.backupSize),
                                static_cast<unsigned long long>(mark.prefixHash));
    return QV::WriteFileAtomically(path_.c_str(), line, static_cast<size_t>(n));
}

bool UsageSendMark::Clear() const { return QV::RemoveFileDurably(path_.c_str()); }

bool UsageSendMark::Exists() const { return ::access(path_.c_str(), F_OK) == 0; }

}  // namespace TamselAppLayer

#include "applayer/usage_send_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/atomic_file.h"

namespace TamselAppLayer {
namespace {

constexpr size_t kEntryBytes = 4 * sizeof(uint64_t);
// How much of the mark's end is searched for its latest whole entry.
constexpr size_t kTailBytes = 64 * kEntryBytes;

uint64_t CheckWord(uint64_t const (&words)[4]) {
    UsageSentPrefixHash check;
    check.Add(words, 3 * sizeof(uint64_t));
    return check.Value();
}

bool WriteAll(int fd, void const* data, size_t size) {
    auto const* p = static_cast<char const*>(data);
    while (size > 0) {
        ssize_t const n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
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
    int const fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Entries are appended whole; only the last can be cut short, and any may be damaged. The
    // latest whole one counts: only the file's tail is read, on the entries' grid.
    size_t const whole = static_cast<size_t>(st.st_size) - static_cast<size_t>(st.st_size) % kEntryBytes;
    size_t const tail = whole < kTailBytes ? whole : kTailBytes;
    std::string bytes(tail, '\0');
    ssize_t const got = ::pread(fd, bytes.data(), tail, static_cast<off_t>(whole - tail));
    ::close(fd);
    if (got != static_cast<ssize_t>(tail)) return std::nullopt;
    for (size_t end = tail; end >= kEntryBytes; end -= kEntryBytes) {
        uint64_t words[4];
        std::memcpy(words, bytes.data() + end - kEntryBytes, kEntryBytes);
        if (words[3] != CheckWord(words)) continue;
        // Offsets and sizes of a queue file stay below 2^31 (its reader seeks with an int).
        if (words[0] > words[1] || words[1] > INT32_MAX) continue;
        return Mark{static_cast<int64_t>(words[0]), static_cast<int64_t>(words[1]), words[2]};
    }
    return std::nullopt;
}

bool UsageSendMark::Store(Mark const& mark) const {
    uint64_t words[4] = {static_cast<uint64_t>(mark.offset), static_cast<uint64_t>(mark.backupSize), mark.prefixHash,
                         0};
    words[3] = CheckWord(words);
    bool created = false;
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, QV::kPrivateFileMode);
        created = fd >= 0;
    }
    if (fd < 0) return false;
    // One write: a process killed after it keeps the entry (the kernel has it), whatever the sync.
    bool const written = WriteAll(fd, words, sizeof words);
    bool const synced = written && ::fdatasync(fd) == 0;
    ::close(fd);
    if (created) QV::SyncFolderOf(path_.c_str());
    return synced;
}

bool UsageSendMark::Clear() const { return QV::RemoveFileDurably(path_.c_str()); }

bool UsageSendMark::Exists() const { return ::access(path_.c_str(), F_OK) == 0; }

}  // namespace TamselAppLayer

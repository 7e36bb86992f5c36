/*
 * Loads whole files by path with a byte limit, from an open QvFile by its reported size, or by
 * path with queued background writes taken first. The limited reader waits for a background write
 * of its path before opening; ReadCurrentFileText takes the queued bytes instead and goes to the
 * disk only when there are none.
 */
#include "foundation/whole_file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/background_file_writes.h"
#include "foundation/linux_file.h"

namespace QV {

WholeFileRead ReadWholeFile(char const* path, size_t limit, std::string& out) {
    WaitForBackgroundWrite(path);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return WholeFileRead::Missing;
    // Cleared only after the open succeeds, so Missing leaves `out` as it was.
    out.clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Tested before appending, so `out` never exceeds `limit`, and a file of exactly `limit`
        // bytes is Ok.
        if (out.size() + static_cast<size_t>(n) > limit) {
            ::close(fd);
            return WholeFileRead::TooLarge;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return WholeFileRead::Ok;
}

bool ReadWholeFile(QvFile& file, QvString& text) {
    int const size = file.GetFileSize(QvString());
    if (size <= 0) {
        text.Empty();
        return size == 0;
    }
    char* buffer = text.GetBuffer(static_cast<uint32_t>(size));
    if (buffer == nullptr) {
        return false;
    }
    int got = 0;
    while (got < size) {
        int const n = file.Read(buffer + got, size - got);
        if (n <= 0) {
            break;
        }
        got += n;
    }
    // Sized by `got`, so a short read leaves no unfilled tail.
    text.ReleaseBuffer(static_cast<uint32_t>(got));
    return true;
}

CurrentFileText ReadCurrentFileText(QvString const& path, QvString& text) {
    std::string pending;
    if (PendingFileContent(std::string(path.View()), pending)) {
        // A rewrite still on its way to the disk is the file's content already.
        text.SetString(pending.data(), static_cast<uint32_t>(pending.size()));
        return CurrentFileText::Ok;
    }
    LinuxFile file;
    if (!file.Open(path, QvFile::kModeRead, false)) return CurrentFileText::Missing;
    bool const read = ReadWholeFile(file, text);
    file.Close();
    return read ? CurrentFileText::Ok : CurrentFileText::Unreadable;
}

}  // namespace QV

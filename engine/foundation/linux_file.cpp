/*
 * Reads and writes through one buffered stdio stream per object, and removes, copies, renames and
 * measures files by path. Open sets up the stream that Read, Write, Seek, Truncate and Flush then
 * share, along with the record of the last direction used. RemoveFile, CopyFile and Rename leave
 * that stream alone and work on names, first waiting for a queued background write of the file
 * they take. Failure comes back as false, 0 or -1.
 */
#include "foundation/linux_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "foundation/atomic_file.h"
#include "foundation/background_file_writes.h"

namespace QV {

namespace {
constexpr size_t kCopyChunk = 8192;
}  // namespace

LinuxFile::~LinuxFile() { Close(); }

void LinuxFile::SwitchTo(LastOp op) {
    // A seek to the current position is the stdio way to switch direction on an update stream.
    if (lastOp_ != LastOp::None && lastOp_ != op) ::fseeko(stream_, 0, SEEK_CUR);
    lastOp_ = op;
}

bool LinuxFile::Open(const QvString& path, int mode, bool /*flag*/) {
    if (stream_) Close();
    const char* name = path;
    // A rewrite of this file still queued is its content: let it land first.
    WaitForBackgroundWrite(name);
    // Read mode needs an existing file. Every other mode creates a missing one and keeps existing
    // content at this point, since O_TRUNC is not passed.
    if (mode == kModeRead) {
        stream_ = std::fopen(name, "rbe");
    } else {
        // Created private (0600 whatever the umask): the engine's files hold user data.
        int const fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0) {
            stream_ = ::fdopen(fd, "r+b");
            if (!stream_) ::close(fd);
        }
    }
    lastOp_ = LastOp::None;
    // A failed Open also makes IsEOF true, so a loop that reads until the end stops at once.
    failedOrEnd_ = stream_ == nullptr;
    if (!stream_) return false;
    // The new stream stands at 0, so cutting at the current position empties the file.
    if (mode == kModeCreate) {
        Truncate();
    } else if (mode == kModeAppend) {
        ::fseeko(stream_, 0, SEEK_END);
    }
    return true;
}

bool LinuxFile::Close() {
    if (!stream_) return false;
    int r = std::fclose(stream_);
    // fclose gives up the stream even when it fails, so the pointer must go either way; false then
    // means buffered data may not have been written.
    stream_ = nullptr;
    lastOp_ = LastOp::None;
    return r == 0;
}

int LinuxFile::Write(const void* buffer, int count) {
    if (!stream_ || !buffer || count <= 0) return 0;
    SwitchTo(LastOp::Write);
    return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(count), stream_));
}

int LinuxFile::Read(void* buffer, int count) {
    if (!stream_) return 0;
    size_t n = 0;
    if (buffer && count > 0) {
        SwitchTo(LastOp::Read);
        n = std::fread(buffer, 1, static_cast<size_t>(count), stream_);
    }
    // A short read is not yet the end: with 10 bytes left, Read of 100 returns 10, and only the
    // next call, returning 0, sets the flag. A count of 0 sets it too.
    failedOrEnd_ = n == 0;
    return static_cast<int>(n);
}

bool LinuxFile::RemoveFile(const QvString& path) {
    if (path.GetLength() == 0) return false;
    WaitForBackgroundWrite(path);
    return ::unlink(path) == 0;
}

bool LinuxFile::CopyFile(const QvString& source, const QvString& destination) {
    if (source.GetLength() == 0 || destination.GetLength() == 0) return false;
    WaitForBackgroundWrite(source);
    FILE* in = std::fopen(source, "rbe");
    if (!in) return false;
    AtomicFileWriter out;
    if (Failed(out.Begin(destination))) {
        std::fclose(in);
        return false;
    }
    char chunk[kCopyChunk];
    bool ok = true;
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof chunk, in);
        if (n > 0 && Failed(out.Write(chunk, n))) {
            ok = false;
            break;
        }
        // A short chunk means end or error, and ferror tells which. A 10000-byte file gives 8192,
        // then 1808 and stops; one of exactly 8192 needs a second read of 0.
        if (n < sizeof chunk) {
            ok = !std::ferror(in);
            break;
        }
    }
    std::fclose(in);
    if (!ok) return false;  // `out` drops its temporary
    return Succeeded(out.Commit());
}

bool LinuxFile::Rename(const QvString& from, const QvString& to) {
    if (from.GetLength() == 0 || to.GetLength() == 0) return false;
    WaitForBackgroundWrite(from);
    WaitForBackgroundWrite(to);
    if (::rename(from, to) == 0) return true;
    // rename cannot cross file systems and reports EXDEV; any other error is final.
    if (errno != EXDEV) return false;
    // Another file system: the source goes only once its copy is complete and on disk.
    if (!CopyFile(from, to)) return false;
    return RemoveFile(from);
}

// An empty path measures the open stream and puts its position back. Sizes above INT_MAX give -1,
// as failures do.
int LinuxFile::GetFileSize(const QvString& path) {
    FILE* f = stream_;
    const bool own = path.GetLength() != 0;
    if (own) f = std::fopen(path, "rbe");
    if (!f) return -1;
    if (!own) {
        ::fflush(f);
        lastOp_ = LastOp::None;  // the seeks below switch direction anyway
    }
    off_t size = -1;
    off_t here = ::ftello(f);
    if (here >= 0 && ::fseeko(f, 0, SEEK_END) == 0) {
        size = ::ftello(f);
        ::fseeko(f, here, SEEK_SET);
    }
    if (own) std::fclose(f);
    if (size < 0 || size > INT_MAX) return -1;
    return static_cast<int>(size);
}

bool LinuxFile::Seek(int offset) {
    if (!stream_ || offset < 0) return false;
    lastOp_ = LastOp::None;  // a seek already switches direction
    return ::fseeko(stream_, offset, SEEK_SET) == 0;
}

bool LinuxFile::Truncate() {
    if (!stream_) return false;
    // Buffered bytes must reach the file before the cut, or a later flush could write them past
    // the new end.
    if (std::fflush(stream_) != 0) return false;
    off_t here = ::ftello(stream_);
    if (here < 0) return false;
    return ::ftruncate(::fileno(stream_), here) == 0;
}

bool LinuxFile::Flush() {
    if (!stream_) return true;
    // Hands the buffer to the kernel only; it does not force the data to disk.
    return std::fflush(stream_) == 0;
}

// True means the file could be opened for reading; the separate probe keeps this object's own
// stream untouched.
bool LinuxFile::Exists(const QvString& path) {
    LinuxFile probe;
    bool ok = probe.Open(path, kModeRead, false);
    probe.Close();
    return ok;
}

}  // namespace QV

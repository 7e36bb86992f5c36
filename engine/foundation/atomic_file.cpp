/*
 * Replaces files through a synced temporary and a rename, and removes the temporaries that killed
 * processes left behind. AtomicFileWriter carries one replacement: Begin creates the temporary,
 * Write fills it, Commit moves it into place, and Abort undoes what has not been renamed.
 * WriteFileAtomically runs that sequence on a local writer and leaves cleanup to its destructor.
 * The pid in a temporary's name lets RemoveStaleTemporaries tell abandoned ones from those of
 * running processes.
 */
#include "foundation/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "foundation/background_file_writes.h"

namespace QV {

namespace {

std::atomic<unsigned> g_tempCounter{0};
std::atomic<FileStepHook> g_stepHook{nullptr};

// Gives "." for "a.xml", "/" for "/a.xml" and "/d" for "/d/a.xml", so the result can be opened as
// a folder in each case.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A rename is durable only once the folder entry itself is on disk.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool AllDigits(std::string_view text) {
    // Ten digits are enough for the largest 32-bit counter, 4294967295. The empty check is needed
    // because find_first_not_of finds nothing in empty text either.
    return !text.empty() && text.size() <= 10 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The pid in a temporary's name ".<name>.tmp.<pid>.<n>", or 0 when `name` is not one.
pid_t TemporaryOwner(std::string_view name) {
    size_t const counterDot = name.rfind('.');
    if (name.size() < 2 || name[0] != '.' || counterDot == std::string_view::npos) return 0;
    // For ".env.xml.tmp.812.3" the last dot precedes the counter 3 and this one the pid 812,
    // leaving ".env.xml.tmp" as the head. If the leading dot is the only one, the start position
    // wraps to npos and finds it again; the head is then empty and the name is refused.
    size_t const pidDot = name.rfind('.', counterDot - 1);
    if (pidDot == std::string_view::npos || !AllDigits(name.substr(counterDot + 1))) return 0;
    std::string_view const pid = name.substr(pidDot + 1, counterDot - pidDot - 1);
    std::string_view const head = name.substr(0, pidDot);
    constexpr std::string_view kTmp = ".tmp";
    if (!AllDigits(pid) || head.size() <= kTmp.size() + 1 || head.substr(head.size() - kTmp.size()) != kTmp) return 0;
    long const value = std::strtol(std::string(pid).c_str(), nullptr, 10);
    return value > 0 && value <= INT32_MAX ? static_cast<pid_t>(value) : 0;
}

// Only "no such process" counts as gone: a process of another user answers EPERM and lives.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

void SyncFolderOf(const char* path) { SyncFolder(FolderOf(path)); }

bool RemoveFileDurably(const char* path) {
    if (::unlink(path) != 0) return errno == ENOENT;
    SyncFolder(FolderOf(path));
    return true;
}

int RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (dirent const* entry = ::readdir(dir)) {
        pid_t const owner = TemporaryOwner(entry->d_name);
        if (owner == 0 || owner == ::getpid() || !ProcessGone(owner)) continue;
        struct stat st{};
        // AT_SYMLINK_NOFOLLOW looks at the entry itself, so a link or folder with a matching name
        // stays.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    if (removed > 0) SyncFolder(folder);
    return removed;
}

void SetFileStepHook(FileStepHook hook) { g_stepHook.store(hook); }

void RunFileStepHook(const char* step, const char* path) {
    if (FileStepHook hook = g_stepHook.load()) hook(step, path);
}

QVRESULT WriteFileAtomically(const char* path, const void* data, size_t size) {
    AtomicFileWriter writer;
    QVRESULT r = writer.Begin(path);
    if (Succeeded(r)) r = writer.Write(data, size);
    if (Succeeded(r)) r = writer.Commit();
    return r;
}

AtomicFileWriter::~AtomicFileWriter() { Abort(); }

QVRESULT AtomicFileWriter::Begin(const char* path) {
    // One writer can serve several files in turn: an unfinished replacement is dropped before the
    // next starts.
    Abort();
    if (!path || !*path || path[std::strlen(path) - 1] == '/') return QV_FILE_E_BAD_PATH;
    // A rewrite queued earlier must not land over this newer one.
    WaitForBackgroundWrite(path);
    target_ = path;

    struct stat st;
    // The old mode is read now because the rename in Commit puts a new inode under this name.
    // Masked with 0700 below, 0755 becomes 0700 and 0644 becomes 0600.
    const bool hadTarget = ::stat(path, &st) == 0 && S_ISREG(st.st_mode);

    // Dot-prefixed and unique per process and call, so no reader takes it for a data file
    // and two writers of the same path never share a temporary.
    const std::string folder = FolderOf(target_);
    const std::string base = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    RunFileStepHook("create-temp", path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(::getpid()),
                      g_tempCounter.fetch_add(1, std::memory_order_relaxed));
        std::string candidate = folder + "/." + base + suffix;
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        if (fd_ >= 0) {
            temp_ = candidate;
            break;
        }
        // Only a taken name is worth another counter value, for instance one left by a dead
        // process that had the same pid.
        if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        target_.clear();
        return QV_FILE_E_CREATE;
    }
    // The engine's files hold user names, SSIDs and visited addresses: private whatever the
    // umask. A replaced file keeps its owner's bits and loses any access by others.
    ::fchmod(fd_, hadTarget ? (st.st_mode & 0700) : kPrivateFileMode);
    failed_ = false;
    return QV_OK;
}

QVRESULT AtomicFileWriter::Write(const void* data, size_t size) {
    if (fd_ < 0) return QV_FILE_E_STATE;
    if (failed_) return QV_FILE_E_WRITE;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as failure too, since looping on it might never end.
        if (n <= 0) {
            failed_ = true;
            return QV_FILE_E_WRITE;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return QV_OK;
}

QVRESULT AtomicFileWriter::Commit() {
    if (fd_ < 0) return QV_FILE_E_STATE;
    if (failed_) {
        Abort();
        return QV_FILE_E_WRITE;
    }
    // The bytes must be on disk before the rename, or a power cut could leave the target name on
    // incomplete data.
    int synced = ::fsync(fd_);
    int closed = ::close(fd_);
    // Cleared even if close failed, so that Abort cannot close the number again after another open
    // has taken it.
    fd_ = -1;
    if (synced != 0 || closed != 0) {
        Abort();
        return QV_FILE_E_SYNC;
    }
    RunFileStepHook("rename-over", target_.c_str());
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        Abort();
        return QV_FILE_E_RENAME;
    }
    temp_.clear();
    SyncFolder(FolderOf(target_));
    target_.clear();
    return QV_OK;
}

// Each part is undone only if present, so this also works after Commit, after a failed Begin and
// when called twice.
void AtomicFileWriter::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    target_.clear();
    failed_ = false;
}

}  // namespace QV

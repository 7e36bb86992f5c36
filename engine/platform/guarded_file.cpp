#include "platform/guarded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/atomic_file.h"

namespace QV {

namespace {

// Sets mode and group on the regular file at `path` without following a link. False when the
// path is not a regular file or a change failed.
bool FixFile(std::string const& path, mode_t mode, gid_t group, bool create) {
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (create) flags |= O_CREAT | O_EXCL;
    int const fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && group != static_cast<gid_t>(-1) && st.st_gid != group) ok = ::fchown(fd, static_cast<uid_t>(-1), group) == 0;
    if (ok && (st.st_mode & 07777) != mode) ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

QVRESULT WriteFileWithMode(std::string const& path, std::string const& data, mode_t mode, gid_t group) {
    struct stat st;
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // Only a folder is left alone: anything else (a link above all) is not ours to follow.
        if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) return QV_FILE_E_BAD_PATH;
        exists = false;
    }
    if (!FixFile(path, mode, group, !exists)) return QV_FILE_E_CREATE;
    QVRESULT const rc = WriteFileAtomically(path.c_str(), data.data(), data.size());
    if (rc != QV_OK) {
        if (!exists) ::unlink(path.c_str());
        return rc;
    }
    // The temporary was made by this process: its group is ours until set here.
    return FixFile(path, mode, group, false) ? QV_OK : QV_FILE_E_WRITE;
}

GuardedRead ReadFileNoFollow(std::string const& path, size_t limit, std::string& out) {
    out.clear();
    int const fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? GuardedRead::Missing : GuardedRead::Failed;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit;
    if (ok) {
        char buf[8192];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && out.size() <= limit) out.append(buf, static_cast<size_t>(n));
        ok = n == 0 && out.size() <= limit;
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok ? GuardedRead::Ok : GuardedRead::Failed;
}

bool MakeFolders(std::string const& path, mode_t mode) {
    if (path.empty()) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t const slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), mode)) return false;
    if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

}  // namespace QV

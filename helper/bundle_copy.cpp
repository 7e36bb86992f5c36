/*
 * Recreates a user's folder tree under a destination folder by recursion. CopyBundle opens the
 * parent of the source and hands the leaf to CopyEntry, which copies one name; for a folder it
 * calls CopyFolder, which calls CopyEntry again for each child. One Walk is passed by reference
 * all the way down, so its entry and byte totals cover the whole tree and the reason for a failure
 * comes back in it. Below that parent, names are resolved against open folder descriptors, while
 * the path strings serve only for messages.
 */
#include "bundle_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "folder_listing.h"

namespace TamselHelper {
namespace {

// Holds the limits by reference, so the caller's CopyLimits must outlive the walk. CopyBundle
// fills it by position, so the field order matters.
struct Walk {
    uid_t owner;
    const CopyLimits& limits;
    uint64_t entries = 0;
    uint64_t bytes = 0;
    std::string why;

    bool Fail(const std::string& path, const std::string& reason) {
        why = path + ": " + reason;
        return false;
    }
};

// Applied to the source mode: 04775 becomes 0755 and 0666 becomes 0644.
constexpr mode_t kModeMask = 0755;


// Counts the bytes actually read rather than relying on st_size, so a file that grows during the
// copy still hits the limit. A total equal to maxBytes passes.
bool CopyFileContents(int in, int out, Walk& walk, const std::string& path) {
    char buf[64 * 1024];
    while (true) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return walk.Fail(path, std::strerror(errno));
        if (n == 0) return true;
        walk.bytes += static_cast<uint64_t>(n);
        if (walk.bytes > walk.limits.maxBytes) return walk.Fail(path, "bundle too large");
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return walk.Fail(path, std::strerror(errno));
            done += w;
        }
    }
}

bool CopyEntry(int srcParent, const std::string& name, int dstParent, const std::string& dstName, int depth, Walk& walk,
               const std::string& path);

// The bundle itself is depth 0. With maxDepth 64 a folder at depth 64 is still listed and one at
// 65 fails; this also bounds the open descriptors, as each level keeps two.
bool CopyFolder(int src, int dst, int depth, Walk& walk, const std::string& path) {
    if (depth > walk.limits.maxDepth) return walk.Fail(path, "folders nested too deep");
    for (auto const& child : FolderEntryNames(src)) {
        if (!CopyEntry(src, child, dst, child, depth + 1, walk, path + "/" + child)) return false;
    }
    return true;
}

bool CopyEntry(int srcParent, const std::string& name, int dstParent, const std::string& dstName, int depth, Walk& walk,
               const std::string& path) {
    if (++walk.entries > walk.limits.maxEntries) return walk.Fail(path, "too many entries");
    struct stat st{};
    if (fstatat(srcParent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return walk.Fail(path, std::strerror(errno));
    if (st.st_uid != walk.owner) return walk.Fail(path, "not owned by the requester");
    if (S_ISLNK(st.st_mode)) {
        // readlinkat adds no terminator, hence the spare byte. The link text is copied unchanged.
        char target[PATH_MAX + 1];
        ssize_t n = readlinkat(srcParent, name.c_str(), target, PATH_MAX);
        if (n < 0) return walk.Fail(path, std::strerror(errno));
        target[n] = '\0';
        if (symlinkat(target, dstParent, dstName.c_str()) != 0) return walk.Fail(path, std::strerror(errno));
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        int src = openat(srcParent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (src < 0) return walk.Fail(path, std::strerror(errno));
        struct stat opened{};
        // The name may have been replaced between fstatat and openat; equal inode and device
        // numbers show that the descriptor is the entry examined above.
        if (fstat(src, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
            opened.st_uid != walk.owner) {
            close(src);
            return walk.Fail(path, "changed while being copied");
        }
        // Private until its contents are in; fchmod sets the final mode afterwards, unaffected by
        // the umask. An existing name makes mkdirat fail, so nothing is merged.
        if (mkdirat(dstParent, dstName.c_str(), 0700) != 0) {
            close(src);
            return walk.Fail(path, std::strerror(errno));
        }
        int dst = openat(dstParent, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool ok = dst >= 0 && CopyFolder(src, dst, depth, walk, path);
        if (dst < 0) walk.Fail(path, std::strerror(errno));
        if (ok && fchmod(dst, opened.st_mode & kModeMask) != 0) ok = walk.Fail(path, std::strerror(errno));
        if (dst >= 0) close(dst);
        close(src);
        return ok;
    }
    if (!S_ISREG(st.st_mode)) return walk.Fail(path, "neither file, folder nor link");
    // O_NONBLOCK: should the entry have been swapped for a fifo, opening it must not hang.
    int src = openat(srcParent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (src < 0) return walk.Fail(path, std::strerror(errno));
    struct stat opened{};
    if (fstat(src, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev || opened.st_uid != walk.owner) {
        close(src);
        return walk.Fail(path, "changed while being copied");
    }
    int dst = openat(dstParent, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (dst < 0) {
        close(src);
        return walk.Fail(path, std::strerror(errno));
    }
    bool ok = CopyFileContents(src, dst, walk, path);
    if (ok && fchmod(dst, opened.st_mode & kModeMask) != 0) ok = walk.Fail(path, std::strerror(errno));
    if (ok && fsync(dst) != 0) ok = walk.Fail(path, std::strerror(errno));
    close(dst);
    close(src);
    return ok;
}

}  // namespace

bool CopyBundle(const std::string& sourcePath, uid_t owner, int destParentFd, const std::string& destName,
                const CopyLimits& limits, std::string& why) {
    size_t const slash = sourcePath.rfind('/');
    if (sourcePath.empty() || sourcePath[0] != '/' || slash == std::string::npos) {
        why = "bad source path";
        return false;
    }
    // "/home/a/B" splits into "/home/a" and "B", and "/B" into "/" and "B". A trailing slash
    // leaves an empty leaf, which fstatat rejects below.
    std::string const parent = slash == 0 ? "/" : sourcePath.substr(0, slash);
    int parentFd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        why = parent + ": " + std::strerror(errno);
        return false;
    }
    Walk walk{owner, limits, 0, 0, {}};
    std::string const leaf = sourcePath.substr(slash + 1);
    struct stat st{};
    // CopyEntry would also take a single file or link, so the folder requirement is checked here.
    bool ok = fstatat(parentFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (!ok) {
        walk.Fail(sourcePath, "not a folder");
    } else {
        ok = CopyEntry(parentFd, leaf, destParentFd, destName, 0, walk, sourcePath);
    }
    close(parentFd);
    if (!ok) why = walk.why;
    return ok;
}

}  // namespace TamselHelper

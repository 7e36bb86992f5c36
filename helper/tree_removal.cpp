/*
 * Deletes folder trees through directory descriptors, working on single names relative to an open
 * parent. The two functions that take a path first walk from the root to its parent; RemoveTreeAt
 * starts from a descriptor the caller holds, and all three end in one recursive remover. A failure
 * does not stop the work: the remaining entries are still tried and the result is false.
 */
#include "tree_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "folder_listing.h"

namespace TamselHelper {
namespace {

// Bounds the recursion, which keeps one descriptor open per folder level.
constexpr int kMaxDepth = 256;


bool RemoveAt(int parentFd, const std::string& name, int depth) {
    if (depth > kMaxDepth) return false;
    struct stat st{};
    if (fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(parentFd, name.c_str(), 0) == 0 || errno == ENOENT;
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    // The call stands left of `&&` so that one failed child does not skip its siblings.
    for (auto const& child : FolderEntryNames(fd)) ok = RemoveAt(fd, child, depth + 1) && ok;
    close(fd);
    return ok && (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Opens the parent of `path` walking from "/" one component at a time without following links.
int OpenParentNoFollow(const std::string& path, std::string& leaf) {
    std::string const parent = ParentOf(path);
    leaf = path.substr(path.rfind('/') + 1);
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // For "/a/bc" the walk opens "a" (1 to 2), then "bc" (3 to 5), and stops at 6; for "/" it
    // opens nothing more.
    size_t pos = 1;
    while (fd >= 0 && pos < parent.size()) {
        size_t end = parent.find('/', pos);
        if (end == std::string::npos) end = parent.size();
        std::string const part = parent.substr(pos, end - pos);
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        pos = end + 1;
    }
    return fd;
}

}  // namespace

bool RemoveTreeAt(int parentFd, const std::string& name) { return RemoveAt(parentFd, name, 0); }

bool RemoveTree(const std::string& path) {
    if (path.empty() || path[0] != '/' || path == "/") return false;
    std::string leaf;
    int fd = OpenParentNoFollow(path, leaf);
    if (fd < 0) return errno == ENOENT;
    bool const ok = RemoveAt(fd, leaf, 0);
    close(fd);
    return ok;
}

bool RemoveChildrenExcept(const std::string& path, const std::set<std::string>& keep) {
    if (path.empty() || path[0] != '/' || path == "/") return false;
    std::string leaf;
    int parent = OpenParentNoFollow(path, leaf);
    if (parent < 0) return errno == ENOENT;
    int fd = openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close, which may overwrite errno.
    int const openErr = errno;
    close(parent);
    if (fd < 0) return openErr == ENOENT;
    bool ok = true;
    for (auto const& child : FolderEntryNames(fd)) {
        if (!keep.count(child)) ok = RemoveAt(fd, child, 1) && ok;
    }
    close(fd);
    return ok;
}

}  // namespace TamselHelper

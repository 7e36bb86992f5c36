#include "folder_listing.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace TamselHelper {
namespace {

// One entry of getdents64.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

}  // namespace

std::vector<std::string> FolderEntryNames(int dirFd) {
    std::vector<std::string> names;
    // A fresh open of the same folder (its own offset), read with getdents64 and closed again,
    // all by system call: the thread checker would otherwise pair this short-lived descriptor
    // number with whichever thread used the number before and report a race.
    int const own = static_cast<int>(syscall(SYS_openat, dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own < 0) return names;
    alignas(8) char buffer[8192];
    long got = 0;
    while ((got = syscall(SYS_getdents64, own, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < got;) {
            auto const* e = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += e->d_reclen;
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
    }
    syscall(SYS_close, own);
    return names;
}

std::string ParentOf(const std::string& path) {
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace TamselHelper

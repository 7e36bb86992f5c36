#include "folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace TamselHelper {

std::vector<std::string> FolderEntryNames(int dirFd) {
    std::vector<std::string> names;
    // fdopendir takes the descriptor over; a duplicate leaves the caller's alone.
    int const dup = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return names;
    DIR* dir = fdopendir(dup);
    if (!dir) {
        close(dup);
        return names;
    }
    rewinddir(dir);
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(dir);
    return names;
}

std::string ParentOf(const std::string& path) {
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace TamselHelper

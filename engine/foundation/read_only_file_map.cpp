#include "foundation/read_only_file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QV {

ReadOnlyFileMap::~ReadOnlyFileMap() { Close(); }

bool ReadOnlyFileMap::Open(char const* path) {
    Close();
    int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (ok && status.st_size > 0) {
        size_t const size = static_cast<size_t>(status.st_size);
        // MAP_POPULATE maps every page now, in one call, instead of one fault per page as the
        // reader reaches it.
        void* const address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (address == MAP_FAILED) {
            ok = false;
        } else {
            address_ = address;
            size_ = size;
        }
    }
    ::close(fd);
    return ok;
}

void ReadOnlyFileMap::Close() {
    if (address_ != nullptr) {
        ::munmap(address_, size_);
    }
    address_ = nullptr;
    size_ = 0;
}

}  // namespace QV

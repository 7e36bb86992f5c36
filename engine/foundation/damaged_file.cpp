#include "foundation/damaged_file.h"

#include <unistd.h>

#include <cstdio>

namespace QV {

bool SetAsideDamagedFile(std::string const& path) {
    if (std::rename(path.c_str(), (path + kDamagedSuffix).c_str()) == 0) return true;
    ::unlink(path.c_str());
    return false;
}

}  // namespace QV

/*
 * Moves an unreadable data file out of the way with a rename and, for an owner that wants to go
 * on, writes an empty one at the same path.
 */
#include "foundation/damaged_file.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/atomic_file.h"
#include "foundation/tracer.h"

namespace QV {

bool SetAsideDamagedFile(std::string const& path) {
    if (std::rename(path.c_str(), (path + kDamagedSuffix).c_str()) == 0) return true;
    ::unlink(path.c_str());
    return false;
}

bool StartDamagedFileAfresh(std::string const& path, char const* module) {
    bool const kept = SetAsideDamagedFile(path);
    // The damaged file must have left the path by now, because this write replaces whatever is
    // there.
    bool const created = WriteFileAtomically(path.c_str(), "", 0) == QV_OK;
    QV_TRACE(QV_E_FAIL, module, kTraceError, "%s is damaged; %s, starting empty", path.c_str(),
             kept ? "kept aside as .damaged" : "could not be kept aside");
    return created;
}

}  // namespace QV

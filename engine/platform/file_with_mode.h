#pragma once
// Rewriting a file atomically with a fixed mode (and group) that holds from the first byte:
// the file at the path is made (or set) to the mode before the foundation's atomic writer copies
// its bits to the temporary, and set again after the rename. A symbolic link or other non-file
// planted at the path is removed, never followed. Reentrant; safe from any thread.

#include <sys/types.h>

#include <string>

#include "foundation/qvresult.h"

namespace QV {

// `group` (-1: leave the group) becomes the file's group. QV_OK or a failure code; on failure
// the old contents are kept.
QVRESULT WriteFileWithMode(std::string const& path, std::string const& data, mode_t mode, gid_t group);

// Makes the folder and its missing parents (new ones get `mode`). True when `path` is a folder
// afterwards.
bool MakeFolders(std::string const& path, mode_t mode);

}  // namespace QV

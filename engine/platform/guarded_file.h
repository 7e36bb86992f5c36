#pragma once
// Files in folders other users may share or plant links in (the shared preferences, the
// certificate stores): read and written without ever following a symbolic link. A rewrite is
// atomic and has a fixed mode (and group) from the first byte: the file at the path is made (or
// set) to the mode before the foundation's atomic writer copies its bits to the temporary, and
// set again after the rename; a link or other non-file planted at the path is removed. Reentrant;
// safe from any thread.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "foundation/qvresult.h"

namespace QV {

// `group` (-1: leave the group) becomes the file's group. QV_OK or a failure code; on failure
// the old contents are kept.
QVRESULT WriteFileWithMode(std::string const& path, std::string const& data, mode_t mode, gid_t group);

// Reads the regular file at `path` (not through a link) into `out`. Missing when there is
// nothing there or a link is; Failed when it is no regular file, holds more than `limit` bytes
// or cannot be read.
enum class GuardedRead { Ok, Missing, Failed };
GuardedRead ReadFileNoFollow(std::string const& path, size_t limit, std::string& out);

// Makes the folder and its missing parents (new ones get `mode`). True when `path` is a folder
// afterwards.
bool MakeFolders(std::string const& path, mode_t mode);

}  // namespace QV

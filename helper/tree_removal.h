#pragma once
// Removing folder trees without ever following a symbolic link: every level is opened relative
// to its parent with O_NOFOLLOW, so a link planted inside the tree removes only the link.
//
// Plain functions; whoever calls them removes what its own ids may remove.

#include <set>
#include <string>

namespace TamselHelper {

// Removes the entry `name` in the folder `parentFd` and, when it is a folder, all it holds.
// True when it is gone (or was never there).
bool RemoveTreeAt(int parentFd, const std::string& name);

// Removes `path` (absolute) and all it holds, not following links in it or at its end.
bool RemoveTree(const std::string& path);

// Empties the folder `path` but for the top-level entries named in `keep`; the folder stays.
// A missing folder counts as done.
bool RemoveChildrenExcept(const std::string& path, const std::set<std::string>& keep);

}  // namespace TamselHelper

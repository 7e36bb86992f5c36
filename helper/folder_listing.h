#pragma once
// Folder paths and listings: the parent of a path, and the names in an open folder.

#include <string>
#include <vector>

namespace TamselHelper {

// Lists the folder open as `dirFd` (the descriptor stays open and unchanged); empty when it
// cannot be read.
std::vector<std::string> FolderEntryNames(int dirFd);

// The folder holding `path` ("/a/b" -> "/a", "/a" -> "/", "a" -> ".").
std::string ParentOf(const std::string& path);

}  // namespace TamselHelper

#pragma once
// Names in an open folder, without "." and "..", in the order the file system gives them.

#include <string>
#include <vector>

namespace TamselHelper {

// Lists the folder open as `dirFd` (the descriptor stays open and unchanged); empty when it
// cannot be read.
std::vector<std::string> FolderEntryNames(int dirFd);

}  // namespace TamselHelper

#pragma once
// Files of the user's update data (cached pages, downloads): written whole and atomically with
// mode 0600, folders made with private modes. Plain functions, safe from any thread.

#include <sys/types.h>

#include <string>

namespace SkyletApp {

// Makes `path` and its missing parents with `mode`; true when it is a folder afterwards.
bool MakeFolders(const std::string& path, mode_t mode);

// Replaces `path` with `contents` (temporary file beside it, synced, renamed); mode 0600.
bool WritePrivateFile(const std::string& path, const std::string& contents);

// Reads the whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents);

}  // namespace SkyletApp

#pragma once
// Unpacking the downloaded update archive (a gzip-compressed tar) with libarchive, defensively:
// the archive is unsigned and came over an open network. Only regular files, folders and
// symbolic links are accepted (no hard links, devices, fifos); no entry may name an absolute
// path or "..", or lead through a symbolic link (libarchive's secure extraction flags); entries
// and bytes are capped. Any refused entry fails the whole unpack. Set-id bits are dropped.
//
// Plain functions, called on the updater's download thread.

#include <cstdint>
#include <string>

namespace SkyletApp {

struct UnpackLimits {
    uint64_t maxEntries = 20000;
    uint64_t maxBytes = uint64_t{2} << 30;
};

// Unpacks `archivePath` into the folder `destDir`. False with the reason in `why` on failure;
// the caller removes whatever was written.
bool UnpackArchive(const std::string& archivePath, const std::string& destDir, const UnpackLimits& limits,
                   std::string& why);

}  // namespace SkyletApp

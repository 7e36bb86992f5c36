#pragma once
// Copies a downloaded bundle, owned by the requesting user, into a root-owned place. The source
// is walked with openat and O_NOFOLLOW and every entry is checked on the descriptor actually
// opened: only regular files, folders and symbolic links that the user owns are taken (links
// are recreated as links, never followed); anything else (fifo, device, socket, a hard link to
// someone else's file) fails the whole copy. Copies are owned by the caller (root) and lose
// set-id bits and group/other write.
//
// Called on the helper's thread.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace TamselHelper {

struct CopyLimits {
    uint64_t maxEntries = 200000;
    uint64_t maxBytes = uint64_t{8} << 30;
    int maxDepth = 64;
};

// Copies the folder `sourcePath` (absolute, canonical) to the new entry `destName` inside the
// folder `destParentFd`. On failure returns false with the reason in `why`; what was already
// copied is left for the caller to remove.
bool CopyBundle(const std::string& sourcePath, uid_t owner, int destParentFd, const std::string& destName,
                const CopyLimits& limits, std::string& why);

}  // namespace TamselHelper

#pragma once
// Writing a whole data file so that a crash or a full disk never leaves it half written:
// the bytes go to a temporary file in the same folder, which is synced and then renamed
// over the target. Readers see either the old file or the complete new one.
//
// Every data file the engine rewrites goes through here. Paths are 8-bit text (a QvString
// converts to it). Not for appending logs: those are written in place.

#include <cstddef>
#include <string>

#include "foundation/qvresult.h"

namespace QV {

// The mode of every file the engine creates.
inline constexpr unsigned kPrivateFileMode = 0600;

// A seam for tests that stop the process between two steps of a file replacement: when set,
// the hook is called before each step that changes a folder entry ("create-temp",
// "rename-over" here; the directory store's backup steps too) with the step and the path it
// concerns. Null in production. Set it before any writer runs.
using FileStepHook = void (*)(const char* step, const char* path);
void SetFileStepHook(FileStepHook hook);
void RunFileStepHook(const char* step, const char* path);

// Replaces `path` with `size` bytes from `data` (size 0 writes an empty file).
// QV_OK, or a QV_FILE_E_* code; on failure `path` is untouched and no temporary is left.
// A new file is made 0600 whatever the umask; a replaced one keeps its owner's permission bits
// and loses any group and other access.
// Safe from any thread; two writers of one path end with one complete version.
QVRESULT WriteFileAtomically(const char* path, const void* data, size_t size);

// Removes `path` and syncs its folder, so that the removal is on disk before any later change
// of the folder. True when the file is gone (also when there was none).
bool RemoveFileDurably(const char* path);
// Syncs the folder that holds `path`: a file created there (not through a writer above) is then
// found after a power cut.
void SyncFolderOf(const char* path);

// Removes from `folder` the temporaries a writer left when its process was killed mid-write:
// regular files named ".<name>.tmp.<pid>.<n>" whose process no longer exists. A temporary of a
// live process (this one included) is never touched: it may be about to be renamed. Returns how
// many were removed. For start-up, before the folder's files are rewritten.
int RemoveStaleTemporaries(const std::string& folder);

// The same, written in pieces: Begin, any number of Write, then Commit. Destroying an
// uncommitted writer (or Abort) removes the temporary file and leaves `path` alone.
// One thread at a time.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary file beside `path`.
    QVRESULT Begin(const char* path);
    // Writes all `size` bytes (retrying short writes); a failure sticks until Abort.
    QVRESULT Write(const void* data, size_t size);
    // Syncs, closes and renames over the target, then syncs the folder.
    QVRESULT Commit();
    // Drops the temporary file. Safe to call at any time.
    void Abort();

private:
    int fd_ = -1;
    bool failed_ = false;
    std::string target_;
    std::string temp_;
};

}  // namespace QV

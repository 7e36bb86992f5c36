#pragma once
// Rewrites of data files taken off the caller's path: a file the engine rewrites on every
// connect (the script environment, the login-report queue, the rating caches) is handed here
// whole, and one writer thread replaces it atomically (WriteFileAtomically: temporary file,
// fsync, rename, folder fsync) while the caller goes on.
//
// What a reader sees: the newest bytes handed over for a path are that file's content from the
// moment they are handed over. PendingFileContent gives them to a reader that wants them without
// waiting; any other open of the path in this process (LinuxFile, ReadWholeFile, a synchronous
// WriteFileAtomically) first waits until the path's queued write is done. A later write of a path
// replaces an earlier one that has not started, so a burst of rewrites costs one.
//
// What a crash loses: at most the writes still queued (or the one being written); the file on
// disk is always one complete version, never a torn one. Writes of different paths reach the
// disk in the order they were handed over. A write that fails (a full disk) is traced and
// dropped: the file keeps its previous version, as a failed synchronous rewrite leaves it.
//
// Threads: every function is safe from any thread. The writer thread starts with the first
// write and drains the queue before the process ends (static destruction).

#include <string>

namespace QV {

// Queues `bytes` to replace `path`; returns at once.
void WriteFileInBackground(std::string const& path, std::string bytes);

// The newest bytes queued or being written for `path`: true (with `out` set) when there are
// any, false when the file on disk is current.
bool PendingFileContent(std::string const& path, std::string& out);

// Waits until the write queued for `path` (if any) is done.
void WaitForBackgroundWrite(char const* path);

// Waits until every write queued so far is done (the engine's shutdown, a test reading files).
void FlushBackgroundWrites();

}  // namespace QV

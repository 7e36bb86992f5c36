#pragma once
// The engine's one file abstraction. Two kinds of operation: those on the object's open
// stream (Open, Close, Write, Read, Seek, Truncate, IsEOF, IsOpen, Flush) and those on a
// path name that leave the open stream alone (RemoveFile, CopyFile, Rename, Exists, and
// GetFileSize with a non-empty path). Paths are 8-bit text handed to the system as they are.
// No operation throws or says why it failed: failures are false, a 0 count or a -1 size.
// An object is used by one thread at a time; its owner serialises access.

#include "foundation/qv_string.h"

namespace QV {

class QvFile {
public:
    // Open modes.
    static constexpr int kModeRead = 1;    // read only; the file must exist
    static constexpr int kModeCreate = 4;  // read and write; created or emptied
    static constexpr int kModeAppend = 8;  // read and write; created when missing, positioned at the end
    // Any other mode: read and write from the start, created when missing.

    virtual ~QvFile() = default;

    // Opens `path` by `mode`; an open stream of this object is closed first. `flag` has no
    // effect. True when the stream is open. A failed open leaves the object closed with
    // IsEOF() true.
    virtual bool Open(const QvString& path, int mode, bool flag) = 0;
    // False when not open; otherwise closes and returns whether the close (and its final
    // flush) succeeded. The object is closed afterwards either way.
    virtual bool Close() = 0;
    // Bytes written (0 when not open or count <= 0).
    virtual int Write(const void* buffer, int count) = 0;
    // Bytes read (0 when not open or count <= 0). IsEOF() becomes true when no byte was
    // read and false when at least one was.
    virtual int Read(void* buffer, int count) = 0;
    // Unlinks `path`; false for an empty path.
    virtual bool RemoveFile(const QvString& path) = 0;
    // Copies `source` to `destination` through a temporary file beside the destination, so
    // the destination holds either its old contents or a complete copy. False on any read,
    // write or sync error (the destination is then untouched).
    virtual bool CopyFile(const QvString& source, const QvString& destination) = 0;
    // Moves `from` to `to`, replacing `to` atomically. Across file systems: a checked copy,
    // then the source is removed. False when `from` is missing (then `to` is untouched).
    virtual bool Rename(const QvString& from, const QvString& to) = 0;
    // Size in bytes of `path`, or of the open stream when `path` is empty (its position is
    // kept). -1 when there is no such file or stream, or the size does not fit in an int.
    virtual int GetFileSize(const QvString& path) = 0;
    // Moves to `offset` bytes from the start; false when not open or the seek failed.
    virtual bool Seek(int offset) = 0;
    // Cuts the file at the current position; false when not open or on failure.
    virtual bool Truncate() = 0;
    // True after a failed Open or a Read that got no byte.
    virtual bool IsEOF() = 0;
    virtual bool IsOpen() = 0;
    // True when closed; otherwise whether the flush succeeded.
    virtual bool Flush() = 0;
    // Whether `path` can be opened for reading.
    virtual bool Exists(const QvString& path) = 0;
};

}  // namespace QV

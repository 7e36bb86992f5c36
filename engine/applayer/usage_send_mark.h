#pragma once
// UsageSendMark: how much of the usage-event backup ("nurext.dat.bak") the events server has
// already taken, kept beside it ("nurext.dat.bak.sent") so that a process killed during an upload
// resends at most the batch whose answer it was waiting for.
//
// The backup is never rewritten while it is being sent. After each accepted batch one small entry
// is appended to the mark file and synced: the append reaches the kernel the moment the answer is
// in, so a kill from then on resends nothing the server took, and the sync makes it last through
// a power cut. The latest whole entry counts; one cut short by a power cut is skipped (its batch
// is then sent again). The backup is dropped once all of it was taken, then the mark.
//
// A mark is bound to one backup: an entry names the backup's size and a hash of the bytes before
// its offset, so a mark that outlived its backup, or a damaged one, never makes the reporter skip
// records of another file (the backup is then sent whole: a duplicate is better than a lost event).
//
// File: entries of four 64-bit words in host byte order: offset, backup size, prefix hash, and a
// check word (FNV-1a of the three before it).
//
// Threads: the reporter's sending thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace TamselAppLayer {

// FNV-1a over the framed records before a mark's offset (length words included).
class UsageSentPrefixHash {
public:
    void Add(void const* data, size_t size);
    uint64_t Value() const { return value_; }

private:
    uint64_t value_ = 14695981039346656037ull;
};

class UsageSendMark {
public:
    struct Mark {
        int64_t offset = 0;       // bytes of the backup the server took, a record boundary
        int64_t backupSize = 0;   // the backup's size when it was written
        uint64_t prefixHash = 0;  // UsageSentPrefixHash of the backup's first `offset` bytes
    };

    // The mark's path beside `backupPath`.
    explicit UsageSendMark(std::string const& backupPath);

    // The latest whole entry; nullopt when there is none (no file, or none among the last 64).
    std::optional<Mark> Read() const;
    // Appends `mark` and syncs it. False when it could not be written whole (the mark read back is
    // then the one before, or none).
    bool Store(Mark const& mark) const;
    // Removes the mark and syncs the folder, so that the removal is on disk before the next backup
    // is made. True when none is left.
    bool Clear() const;
    // True when a mark file is there, readable or not.
    bool Exists() const;

private:
    std::string path_;
};

}  // namespace TamselAppLayer

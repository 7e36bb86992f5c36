#pragma once
// UsageSendMark: how much of the usage-event backup ("nurext.dat.bak") the events server has
// already taken, kept beside it ("nurext.dat.bak.sent") so that a process killed during an upload
// resends at most the batch whose answer it was waiting for.
//
// The backup is never rewritten while it is being sent: after each accepted batch only this small
// mark is replaced (written to a temporary, synced and renamed over), and the backup is dropped
// once all of it was taken, then the mark. A mark is bound to one backup: it names the backup's
// size and a hash of the bytes before its offset, so a mark that outlived its backup, or one that
// was damaged, never makes the reporter skip records of another file (the backup is then sent
// whole: a duplicate is better than a lost event).
//
// File: one line of text, "sent <offset> <backup size> <hash as 16 hex digits>\n".
//
// Threads: the reporter's sending thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/qvresult.h"

namespace TamselAppLayer {

// FNV-1a over the framed records before the mark's offset (length words included).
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
        int64_t offset = 0;      // bytes of the backup the server took, a record boundary
        int64_t backupSize = 0;  // the backup's size when it was written
        uint64_t prefixHash = 0; // UsageSentPrefixHash of the backup's first `offset` bytes
    };

    // The mark's path beside `backupPath`.
    explicit UsageSendMark(std::string const& backupPath);

    // The stored mark; nullopt when there is none, or it is not one (damaged, cut short, a value
    // out of range).
    std::optional<Mark> Read() const;
    // Replaces the stored mark durably. QV_OK or the writer's QV_FILE_E_* code (the mark is then
    // the one before).
    QVRESULT Store(Mark const& mark) const;
    // Removes the stored mark (and syncs the folder, so that the removal is on disk before the
    // next backup is made). True when none is left.
    bool Clear() const;
    // True when a mark file is stored, readable or not.
    bool Exists() const;

    std::string const& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace TamselAppLayer

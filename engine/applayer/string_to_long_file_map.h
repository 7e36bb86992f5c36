#pragma once
// QV::StringToLongFileMap: a persistent map from short fixed-width text keys to signed 64-bit
// values, kept whole in one small binary file. The probe and rating caches are built on it.
//
// File layout (64-bit words in host byte order):
//   offset 0   version, always 1
//   offset 8   key width K in bytes
//   offset 16  value width V in bytes, always 8
//   offset 24  records of K + V bytes: the key padded with NUL bytes, then the value
// An empty file holds nothing and is valid. Records run to the end of the file; a short tail
// (an interrupted older write) is dropped. A file keeps the key width it was created with, as
// long as that width holds the keys this program makes (at least the configured width).
//
// Keys compare as text up to their first NUL byte, so a key read back with its padding is the
// same key as the one made at run time without it.
//
// Every change is saved by the caller with Save(), which replaces the file atomically, or with
// SaveInBackground(), which has the background writer do the same off the caller's path.
//
// Threads: every operation is safe from any thread; `mu_` guards the map and the header, and is
// held across a whole Save so that two saves cannot write their snapshots out of order.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

class StringToLongFileMap {
public:
    static constexpr uint64_t kVersion = 1;
    static constexpr uint64_t kValueWidth = 8;
    // Widest key a file may declare; wider headers are treated as damaged.
    static constexpr uint64_t kMaxKeyWidth = 256;
    static constexpr QVRESULT kBadHeader = 0x80000004u;

    StringToLongFileMap() = default;
    StringToLongFileMap(StringToLongFileMap const&) = delete;
    StringToLongFileMap& operator=(StringToLongFileMap const&) = delete;

    // Remembers the path and the key width for new files, then loads the file. 0 when the file
    // was loaded, was empty, or was missing and has been created empty; kBadHeader when its
    // header is damaged (shorter than 24 bytes, version not 1, value width not 8, key width
    // below `keyWidth` or above kMaxKeyWidth): the map is then empty and the file untouched;
    // QV_E_FAIL when the file can neither be read nor created.
    QVRESULT Initialize(QvString const& path, int keyWidth);

    // Replaces the file with the header and every entry. 0, or the atomic write's failure
    // (the old file is then intact and the entries stay in memory for the next save).
    QVRESULT Save();
    // The same bytes handed to the background writer (background_file_writes.h); returns at
    // once. A later Initialize of the path reads them; a failed write is traced there.
    void SaveInBackground();

    // Removes the file at `path` (result not reported).


    // True with the value when the key is stored.
    bool Lookup(QvString const& key, int64_t& value) const;
    bool KeyExists(QvString const& key) const;
    void SetAt(QvString const& key, int64_t value);
    // Stores update(old) for the key, old being 0 when it was not stored; returns the new value.
    // The read and the write happen under one hold of the lock.
    int64_t Update(QvString const& key, std::function<int64_t(int64_t)> const& update);
    void Clear();
    int Count() const;

    // Header as last read or saved (all 0 before either).
    uint64_t Version() const;
    uint64_t KeyWidth() const;
    QvString const& Path() const { return path_; }

private:
    // The file's bytes for the map as it is; mu_ held.
    std::string FileBytesLocked();

    mutable std::mutex mu_;
    QvMap<QvString, int64_t> map_;  // guarded by mu_
    uint64_t header_[3] = {0, 0, 0};  // guarded by mu_: version, key width, value width
    QvString path_;                   // set by Initialize before the map is shared
    int configuredKeyWidth_ = 0;      // set by Initialize before the map is shared
};

}  // namespace QV

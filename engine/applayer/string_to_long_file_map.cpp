/*
 * Loads a file of fixed-size records into an in-memory map and writes the whole map back as one
 * snapshot. Initialize fills map_ and header_, and FileBytesLocked turns them into bytes again for
 * both kinds of save. Edits touch memory only, so they are lost unless a save follows. The key
 * width of a loaded file wins over the configured one and sets the record size for later saves.
 */
#include "applayer/string_to_long_file_map.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/atomic_file.h"
#include "foundation/background_file_writes.h"
#include "foundation/tracer.h"
#include "foundation/whole_file_read.h"

namespace QV {

namespace {

constexpr size_t kHeaderBytes = 24;
// A cache holds a few thousand access points at most; a larger file is not ours to load whole.
constexpr size_t kMaxFileBytes = 16u * 1024u * 1024u;

}  // namespace

QVRESULT StringToLongFileMap::Initialize(QvString const& path, int keyWidth) {
    path_ = path;
    configuredKeyWidth_ = keyWidth;

    std::lock_guard<std::mutex> lock(mu_);
    // Emptied before the file is read, so each early return below leaves no stale entries. An
    // all-zero header also tells FileBytesLocked to build a new one from configuredKeyWidth_.
    map_.Clear();
    header_[0] = header_[1] = header_[2] = 0;

    std::string bytes;
    WholeFileRead const outcome = ReadWholeFile(path_, kMaxFileBytes, bytes);
    if (outcome == WholeFileRead::TooLarge) return kBadHeader;
    if (outcome == WholeFileRead::Missing) {
        // No file yet: start one, so that a data folder that cannot hold it is noticed now.
        QVRESULT const r = WriteFileAtomically(path_, nullptr, 0);
        if (Failed(r)) {
            QV_TRACE_ERROR(QV_E_FAIL, "PRB", "StringToLongFileMap::Initialize cannot create %s", (char const*)path_);
            return QV_E_FAIL;
        }
        return QV_OK;
    }
    if (bytes.empty()) return QV_OK;
    if (bytes.size() < kHeaderBytes) return kBadHeader;

    uint64_t header[3];
    std::memcpy(header, bytes.data(), kHeaderBytes);
    // A keyWidth of zero or less counts as 1. With keyWidth 17, a file declaring 32 is accepted
    // and one declaring 16 is refused, since its records could not hold the longest keys.
    bool const sane = header[0] == kVersion && header[2] == kValueWidth &&
                      header[1] >= static_cast<uint64_t>(keyWidth > 0 ? keyWidth : 1) &&
                      header[1] <= kMaxKeyWidth;
    if (!sane) return kBadHeader;
    header_[0] = header[0];
    header_[1] = header[1];
    header_[2] = header[2];

    size_t const keyBytes = static_cast<size_t>(header[1]);
    size_t const recordBytes = keyBytes + kValueWidth;
    // Whole records only: a short tail is what an interrupted write of an older version left.
    for (size_t at = kHeaderBytes; at + recordBytes <= bytes.size(); at += recordBytes) {
        // With 32-byte keys a record takes 40 bytes, so a 110-byte file yields records at 24 and
        // 64; the one at 104 would end at 144, and the last 6 bytes are ignored.
        char const* record = bytes.data() + at;
        QvString key;
        // A key that fills its field has no NUL after it, so the length is capped at keyBytes to
        // keep the value's bytes out of the key.
        key.SetString(record, static_cast<uint32_t>(strnlen(record, keyBytes)));
        int64_t value;
        // Copied bytewise because a record can start at an address not aligned for a 64-bit
        // integer.
        std::memcpy(&value, record + keyBytes, sizeof value);
        map_.SetAt(key, value);
    }
    return QV_OK;
}

std::string StringToLongFileMap::FileBytesLocked() {
    // An accepted header has value width 8, so two zeros here mean that none was loaded. The new
    // header stays in memory even if the write then fails.
    if (header_[1] == 0 && header_[2] == 0) {
        header_[0] = kVersion;
        header_[1] = static_cast<uint64_t>(configuredKeyWidth_);
        header_[2] = kValueWidth;
    }
    size_t const keyBytes = static_cast<size_t>(header_[1]);
    size_t const recordBytes = keyBytes + kValueWidth;

    std::string out(kHeaderBytes, '\0');
    std::memcpy(out.data(), header_, kHeaderBytes);
    QvMapPosition position = map_.GetStartPosition();
    QvString key;
    int64_t value = 0;
    while (map_.GetNext(position, key, value)) {
        // A longer key would run into the value field. It is left out of the file but stays in
        // map_; a key of exactly keyBytes fits.
        if (key.GetLength() > keyBytes) {
            QV_TRACE_WARNING(QV_E_FAIL, "PRB", "StringToLongFileMap::Save key wider than %u bytes skipped",
                             static_cast<unsigned>(keyBytes));
            continue;
        }
        size_t const at = out.size();
        // The zero fill supplies the key padding that Initialize relies on to find where a key
        // ends.
        out.resize(at + recordBytes, 0);
        std::memcpy(out.data() + at, static_cast<char const*>(key), key.GetLength());
        std::memcpy(out.data() + at + keyBytes, &value, sizeof value);
    }
    return out;
}

QVRESULT StringToLongFileMap::Save() {
    // Lookups and changes from other threads wait until the file write has finished.
    std::lock_guard<std::mutex> lock(mu_);
    std::string const out = FileBytesLocked();
    QVRESULT const r = WriteFileAtomically(path_, out.data(), out.size());
    if (Failed(r)) QV_TRACE_ERROR(r, "PRB", "StringToLongFileMap::Save cannot write %s", (char const*)path_);
    return r;
}

void StringToLongFileMap::SaveInBackground() {
    // Handed over under the lock, so two saves reach the writer in the order of their snapshots.
    std::lock_guard<std::mutex> lock(mu_);
    WriteFileInBackground(std::string(path_.View()), FileBytesLocked());
}


bool StringToLongFileMap::Lookup(QvString const& key, int64_t& value) const {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t const* found = map_.Find(key);
    if (!found) return false;
    // Copied while the lock is held, because another thread could change the map and the entry
    // behind the pointer afterwards.
    value = *found;
    return true;
}

bool StringToLongFileMap::KeyExists(QvString const& key) const {
    std::lock_guard<std::mutex> lock(mu_);
    return map_.KeyExists(key);
}

void StringToLongFileMap::SetAt(QvString const& key, int64_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    map_.SetAt(key, value);
}

int64_t StringToLongFileMap::Update(QvString const& key, std::function<int64_t(int64_t)> const& update) {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t const* found = map_.Find(key);
    // The function runs with mu_ held, and std::mutex is not recursive, so it must not call back
    // into this map. If it throws, the stored value is unchanged.
    int64_t const next = update(found ? *found : 0);
    map_.SetAt(key, next);
    return next;
}

void StringToLongFileMap::Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    // The header is kept, so the next save writes an empty map with the same key width.
    map_.Clear();
}

int StringToLongFileMap::Count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(map_.Size());
}

uint64_t StringToLongFileMap::Version() const {
    std::lock_guard<std::mutex> lock(mu_);
    return header_[0];
}

uint64_t StringToLongFileMap::KeyWidth() const {
    std::lock_guard<std::mutex> lock(mu_);
    return header_[1];
}

}  // namespace QV

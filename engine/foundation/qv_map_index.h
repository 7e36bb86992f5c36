#pragma once
// QvMapIndex: a look-up index beside a QvMap with text keys, for maps too large for their fixed
// bucket count (the hotspot directory's networks: some 100 000 entries in 4 099 buckets, chains
// of about 24). The map keeps its buckets and its walk order, which reach files and callers;
// the index only remembers where each key stands (bucket and place), in an open-addressing
// table sized to the count, so a look-up costs about the same at any size.
//
// The index follows the map through the map's Generation(): the first Find after an entry was
// added or removed elsewhere reads the map again (one walk). Entries added through the index's
// own SetAt keep it current, so a map filled that way (the directory's load) needs no walk and
// no scan of its long buckets. A hit is checked against the key in the
// map, so the index can never hand out another entry. One index serves one map object, which
// must outlive its use here.
//
// No lock: the owner serialises Find with every change of the map (the directory store's lock).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "foundation/qv_map.h"

namespace QV {

template <typename V>
class QvMapIndex {
public:
    using Map = QvMap<QvString, V>;

    // The value stored under `key`, or null. May rebuild the index first.
    V const* Find(Map const& map, QvString const& key)
    {
        if (!Indexable(map)) {
            return map.Find(key);
        }
        if (map_ != &map || generation_ != map.Generation()) {
            Build(map);
        }
        if (slots_.empty()) {
            return nullptr;
        }
        const std::string_view text = Text(key);
        const uint64_t hash = std::hash<std::string_view>()(text);
        const uint16_t tag = Tag(hash);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.tag == 0) {
                return nullptr;
            }
            if (slot.tag == tag) {
                const SElt<QvString, V>* entry = map.At(QvMapPosition{slot.bucket, slot.index});
                if (entry != nullptr && Text(entry->key) == text) {
                    return &entry->value;
                }
            }
        }
    }

    // What map.SetAt(key, value) does, found through the index: an entry under a key equal to
    // `key` (the map's own equality) gets the value; otherwise the entry is added where the map
    // would add it. `key` may be a part of `value`.
    void SetAt(Map& map, QvString const& key, V&& value) { SetAt(map, key, std::move(value), HashOf(key)); }
    // The same with `hash` = HashOf(key), computed ahead (see Prefetch).
    void SetAt(Map& map, QvString const& key, V&& value, uint64_t hash)
    {
        if (!Indexable(map)) {
            map.SetAt(key, std::move(value));
            return;
        }
        if (map_ != &map || generation_ != map.Generation() || slots_.empty()) {
            Build(map);
        }
        const uint16_t tag = Tag(hash);
        size_t i = hash & mask_;
        for (;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.tag == 0) {
                break;
            }
            if (slot.tag == tag) {
                SElt<QvString, V>* entry = map.At(QvMapPosition{slot.bucket, slot.index});
                if (entry != nullptr && map.SameKey(key, entry->key)) {
                    // A value changed in place: the map's generation stays, and so does the index.
                    entry->value = std::move(value);
                    return;
                }
            }
        }
        const QvMapPosition at = map.AppendAbsent(key, std::move(value));
        slots_[i] = Slot{tag, static_cast<uint16_t>(at.bucket), at.index};
        generation_ = map.Generation();
        if (static_cast<size_t>(map.Size()) * 2 > slots_.size()) {
            Build(map);
        }
    }

    // The index's hash of a key.
    static uint64_t HashOf(QvString const& key) { return std::hash<std::string_view>()(Text(key)); }
    // Asks the processor to fetch the slot where a key of hash `hash` is looked for first, so
    // that a loader can overlap that memory read with reading its next record. Changes nothing.
    void Prefetch(uint64_t hash) const
    {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[hash & mask_]);
        }
    }

    // Gives back the table's memory (and any reservation); the next use reads the map again.
    void Release()
    {
        std::vector<Slot>().swap(slots_);
        map_ = nullptr;
        reserved_ = 0;
    }

    // Room for `expected` keys before the table grows (a load that knows its count).
    void Reserve(uint32_t expected) { reserved_ = expected; }

private:
    // Eight bytes, so that a large table stays small: a 16-bit tag of the hash (one wrong
    // candidate in some 65 000 reaches the key compare) and the bucket, which needs a map of at
    // most 65 536 buckets; a map with more is not indexed (Find and SetAt ask the map).
    struct Slot {
        uint16_t tag = 0;  // 0: empty
        uint16_t bucket = 0;
        uint32_t index = 0;
    };
    static bool Indexable(Map const& map) { return map.GetBucketCount() <= 0x10000; }

    // Keys are texts up to their first NUL, as the map's hash and comparison take them.
    static std::string_view Text(QvString const& key) { return std::string_view(static_cast<const char*>(key)); }
    // Never 0, which marks an empty slot.
    static uint16_t Tag(uint64_t hash) { return static_cast<uint16_t>((hash >> 48) | 1u); }

    void Build(Map const& map)
    {
        map_ = &map;
        generation_ = map.Generation();
        slots_.clear();
        size_t capacity = 16;
        while (capacity < static_cast<size_t>(std::max(map.Size(), reserved_)) * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (uint32_t b = 0; b < map.GetBucketCount(); ++b) {
            const uint32_t size = map.BucketSize(b);
            for (uint32_t i = 0; i < size; ++i) {
                const SElt<QvString, V>* entry = map.At(QvMapPosition{b, i});
                const uint64_t hash = std::hash<std::string_view>()(Text(entry->key));
                size_t at = hash & mask_;
                while (slots_[at].tag != 0) {
                    at = (at + 1) & mask_;
                }
                slots_[at] = Slot{Tag(hash), static_cast<uint16_t>(b), i};
            }
        }
    }

    const Map* map_ = nullptr;
    uint64_t generation_ = 0;
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    uint32_t reserved_ = 0;
};

}  // namespace QV

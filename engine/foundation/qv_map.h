#pragma once
// QvMap<K, V>: the engine's associative container. A hash table with a fixed number of
// buckets (101 unless told otherwise, never rehashed); each bucket is a QvArray of
// SElt<K, V> pairs in the order the keys were added.
//
// The walk order (GetStartPosition / GetNext) is part of the system's observable
// behaviour: it decides the order of HTTP headers on the wire, of report fields and of
// entries in data files. It visits buckets in ascending number (bucket = hash of the key
// modulo the bucket count, unsigned 32-bit) and, within a bucket, entries in insertion
// order; a removal closes the gap without reordering. Keep the hash and this order.
//
// String keys use QvString::Hash for placement and QvStringCompare for equality, which
// compares the texts when the hashes match: two different texts are always two keys,
// even when their hashes collide.
//
// A reference or pointer into the map (operator[], Find) stays valid only until an entry
// is added to or removed from that bucket, or the map is cleared or destroyed.
//
// No lock: a map shared between threads is guarded by its owner's critical section.
// Nothing throws and nothing fails apart from absent keys, the end of a walk and an entry
// that memory cannot be had for.

#include <cmath>
#include <cstdint>
#include <utility>
#include <type_traits>

#include "foundation/qv_array.h"
#include "foundation/qv_string.h"

namespace QV {

template <typename K, typename V>
class SElt {
public:
    SElt() : key(), value() {}
    SElt(K const& k, V const& v) : key(k), value(v) {}
    SElt(K const& k, V&& v) : key(k), value(std::move(v)) {}
    SElt(SElt const&) = default;
    SElt& operator=(SElt const&) = default;
    SElt(SElt&&) = default;
    SElt& operator=(SElt&&) = default;
    ~SElt() = default;

    K key;
    V value;
};

// The cursor of a walk: the bucket and the place within it of the next entry to visit.
struct QvMapPosition {
    uint32_t bucket = 0;
    uint32_t index = 0;
};

// String keys: 0 only for equal texts. Different texts order by their hashes compared
// as signed 32-bit integers, then, for equal hashes, by strcmp. -1, 0 or 1.
template <typename S>
int QvStringCompare(S const& a, S const& b) {
    // The map asks only for equality: settle that without hashing.
    int const c = CharTrait::Strcmp(a, b);
    if (c == 0) {
        return 0;
    }
    int32_t const ha = static_cast<int32_t>(a.GetHash());
    int32_t const hb = static_cast<int32_t>(b.GetHash());
    if (ha != hb) {
        return ha < hb ? -1 : 1;
    }
    return c < 0 ? -1 : 1;
}

// Integer and enumeration keys: the key's 32-bit value is its hash.
template <typename T>
uint32_t DefHashFunc(T const& key) {
    return static_cast<uint32_t>(key);
}

// Integer and enumeration keys: the 32-bit values compared unsigned; -1, 0 or 1.
template <typename T>
int DefCompareFunc(T const& a, T const& b) {
    uint32_t const ua = static_cast<uint32_t>(a);
    uint32_t const ub = static_cast<uint32_t>(b);
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

// The functions a default-constructed QvMap uses for its key type.
template <typename K, typename Enable = void>
struct QvMapKeyFuncs;

template <typename K>
struct QvMapKeyFuncs<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
    static uint32_t Hash(K const& k) { return DefHashFunc<K>(k); }
    static int Compare(K const& a, K const& b) { return DefCompareFunc<K>(a, b); }
};

template <>
struct QvMapKeyFuncs<QvString> {
    static uint32_t Hash(QvString const& k) { return QvString::Hash(k); }
    static int Compare(QvString const& a, QvString const& b) { return QvStringCompare<QvString>(a, b); }
};

template <typename K, typename V>
class QvMap {
public:
    using HashFunc = uint32_t (*)(K const&);
    using CompareFunc = int (*)(K const&, K const&);
    static constexpr uint32_t kDefaultBucketCount = 101;

    // `bucketCount` 0 means 101.
    QvMap(HashFunc hash, CompareFunc compare, uint32_t bucketCount = 0)
        : m_bucketCount(bucketCount), m_hash(hash), m_compare(compare) {
        Init();
    }
    // 101 buckets with the key type's usual functions (QvString, integers, enumerations).
    QvMap() : QvMap(&QvMapKeyFuncs<K>::Hash, &QvMapKeyFuncs<K>::Compare, 0) {}
    // Takes the other's bucket count and functions, then its entries.
    QvMap(QvMap const& other)
        : m_bucketCount(other.m_bucketCount), m_hash(other.m_hash), m_compare(other.m_compare) {
        Init();
        *this = other;
    }
    ~QvMap() { DestroyBuckets(); }

    // Replaces the entries with copies of the other's, placed by this map's own bucket
    // count and functions. Assigning a map to itself changes nothing.
    QvMap& operator=(QvMap const& other);

    // Rebuilds an empty bucket table (the constructors call it).
    void Init();

    // The value for `key`, adding it with a value-initialised V when absent. When memory for a
    // new entry cannot be had, a spare value that the map does not hold (the key stays absent).
    V& operator[](K const& key);
    // Stores `value` for `key`; an existing entry keeps its key and gets the new value.
    // False (nothing added) only when memory for a new entry cannot be had.
    bool SetAt(K const& key, V const& value);
    // The same, taking `value` by move; `key` may be a part of `value` (it is copied first).
    bool SetAt(K const& key, V&& value);
    // Makes room in every bucket for its share of `expected` entries (and the usual spread
    // around it), so a map filled with about that many entries does not regrow its buckets
    // on the way. Placement and walk order are unchanged.
    void Reserve(uint32_t expected);
    // True when `key` is present: copies its value into `value` and, with `remove`,
    // removes the entry. False when absent; `value` untouched.
    bool Lookup(K const& key, V& value, bool remove = false);
    bool KeyExists(K const& key) const { return Find(key) != nullptr; }
    // True when the key was present.
    bool RemoveKey(K const& key);
    // The stored value, or null when absent. Valid as operator[]'s reference is.
    V* Find(K const& key);
    V const* Find(K const& key) const;

    uint32_t Size() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    uint32_t GetBucketCount() const { return m_bucketCount; }
    // Removes every entry; keeps the bucket table.
    void Clear();

    // The walk: position before the first entry, then GetNext until it returns false.
    // Not a snapshot: adding or removing entries during a walk may skip or repeat some.
    QvMapPosition GetStartPosition() const { return QvMapPosition{}; }
    bool GetNext(QvMapPosition& position, K& key, V& value) const;
    bool GetNext(QvMapPosition& position, V& value) const;

private:
    using Bucket = QvArray<SElt<K, V>>;

    uint32_t BucketOf(K const& key) const { return m_hash(key) % m_bucketCount; }
    // Index of `key` within its bucket, or -1.
    int IndexIn(Bucket const& bucket, K const& key) const;
    SElt<K, V> const* Next(QvMapPosition& position) const;
    void DestroyBuckets();

    uint32_t m_bucketCount;
    uint32_t m_count = 0;
    Bucket* m_buckets = nullptr;
    HashFunc m_hash;
    CompareFunc m_compare;
};

template <typename K, typename V>
void QvMap<K, V>::Init() {
    if (m_bucketCount == 0) {
        m_bucketCount = kDefaultBucketCount;
    }
    DestroyBuckets();
    m_buckets = new Bucket[m_bucketCount];
    m_count = 0;
}

template <typename K, typename V>
void QvMap<K, V>::DestroyBuckets() {
    delete[] m_buckets;
    m_buckets = nullptr;
}

template <typename K, typename V>
QvMap<K, V>& QvMap<K, V>::operator=(QvMap const& other) {
    if (&other == this) {
        return *this;
    }
    Clear();
    QvMapPosition position = other.GetStartPosition();
    while (SElt<K, V> const* entry = other.Next(position)) {
        SetAt(entry->key, entry->value);
    }
    return *this;
}

template <typename K, typename V>
int QvMap<K, V>::IndexIn(Bucket const& bucket, K const& key) const {
    for (int i = 0; i < bucket.Size(); ++i) {
        // The searched key is always the first argument.
        if (m_compare(key, bucket[i].key) == 0) {
            return i;
        }
    }
    return -1;
}

template <typename K, typename V>
V& QvMap<K, V>::operator[](K const& key) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    int const i = IndexIn(bucket, key);
    if (i >= 0) {
        return bucket[i].value;
    }
    if (!bucket.Emplace(key, V())) {
        // No memory for the entry: the caller writes into a spare value the map never holds
        // (one per thread, fresh on each such call), rather than into another entry or before
        // the bucket.
        thread_local V spare;
        spare = V();
        return spare;
    }
    ++m_count;
    return bucket[bucket.Size() - 1].value;
}

template <typename K, typename V>
bool QvMap<K, V>::SetAt(K const& key, V const& value) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    int const i = IndexIn(bucket, key);
    if (i >= 0) {
        bucket[i].value = value;
        return true;
    }
    if (!bucket.Emplace(key, value)) return false;
    ++m_count;
    return true;
}

template <typename K, typename V>
bool QvMap<K, V>::SetAt(K const& key, V&& value) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    int const i = IndexIn(bucket, key);
    if (i >= 0) {
        bucket[i].value = std::move(value);
        return true;
    }
    if (!bucket.Emplace(key, std::move(value))) return false;
    ++m_count;
    return true;
}

template <typename K, typename V>
void QvMap<K, V>::Reserve(uint32_t expected) {
    // Keys spread over the buckets about as a Poisson draw: the mean plus twice its
    // standard deviation covers nearly every bucket; the few above grow as usual. Room left
    // unfilled at the end of a large bucket is never written, so it takes no memory.
    double const mean = static_cast<double>(expected) / m_bucketCount;
    if (mean < 1) {
        return;
    }
    int const room = static_cast<int>(mean + 2 * std::sqrt(mean)) + 2;
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
        m_buckets[b].EnsureCapacity(room);
    }
}

template <typename K, typename V>
bool QvMap<K, V>::Lookup(K const& key, V& value, bool remove) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    int const i = IndexIn(bucket, key);
    if (i < 0) {
        return false;
    }
    value = bucket[i].value;
    if (remove) {
        bucket.Remove(i);
        --m_count;
    }
    return true;
}

template <typename K, typename V>
bool QvMap<K, V>::RemoveKey(K const& key) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    int const i = IndexIn(bucket, key);
    if (i < 0) {
        return false;
    }
    bucket.Remove(i);
    --m_count;
    return true;
}

template <typename K, typename V>
V* QvMap<K, V>::Find(K const& key) {
    Bucket& bucket = m_buckets[BucketOf(key)];
    int const i = IndexIn(bucket, key);
    return i < 0 ? nullptr : &bucket[i].value;
}

template <typename K, typename V>
V const* QvMap<K, V>::Find(K const& key) const {
    Bucket const& bucket = m_buckets[BucketOf(key)];
    int const i = IndexIn(bucket, key);
    return i < 0 ? nullptr : &bucket[i].value;
}

template <typename K, typename V>
void QvMap<K, V>::Clear() {
    for (uint32_t b = 0; b < m_bucketCount; ++b) {
        m_buckets[b].Clear();
    }
    m_count = 0;
}

template <typename K, typename V>
SElt<K, V> const* QvMap<K, V>::Next(QvMapPosition& position) const {
    while (position.bucket < m_bucketCount) {
        Bucket const& bucket = m_buckets[position.bucket];
        if (position.index < static_cast<uint32_t>(bucket.Size())) {
            return &bucket[static_cast<int>(position.index++)];
        }
        position.index = 0;
        ++position.bucket;
    }
    return nullptr;
}

template <typename K, typename V>
bool QvMap<K, V>::GetNext(QvMapPosition& position, K& key, V& value) const {
    SElt<K, V> const* entry = Next(position);
    if (entry == nullptr) {
        return false;
    }
    key = entry->key;
    value = entry->value;
    return true;
}

template <typename K, typename V>
bool QvMap<K, V>::GetNext(QvMapPosition& position, V& value) const {
    SElt<K, V> const* entry = Next(position);
    if (entry == nullptr) {
        return false;
    }
    value = entry->value;
    return true;
}

// The string-to-string map (HTTP headers, capabilities, script variables, flat JSON
// objects). QvMapStringToString is the same type.
class QvStringMap : public QvMap<QvString, QvString> {
public:
    explicit QvStringMap(uint32_t bucketCount = 0)
        : QvMap<QvString, QvString>(&QvString::Hash, &QvStringCompare<QvString>, bucketCount) {}
    QvStringMap(QvStringMap const&) = default;
    QvStringMap& operator=(QvStringMap const&) = default;
    ~QvStringMap() = default;
};

using QvMapStringToString = QvStringMap;

// Name to list of strings (JSON objects of string arrays).
class QvMapStringToArrayOfStrings : public QvMap<QvString, QvArray<QvString>> {
public:
    QvMapStringToArrayOfStrings()
        : QvMap<QvString, QvArray<QvString>>(&QvString::Hash, &QvStringCompare<QvString>, 0) {}
    QvMapStringToArrayOfStrings(QvMapStringToArrayOfStrings const&) = default;
    QvMapStringToArrayOfStrings& operator=(QvMapStringToArrayOfStrings const&) = default;
    virtual ~QvMapStringToArrayOfStrings() = default;
};

// Name to list of flat objects (JSON objects of object arrays).
class QvMapStringToArrayOfObjects : public QvMap<QvString, QvArray<QvMapStringToString>> {
public:
    QvMapStringToArrayOfObjects()
        : QvMap<QvString, QvArray<QvMapStringToString>>(&QvString::Hash, &QvStringCompare<QvString>, 0) {}
    QvMapStringToArrayOfObjects(QvMapStringToArrayOfObjects const&) = default;
    QvMapStringToArrayOfObjects& operator=(QvMapStringToArrayOfObjects const&) = default;
    virtual ~QvMapStringToArrayOfObjects() = default;
};

}  // namespace QV

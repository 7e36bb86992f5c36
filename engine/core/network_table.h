#pragma once
// QV::NetworkTable: the hotspot directory's networks, keyed by name (exact bytes), packed for a
// directory of some 100 000 to a million of them.
//
// Each network is one 32-byte record: its id, the number of its shape (the other numbers, which
// the networks of one list mostly share, kept once in a small table), the lengths of its two
// texts and, when they fit, the texts themselves; longer texts sit in one shared text block.
// A load writes no per-network strings, and a look-up reads one slot of the index, then one
// record: two records share a cache line, so 100k networks take 3.2 MB, within what this
// machine's caches answer quickly (a block of 6.4 MB did not).
// Offsets into the text block are 32-bit: it holds at most the texts of the document or file the
// table was read from (each under 4 GiB) and, compacted, at most as much again left over.
// The `wildcard` of a `Network` is never stored: every network handed out has it empty.
//
// Walk order (GetStartPosition / GetNext) is exactly that of a QvMap<QvString, Network> with
// `bucketCount` buckets that saw the same changes: buckets in ascending number (QvString::Hash
// of the name modulo the bucket count), within a bucket in the order the names were first added,
// a removal closing the gap, a replaced value keeping its place. The walk reaches "config.dat"
// and the network list callers get, so it must stay. The buckets only hold record numbers for
// the walk; look-ups go through an open-addressing index sized to the count (a 32-bit tag of the
// name's hash and the record number per slot), so a look-up costs about the same at any size.
//
// No lock: the owner (the directory store) serialises every use.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/network.h"
#include "core/network_shapes.h"
#include "foundation/qv_map.h"
#include "foundation/qv_string.h"

namespace QV {

class NetworkTable {
public:
    explicit NetworkTable(uint32_t bucketCount);
    NetworkTable(NetworkTable const&) = default;
    NetworkTable& operator=(NetworkTable const&) = default;
    NetworkTable(NetworkTable&&) noexcept = default;
    NetworkTable& operator=(NetworkTable&&) noexcept = default;

    uint32_t Size() const { return static_cast<uint32_t>(records_.size()); }
    bool IsEmpty() const { return records_.empty(); }
    uint32_t GetBucketCount() const { return static_cast<uint32_t>(buckets_.size()); }
    // How many distinct sets of numbers (all but the id) the table holds, some perhaps no
    // longer used: never more than about twice the networks.
    uint32_t ShapeCount() const { return shapes_.Count(); }

    // Room for `expected` networks before anything grows (a load that knows its count).
    // Changes no content, placement or order.
    void Reserve(uint32_t expected);
    // Removes every network and gives back the memory; keeps the bucket count.
    void Clear();

    // Stores `network` under its name: a network of that name gets the new values and keeps
    // its place in the walk; otherwise it is added at the end of its bucket.
    void SetAt(Network const& network) { SetAt(network, PlaceOf(network.name.View())); }
    // Where a name goes: its index hash (all its bytes) and its bucket in the walk.
    struct Place {
        uint64_t hash = 0;
        uint32_t bucket = 0;
    };
    Place PlaceOf(std::string_view name) const { return Place{HashOf(name), BucketOf(name)}; }
    // The same with `place` = PlaceOf(network.name.View()), computed ahead (see Prefetch).
    void SetAt(Network const& network, Place const& place) {
        SetAt(network, network.name.View(), network.keyvalue.View(), place);
    }
    // The same with the texts given apart (`values`' own name, keyvalue and wildcard are not
    // read), `place` = PlaceOf(name).
    void SetAt(Network const& values, std::string_view name, std::string_view keyvalue, Place const& place);
    // Asks the processor to fetch the index slot and the bucket where a name of that place is
    // looked for and added, so that a loader overlaps those reads with reading its next
    // records. Changes nothing.
    void Prefetch(Place const& place) const {
        if (!slots_.empty()) {
            __builtin_prefetch(&slots_[HomeOf(TagOf(place.hash))]);
        }
        __builtin_prefetch(&buckets_[place.bucket]);
    }

    // True when a network is stored under `name`: copies it into `out` (wildcard empty).
    // False when absent; `out` untouched.
    bool Lookup(QvString const& name, Network& out) const;
    // The network stored under `name`, a copy.
    std::optional<Network> Find(QvString const& name) const;
    bool KeyExists(QvString const& name) const { return FindRecord(name.View()) != kNone; }
    // True when the name was present.
    bool RemoveKey(QvString const& name);

    // The walk: position before the first network, then GetNext until it returns false.
    // Not a snapshot: adding or removing networks during a walk may skip or repeat some.
    QvMapPosition GetStartPosition() const { return QvMapPosition{}; }
    bool GetNext(QvMapPosition& position, QvString& name, Network& value) const;
    bool GetNext(QvMapPosition& position, Network& value) const;
    // The same, without copying: the record number of the next network in walk order, or
    // false at the end. For writers that read each network with CopyOut / NameOf.
    bool NextRecord(QvMapPosition& position, uint32_t& record) const;
    // The stored network of record `record` (below Size()), into `out`.
    void CopyOut(uint32_t record, Network& out) const;
    // Its name's bytes, valid until the table next changes.
    std::string_view NameOf(uint32_t record) const;
    // For each record, in the order the records lie (one pass with no miss between records,
    // unlike a walk), whether `test(name)` holds: walks that only need to know this of most
    // networks read the marks instead of the records.
    template <typename Test>
    std::vector<uint8_t> MarkRecordsByName(Test test) const {
        std::vector<uint8_t> marks(records_.size());
        for (uint32_t r = 0; r < marks.size(); ++r) {
            marks[r] = test(NameOf(r)) ? 1 : 0;
        }
        return marks;
    }
    // The record of `name`, or kNone.
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    uint32_t FindRecord(std::string_view name) const;

private:
    // A record's texts: the name, then the key, in the record's own 20 bytes when both fit;
    // otherwise the key, and the name when it is longer than 16 bytes, in `texts_` (the
    // record's bytes then hold `nameAt` at 0 and `keyAt` at 16). A text of 65 535 bytes or more
    // has kLongText as its length and its real length in the four bytes before its own.
    static constexpr uint32_t kInlineTexts = 20;
    static constexpr uint32_t kInlineName = 16;
    static constexpr uint16_t kLongText = 0xFFFF;

    // No record straddles a cache line: the records' block starts on a line. Taken from the ordinary
    // heap and aligned by hand: the heap's own aligned blocks (of several megabytes here) were
    // not reused once freed, so every reload took fresh pages.
    static void* AllocateLines(size_t bytes);
    static void ReleaseLines(void* aligned);
    template <typename T>
    struct LineAligned {
        using value_type = T;
        LineAligned() = default;
        template <typename U>
        LineAligned(LineAligned<U> const&) {}
        T* allocate(size_t n) { return static_cast<T*>(AllocateLines(n * sizeof(T))); }
        void deallocate(T* block, size_t) { ReleaseLines(block); }
        template <typename U>
        bool operator==(LineAligned<U> const&) const { return true; }
    };

    struct Record {
        int32_t id = 0;
        uint32_t shape = 0;  // its number in shapes_
        uint16_t nameLength = 0;
        uint16_t keyLength = 0;
        union {
            char texts[kInlineTexts];
            struct {
                uint32_t nameAt;  // when the name is in texts_
                char shortName[kInlineName - sizeof(uint32_t)];  // the rest of a name of up to 16
                uint32_t keyAt;  // when the key is in texts_
            } at;
        };
    };
    static_assert(sizeof(Record) == 32, "two records a cache line");
    static constexpr size_t kLine = 64;

    // Where a record's texts live (see kInlineTexts).
    static bool BothInline(Record const& r) {
        return static_cast<uint32_t>(r.nameLength) + r.keyLength <= kInlineTexts;
    }
    static bool NameInTexts(Record const& r) { return !BothInline(r) && r.nameLength > kInlineName; }
    static bool KeyInTexts(Record const& r) { return !BothInline(r) && r.keyLength > 0; }
    // The bytes of `texts_` a text stored with `length` at `at` takes (its own and a long text's
    // prefix).
    size_t BlockBytesOf(uint32_t at, uint16_t length) const;
    // Bytes of `texts_` the record's texts take.
    size_t TextBytesOf(Record const& r) const;
    std::string_view NameIn(Record const& r) const;
    std::string_view KeyOf(Record const& r) const;
    // A text of the block stored with `length` at `at`.
    std::string_view BlockText(uint32_t at, uint16_t length) const;

    // The index's hash of a name (all its bytes).
    static uint64_t HashOf(std::string_view name);
    // The parts of an index slot: the name hash's upper 32 bits as the tag (which also picks
    // the slot to start from) and record + 1 (0: empty).
    static uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
    static uint64_t SlotOf(uint32_t tag, uint32_t record) { return static_cast<uint64_t>(tag) << 32 | (record + 1); }
    size_t HomeOf(uint32_t tag) const { return static_cast<size_t>((static_cast<uint64_t>(tag) * slots_.size()) >> 32); }
    size_t NextSlot(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }
    uint32_t BucketOf(std::string_view name) const;

    // Index upkeep. The table keeps at most three quarters of its slots used.
    void GrowIndexFor(size_t count);
    void InsertSlot(uint32_t tag, uint32_t record);
    // The slot holding `record`, found from its tag.
    size_t SlotHolding(uint32_t tag, uint32_t record) const;
    // Empties slot `i`, moving later slots of the probe run back so no search stops early.
    void EraseSlot(size_t i);

    // A text into the shared block: the offset to keep, and the length to keep in the record.
    uint32_t StoreText(std::string_view text, uint16_t& length);
    // Drops shapes no record uses once they outnumber the records twice.
    void CompactShapes();
    // The values and the key text into `record`, and the name when it is a new record's.
    void Assign(Record& record, Network const& values, std::string_view keyvalue, std::string_view const* name);
    // Copies every live text into a fresh block once most of the block is left over from
    // replaced or removed networks.
    void CompactTexts();

    std::vector<Record, LineAligned<Record>> records_;
    std::vector<std::vector<uint32_t>> buckets_;  // record numbers in walk order
    std::vector<uint64_t> slots_;                 // the index; empty when there are no records
    std::vector<char> texts_;
    size_t deadTextBytes_ = 0;
    NetworkShapes shapes_;
    // For the bucket number without a division (a load places every network): for a 32-bit
    // hash h, h % count is ((factor * h) mod 2^64 * count) >> 64, with factor = 2^64 / count
    // rounded up.
    uint64_t bucketFactor_ = 0;
};

}  // namespace QV

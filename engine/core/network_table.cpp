/*
 * Stores networks as packed records and finds them by name through an open-addressing index, while
 * separate buckets keep the walk order. SetAt and RemoveKey keep three things in step: the record,
 * its index slot and its bucket entry, the last two naming the record by number. Long texts are
 * appended to texts_ and never freed singly; deadTextBytes_ counts what is left over until
 * CompactTexts copies the live ones. Removing a network moves the last record into its place, so
 * record numbers, like views of names, hold only until the table next changes.
 */
#include "core/network_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/large_block_pages.h"

namespace QV {

void* NetworkTable::AllocateLines(size_t bytes) {
    // The block's own address is kept in the eight bytes before the aligned start.
    auto* block = static_cast<char*>(::operator new(bytes + kLine));
    // Leaves room for the pointer, then rounds up to a line: a block at 0x1010 gives 0x1010 + 8 +
    // 63 = 0x1057, cut to 0x1040, with the pointer at 0x1038. The start lies at most 64 bytes into
    // the block, which the extra kLine covers.
    auto const start = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + kLine - 1) & ~uintptr_t(kLine - 1);
    reinterpret_cast<char**>(start)[-1] = block;
    return reinterpret_cast<void*>(start);
}

void NetworkTable::ReleaseLines(void* aligned) { ::operator delete(static_cast<char**>(aligned)[-1]); }

// buckets_ must be declared before bucketFactor_, whose value is taken from its size. With one
// bucket the factor wraps to 0, and BucketOf then gives 0, as it should.
NetworkTable::NetworkTable(uint32_t bucketCount)
    : buckets_(bucketCount == 0 ? QvMap<QvString, Network>::kDefaultBucketCount : bucketCount),
      bucketFactor_(UINT64_MAX / buckets_.size() + 1) {}

uint64_t NetworkTable::HashOf(std::string_view name) { return std::hash<std::string_view>()(name); }

uint32_t NetworkTable::BucketOf(std::string_view name) const {
    // The map's placement: QvString::Hash of the key (which ends at its first NUL).
    uint64_t const low = bucketFactor_ * QvString::HashBytes(name);
    // The low 64 bits are the fraction of hash / count, and multiplying by the count turns that
    // into the remainder: for hash 7 and 5 buckets the fraction is about 0.4, and 0.4 * 5 gives
    // bucket 2.
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * buckets_.size()) >> 64);
}

void NetworkTable::Reserve(uint32_t expected) {
    if (expected <= records_.size()) {
        return;
    }
    records_.reserve(expected);
    // The room is reserved for records about to be added: fault it in at once.
    AdviseLargeBlock(records_.data(), records_.capacity() * sizeof(Record), LargeBlockUse::FilledWhole);
    GrowIndexFor(expected);
    // Each bucket gets room for its share and the usual spread around it (keys fall on the
    // buckets about as a Poisson draw); the few above grow as usual.
    double const mean = static_cast<double>(expected) / static_cast<double>(buckets_.size());
    if (mean >= 1) {
        // A mean of 100 gives 100 + 2 * 10 + 2 = 122 entries. Below a mean of one, no bucket gets
        // room ahead, as many would stay empty.
        size_t const room = static_cast<size_t>(mean + 2 * std::sqrt(mean)) + 2;
        for (std::vector<uint32_t>& bucket : buckets_) {
            bucket.reserve(room);
        }
    }
}

void NetworkTable::Clear() {
    decltype(records_)().swap(records_);
    for (std::vector<uint32_t>& bucket : buckets_) {
        std::vector<uint32_t>().swap(bucket);
    }
    std::vector<uint64_t>().swap(slots_);
    std::vector<char>().swap(texts_);
    deadTextBytes_ = 0;
    shapes_.Clear();
}

// The first record gets 16 slots, enough for 12; the 13th (52 > 48) doubles them to 32. A new size
// changes every HomeOf, so all slots are cleared and filled again from the records' names. A
// caller must therefore work out its slot after this call, not before.
void NetworkTable::GrowIndexFor(size_t count) {
    // At most three quarters used: a linear probe then reads a slot or two, mostly in one line.
    if (count * 4 <= slots_.size() * 3) {
        return;
    }
    slots_.assign(std::max<size_t>({16, count + count / 3 + 1, slots_.size() * 2}), 0);
    for (uint32_t r = 0; r < records_.size(); ++r) {
        InsertSlot(TagOf(HashOf(NameOf(r))), r);
    }
}

// Does not look for duplicates: the record must not be in the index yet, and a slot must be free.
void NetworkTable::InsertSlot(uint32_t tag, uint32_t record) {
    size_t i = HomeOf(tag);
    while (slots_[i] != 0) {
        i = NextSlot(i);
    }
    slots_[i] = SlotOf(tag, record);
}

// Has no stop at an empty slot, so the record must be in the index under this very tag.
size_t NetworkTable::SlotHolding(uint32_t tag, uint32_t record) const {
    uint64_t const wanted = SlotOf(tag, record);
    size_t i = HomeOf(tag);
    while (slots_[i] != wanted) {
        i = NextSlot(i);
    }
    return i;
}

void NetworkTable::EraseSlot(size_t i) {
    // Backward shift: a later slot of the run moves into the hole unless its own start lies
    // cyclically after the hole (then a search for it never passes the hole).
    size_t j = i;
    for (;;) {
        j = NextSlot(j);
        if (slots_[j] == 0) {
            break;
        }
        // The start comes from the tag in the slot, so no name is read. With a hole at 3, an entry
        // at 4 whose start is 3 moves back, and the hole is now 4; an entry at 5 whose start is 5
        // stays. The second form of the test covers runs that wrap past the last slot.
        size_t const home = HomeOf(static_cast<uint32_t>(slots_[j] >> 32));
        bool const staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (staysPut) {
            continue;
        }
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = 0;
}

uint32_t NetworkTable::FindRecord(std::string_view name) const {
    // Without records slots_ may be empty too, and the probe below would read past its end.
    if (records_.empty()) {
        return kNone;
    }
    uint32_t const tag = TagOf(HashOf(name));
    for (size_t i = HomeOf(tag);; i = NextSlot(i)) {
        uint64_t const slot = slots_[i];
        if (slot == 0) {
            return kNone;
        }
        if (static_cast<uint32_t>(slot >> 32) == tag) {
            uint32_t const record = static_cast<uint32_t>(slot) - 1;
            // Different names can share a tag, so the bytes decide; the tag spares most reads of
            // other records.
            if (NameOf(record) == name) {
                return record;
            }
        }
    }
}

std::string_view NetworkTable::NameOf(uint32_t record) const { return NameIn(records_[record]); }

std::string_view NetworkTable::NameIn(Record const& r) const {
    if (NameInTexts(r)) {
        return BlockText(r.at.nameAt, r.nameLength);
    }
    return std::string_view(r.texts, r.nameLength);
}

std::string_view NetworkTable::KeyOf(Record const& r) const {
    if (BothInline(r)) {
        return std::string_view(r.texts + r.nameLength, r.keyLength);
    }
    return r.keyLength == 0 ? std::string_view() : BlockText(r.at.keyAt, r.keyLength);
}

std::string_view NetworkTable::BlockText(uint32_t at, uint16_t length) const {
    if (length != kLongText) {
        return std::string_view(texts_.data() + at, length);
    }
    uint32_t longLength = 0;
    // Copied out because the prefix sits at whatever offset the block had reached, aligned or not.
    std::memcpy(&longLength, texts_.data() + at, sizeof longLength);
    return std::string_view(texts_.data() + at + sizeof longLength, longLength);
}

size_t NetworkTable::BlockBytesOf(uint32_t at, uint16_t length) const {
    return BlockText(at, length).size() + (length == kLongText ? sizeof(uint32_t) : 0);
}

size_t NetworkTable::TextBytesOf(Record const& r) const {
    return (NameInTexts(r) ? BlockBytesOf(r.at.nameAt, r.nameLength) : 0) +
           (KeyInTexts(r) ? BlockBytesOf(r.at.keyAt, r.keyLength) : 0);
}

// Appending may move the block, so views into texts_ taken before do not survive this call;
// offsets do.
uint32_t NetworkTable::StoreText(std::string_view text, uint16_t& length) {
    bool const isLong = text.size() >= kLongText;
    size_t const bytes = text.size() + (isLong ? sizeof(uint32_t) : 0);
    size_t const at = texts_.size();
    if (texts_.capacity() - at < bytes) {
        // Grow by half: a large directory's texts are appended one network at a time.
        texts_.reserve(std::max(texts_.size() + bytes, texts_.capacity() + texts_.capacity() / 2 + 4096));
    }
    if (isLong) {
        uint32_t const longLength = static_cast<uint32_t>(text.size());
        char prefix[sizeof longLength];
        std::memcpy(prefix, &longLength, sizeof longLength);
        texts_.insert(texts_.end(), prefix, prefix + sizeof prefix);
    }
    texts_.insert(texts_.end(), text.begin(), text.end());
    length = isLong ? kLongText : static_cast<uint16_t>(text.size());
    return static_cast<uint32_t>(at);
}

void NetworkTable::CompactShapes() {
    // Afterwards there are at most as many shapes as records, so many changes must follow before
    // the next pass.
    if (shapes_.Count() < 1024 || shapes_.Count() <= 2 * records_.size()) {
        return;
    }
    std::vector<uint32_t> renumbered(shapes_.Count(), UINT32_MAX);
    std::vector<uint32_t> used;
    for (Record& r : records_) {
        uint32_t& number = renumbered[r.shape];
        // Numbers are given in order of first use: records with shapes 5, 9, 5 become 0, 1, 0, and
        // `used` is {5, 9}.
        if (number == UINT32_MAX) {
            number = static_cast<uint32_t>(used.size());
            used.push_back(r.shape);
        }
        r.shape = number;
    }
    shapes_.KeepOnly(used);
}

void NetworkTable::Assign(Record& record, Network const& network, std::string_view key, std::string_view const* name) {
    // May be a view into the record's own bytes, so the new record is built apart in `placed` and
    // copied over at the very end.
    std::string_view const keptName = name != nullptr ? *name : NameIn(record);
    // The texts are placed anew (a new key may move the name in or out of the record's bytes):
    // what the old ones took of the block is left over.
    if (name == nullptr) {
        deadTextBytes_ += TextBytesOf(record);
    }
    Record placed;
    placed.id = network.id;
    placed.shape = shapes_.Number(NetworkShapes::Of(network));
    std::memset(placed.texts, 0, kInlineTexts);
    // Name 12 and key 8 fit the 20 bytes. With a key of 9 the name stays and the key goes to the
    // block, its offset in bytes 16 to 19, which is why a name beside it may have 16 bytes at
    // most. Name 18 and key 5 both go to the block.
    bool const fits = keptName.size() + key.size() <= kInlineTexts;
    if (fits || keptName.size() <= kInlineName) {
        placed.nameLength = static_cast<uint16_t>(keptName.size());
        if (!keptName.empty()) {
            std::memcpy(placed.texts, keptName.data(), keptName.size());
        }
    } else if (name == nullptr && NameInTexts(record)) {
        // A name of the block stays where it is (StoreText may move the block).
        placed.at.nameAt = record.at.nameAt;
        placed.nameLength = record.nameLength;
        // Takes back the name's share of what was counted as left over above, since it is still in
        // use.
        deadTextBytes_ -= BlockBytesOf(record.at.nameAt, record.nameLength);
    } else {
        placed.at.nameAt = StoreText(keptName, placed.nameLength);
    }
    if (fits) {
        placed.keyLength = static_cast<uint16_t>(key.size());
        if (!key.empty()) {
            std::memcpy(placed.texts + keptName.size(), key.data(), key.size());
        }
    } else {
        // Without a key, keyLength stays 0, which is what marks it as absent.
        placed.at.keyAt = key.empty() ? 0 : StoreText(key, placed.keyLength);
    }
    record = placed;
}

void NetworkTable::SetAt(Network const& network, std::string_view name, std::string_view key, Place const& place) {
    // Room first, so the free slot that ends the search below is where the name goes.
    GrowIndexFor(records_.size() + 1);
    uint32_t const tag = TagOf(place.hash);
    size_t i = HomeOf(tag);
    for (; slots_[i] != 0; i = NextSlot(i)) {
        if (static_cast<uint32_t>(slots_[i] >> 32) == tag) {
            uint32_t const existing = static_cast<uint32_t>(slots_[i]) - 1;
            if (NameOf(existing) == name) {
                // The record keeps its number, so its slot and its bucket entry, and with it its
                // place in the walk, need no change.
                Assign(records_[existing], network, key, nullptr);
                CompactTexts();
                CompactShapes();
                return;
            }
        }
    }
    uint32_t const record = static_cast<uint32_t>(records_.size());
    // Appended after GrowIndexFor, whose rebuild enters all records there are; this one gets its
    // slot below, once.
    records_.emplace_back();
    Assign(records_.back(), network, key, &name);
    slots_[i] = SlotOf(tag, record);
    buckets_[place.bucket].push_back(record);
}

void NetworkTable::CopyOut(uint32_t record, Network& out) const {
    Record const& r = records_[record];
    std::string_view const name = NameIn(r);
    out.name.SetString(name.data(), static_cast<uint32_t>(name.size()));
    out.wildcard.Empty();
    std::string_view const key = KeyOf(r);
    if (key.empty()) {
        out.keyvalue.Empty();
    } else {
        out.keyvalue.SetString(key.data(), static_cast<uint32_t>(key.size()));
    }
    out.id = r.id;
    shapes_.CopyInto(r.shape, out);
}

bool NetworkTable::Lookup(QvString const& name, Network& out) const {
    uint32_t const record = FindRecord(name.View());
    if (record == kNone) {
        return false;
    }
    CopyOut(record, out);
    return true;
}

std::optional<Network> NetworkTable::Find(QvString const& name) const {
    Network found;
    if (!Lookup(name, found)) {
        return std::nullopt;
    }
    return found;
}

bool NetworkTable::RemoveKey(QvString const& name) {
    std::string_view const key = name.View();
    uint32_t const record = FindRecord(key);
    if (record == kNone) {
        return false;
    }
    std::vector<uint32_t>& bucket = buckets_[BucketOf(key)];
    // Erased rather than swapped with the bucket's end, so the others keep their walk order.
    bucket.erase(std::find(bucket.begin(), bucket.end(), record));
    EraseSlot(SlotHolding(TagOf(HashOf(key)), record));
    deadTextBytes_ += TextBytesOf(records_[record]);
    // The last record takes the freed place: its slot and its bucket entry follow it.
    uint32_t const last = static_cast<uint32_t>(records_.size() - 1);
    if (record != last) {
        std::string_view const lastName = NameOf(last);
        // The tag, and so the slot's position, stays the same; just the record number changes.
        // lastName may point into the last record, so all this comes before pop_back.
        slots_[SlotHolding(TagOf(HashOf(lastName)), last)] = SlotOf(TagOf(HashOf(lastName)), record);
        std::vector<uint32_t>& lastBucket = buckets_[BucketOf(lastName)];
        *std::find(lastBucket.begin(), lastBucket.end(), last) = record;
        records_[record] = records_[last];
    }
    records_.pop_back();
    if (records_.empty()) {
        Clear();
    } else {
        CompactTexts();
        CompactShapes();
    }
    return true;
}

void NetworkTable::CompactTexts() {
    // Runs once 64 KiB are left over and they make up half the block: of 200 000 bytes, 100 000
    // dead ones start it and 90 000 do not. The copying cost is thus spread over many changes.
    if (deadTextBytes_ < 64 * 1024 || deadTextBytes_ * 2 < texts_.size()) {
        return;
    }
    std::vector<char> live;
    live.reserve(texts_.size() - deadTextBytes_);
    auto move = [&](uint32_t at, uint16_t length) {
        uint32_t const moved = static_cast<uint32_t>(live.size());
        // Read from the old block, prefix of a long text included; texts_ must stay untouched
        // until every record has its new offset.
        size_t const bytes = BlockBytesOf(at, length);
        live.insert(live.end(), texts_.begin() + at, texts_.begin() + at + bytes);
        return moved;
    };
    for (Record& r : records_) {
        if (NameInTexts(r)) {
            r.at.nameAt = move(r.at.nameAt, r.nameLength);
        }
        if (KeyInTexts(r)) {
            r.at.keyAt = move(r.at.keyAt, r.keyLength);
        }
    }
    texts_.swap(live);
    deadTextBytes_ = 0;
}

// Skips empty buckets. At the end the position stays past the last bucket, so further calls return
// false as well.
bool NetworkTable::NextRecord(QvMapPosition& position, uint32_t& record) const {
    while (position.bucket < buckets_.size()) {
        std::vector<uint32_t> const& bucket = buckets_[position.bucket];
        if (position.index < bucket.size()) {
            record = bucket[position.index++];
            return true;
        }
        position.index = 0;
        ++position.bucket;
    }
    return false;
}

bool NetworkTable::GetNext(QvMapPosition& position, QvString& name, Network& value) const {
    uint32_t record = 0;
    if (!NextRecord(position, record)) {
        return false;
    }
    CopyOut(record, value);
    name = value.name;
    return true;
}

bool NetworkTable::GetNext(QvMapPosition& position, Network& value) const {
    uint32_t record = 0;
    if (!NextRecord(position, record)) {
        return false;
    }
    CopyOut(record, value);
    return true;
}

}  // namespace QV

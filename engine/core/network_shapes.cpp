/*
 * Gives each distinct set of a network's numbers one entry in shapes_, so that equal sets share a
 * number. Of copies the fields out of a network, Number looks the set up or appends it, and
 * CopyInto writes an entry back. The look-up goes through slots_, an open-addressing index holding
 * shape number + 1, which can be rebuilt from shapes_ at any time. Clear and KeepOnly change what
 * numbers mean, so a caller must drop or renumber those it holds.
 */
#include "core/network_shapes.h"

#include <cstring>

namespace QV {

namespace {

// A shape as its four words.
struct ShapeWords {
    uint64_t w[4];
};
static_assert(sizeof(ShapeWords) == sizeof(NetworkShapes::Shape), "a shape is four words");

// Copied with memcpy, since reading a Shape through a uint64_t pointer would break the aliasing
// rules.
ShapeWords WordsOf(NetworkShapes::Shape const& shape) {
    ShapeWords words;
    std::memcpy(words.w, &shape, sizeof words.w);
    return words;
}

bool SameWords(ShapeWords const& a, ShapeWords const& b) {
    return ((a.w[0] ^ b.w[0]) | (a.w[1] ^ b.w[1]) | (a.w[2] ^ b.w[2]) | (a.w[3] ^ b.w[3])) == 0;
}

// `bits` must lie between 1 and 63: a shift by 64 is undefined.
uint64_t Rotated(uint64_t word, int bits) { return word << bits | word >> (64 - bits); }

// Its top bits pick a slot (a multiplicative hash spreads its high bits best).
uint64_t HashWords(ShapeWords const& words) {
    return (words.w[0] ^ Rotated(words.w[1], 17) ^ Rotated(words.w[2], 31) ^ Rotated(words.w[3], 47)) *
           0x9E3779B97F4A7C15ull;
}

}  // namespace

// Must list the same fields as CopyInto: one missing in either would come back as zero or be left
// stale in `out`.
NetworkShapes::Shape NetworkShapes::Of(Network const& network) {
    Shape shape;
    shape.networklistid = network.networklistid;
    shape.profileid = network.profileid;
    shape.scriptid = network.scriptid;
    shape.reserved5 = network.reserved5;
    shape.reserved1 = network.reserved1;
    shape.rank = network.rank;
    shape.security = network.security;
    shape.keyindex = network.keyindex;
    shape.keysize = network.keysize;
    shape.assoctype = network.assoctype;
    shape.enctype = network.enctype;
    shape.reserved2 = network.reserved2;
    shape.wlsnettype = network.wlsnettype;
    shape.reserved3 = network.reserved3;
    shape.reserved4 = network.reserved4;
    return shape;
}

void NetworkShapes::CopyInto(uint32_t number, Network& out) const {
    Shape const& shape = shapes_[number];
    out.networklistid = shape.networklistid;
    out.profileid = shape.profileid;
    out.scriptid = shape.scriptid;
    out.reserved5 = shape.reserved5;
    out.reserved1 = shape.reserved1;
    out.rank = shape.rank;
    out.security = shape.security;
    out.keyindex = shape.keyindex;
    out.keysize = shape.keysize;
    out.assoctype = shape.assoctype;
    out.enctype = shape.enctype;
    out.reserved2 = shape.reserved2;
    out.wlsnettype = shape.wlsnettype;
    out.reserved3 = shape.reserved3;
    out.reserved4 = shape.reserved4;
}

void NetworkShapes::Reindex() {
    size_t size = 64;
    // Sized for one shape more than there are, at an eighth full: 16 shapes need 17 * 8 = 136, so
    // 256 slots. The shift is then 64 - 8 = 56, leaving the hash's top 8 bits, 0 to 255.
    while (size < (shapes_.size() + 1) * 8) {
        size *= 2;
    }
    slots_.assign(size, 0);
    shift_ = 64 - __builtin_ctzll(size);
    for (uint32_t k = 0; k < shapes_.size(); ++k) {
        size_t i = HashWords(WordsOf(shapes_[k])) >> shift_;
        while (slots_[i] != 0) {
            i = (i + 1) & (size - 1);
        }
        slots_[i] = k + 1;
    }
}

uint32_t NetworkShapes::Number(Shape const& shape) {
    // At most a quarter full: most searches end at their first slot.
    if ((shapes_.size() + 1) * 4 > slots_.size()) {
        Reindex();
    }
    ShapeWords const words = WordsOf(shape);
    size_t const mask = slots_.size() - 1;
    size_t i = HashWords(words) >> shift_;
    // Ends because free slots always remain; the free slot it stops at is where a new shape's
    // number goes.
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        uint32_t const number = slots_[i] - 1;
        if (SameWords(WordsOf(shapes_[number]), words)) {
            return number;
        }
    }
    uint32_t const number = static_cast<uint32_t>(shapes_.size());
    shapes_.push_back(shape);
    slots_[i] = number + 1;
    return number;
}

void NetworkShapes::Clear() {
    std::vector<Shape>().swap(shapes_);
    std::vector<uint32_t>().swap(slots_);
}

// The slots still hold the old numbers after the swap, hence the rebuild.
void NetworkShapes::KeepOnly(std::vector<uint32_t> const& used) {
    std::vector<Shape> kept;
    kept.reserve(used.size());
    for (uint32_t const number : used) {
        kept.push_back(shapes_[number]);
    }
    shapes_.swap(kept);
    Reindex();
}

}  // namespace QV

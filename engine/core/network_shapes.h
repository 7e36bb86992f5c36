#pragma once
// QV::NetworkShapes: the numbers of a directory's networks but their ids, each distinct set kept
// once. The networks of one list mostly share them (list, profile, script, security ...), so a
// network's record holds a shape number instead of some 30 bytes of its own.
//
// Shapes are only added; a table that replaces or removes networks keeps the ones still used
// with KeepOnly. No lock: the owner serialises every use.

#include <cstdint>
#include <vector>

#include "core/network.h"

namespace QV {

class NetworkShapes {
public:
    // A network's numbers but its id. Compared and hashed as four words, so the filling is
    // always zero.
    struct Shape {
        int32_t networklistid = 0;
        int32_t profileid = 0;
        int32_t scriptid = 0;
        int32_t reserved5 = 0;
        int8_t reserved1 = 0;
        int8_t rank = 0;
        int8_t security = 0;
        int8_t keyindex = 0;
        int8_t keysize = 0;
        int8_t assoctype = 0;
        int8_t enctype = 0;
        int8_t reserved2 = 0;
        int8_t wlsnettype = 0;
        int8_t reserved3 = 0;
        int8_t reserved4 = 0;
        int8_t zero[5] = {};
    };
    static_assert(sizeof(Shape) == 32, "four words, no padding");

    static Shape Of(Network const& network);
    // The number of the shape with `shape`'s numbers, added when new.
    uint32_t Number(Shape const& shape);
    // Shape `number`'s values into `out` (its id and texts untouched).
    void CopyInto(uint32_t number, Network& out) const;
    uint32_t Count() const { return static_cast<uint32_t>(shapes_.size()); }
    void Clear();
    // Keeps only the shapes `used` names, in its order: shape used[k] becomes number k.
    void KeepOnly(std::vector<uint32_t> const& used);

private:
    // Rebuilds the index at a size that keeps it at most a quarter full.
    void Reindex();

    std::vector<Shape> shapes_;
    std::vector<uint32_t> slots_;  // shape + 1 (0: empty), by hash; size a power of two
    int shift_ = 64;               // a hash's top bits pick the slot: 64 - log2(size)
};

}  // namespace QV

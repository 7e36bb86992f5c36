#pragma once

// Page advice for the few large blocks a directory load fills at once (the network table's
// records, the "config.dat" image). Faulting in fresh memory one 4 KiB page at a time is
// costly on virtual machines (some 3 us a page here: a 6.4 MB block took 20 ms to touch); the
// kernel is asked instead for huge pages over the block and, for a block about to be filled
// whole, to fault it in with one call. Neither changes a byte of the block: the advice only
// changes how its pages come in. Both are hints; a kernel without them (or with huge pages
// turned off) refuses and the block is faulted in as before.

#include <cstddef>

namespace QV {

enum class LargeBlockUse {
    FilledWhole,    // every byte is written soon: fault it all in now
    FilledInOrder,  // written from the start, often not to the end: only larger pages
};

// Advice for the whole pages within [data, data + bytes); blocks under 2 MiB are left alone.
void AdviseLargeBlock(void* data, size_t bytes, LargeBlockUse use);

}  // namespace QV

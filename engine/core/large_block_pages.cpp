#include "core/large_block_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace QV {

namespace {
constexpr uintptr_t kLargeBlockPage = 4096;
constexpr size_t kLargeBlockMinimum = size_t{2} << 20;  // one huge page
}  // namespace

void AdviseLargeBlock(void* data, size_t bytes, LargeBlockUse use) {
    if (data == nullptr || bytes < kLargeBlockMinimum) {
        return;
    }
    // Only whole pages inside the block: its neighbours in the heap are not ours to advise.
    uintptr_t const start = (reinterpret_cast<uintptr_t>(data) + kLargeBlockPage - 1) & ~(kLargeBlockPage - 1);
    uintptr_t const end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargeBlockPage - 1);
    if (end <= start) {
        return;
    }
    void* const first = reinterpret_cast<void*>(start);
    size_t const length = end - start;
    (void)::madvise(first, length, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (use == LargeBlockUse::FilledWhole) {
        // Present pages keep their bytes; absent ones come in zeroed, as a first write finds them.
        (void)::madvise(first, length, MADV_POPULATE_WRITE);
    }
#else
    (void)use;
#endif
}

}  // namespace QV

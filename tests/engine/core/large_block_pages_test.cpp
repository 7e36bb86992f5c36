// Page advice never changes a block's bytes: what was written before it stays, what is written
// after it reads back, and the bytes around the block's whole pages are not disturbed.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/large_block_pages.h"

namespace {

TEST(LargeBlockPages, AdviceKeepsEveryByte) {
    for (QV::LargeBlockUse const use : {QV::LargeBlockUse::FilledWhole, QV::LargeBlockUse::FilledInOrder}) {
        // 5 MB plus a ragged end, at an offset that is not a page start, half of it written first.
        size_t const bytes = (size_t{5} << 20) + 1234;
        std::unique_ptr<uint8_t[]> block(new uint8_t[bytes + 100]());
        uint8_t* const data = block.get() + 37;
        for (size_t i = 0; i < bytes / 2; ++i) {
            data[i] = static_cast<uint8_t>(i * 131 + 7);
        }
        QV::AdviseLargeBlock(data, bytes, use);
        for (size_t i = 0; i < bytes; ++i) {
            uint8_t const expected = i < bytes / 2 ? static_cast<uint8_t>(i * 131 + 7) : 0;
            ASSERT_EQ(data[i], expected) << i;
        }
        // Written after the advice, as a filler does.
        for (size_t i = bytes / 2; i < bytes; ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        for (size_t i = bytes / 2; i < bytes; ++i) {
            ASSERT_EQ(data[i], static_cast<uint8_t>(i)) << i;
        }
    }
}

TEST(LargeBlockPages, SmallAndEmptyBlocksAreLeftAlone) {
    std::vector<uint8_t> small(4096 * 3, 0x5a);
    QV::AdviseLargeBlock(small.data(), small.size(), QV::LargeBlockUse::FilledWhole);
    QV::AdviseLargeBlock(nullptr, size_t{8} << 20, QV::LargeBlockUse::FilledWhole);
    QV::AdviseLargeBlock(small.data(), 0, QV::LargeBlockUse::FilledInOrder);
    for (uint8_t const b : small) {
        ASSERT_EQ(b, 0x5a);
    }
}

}  // namespace

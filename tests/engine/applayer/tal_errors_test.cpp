// The fixed translation of engine-core results into TalErrors, and the trace names.

#include "applayer/tal_errors.h"

#include <gtest/gtest.h>

namespace {

using TamselAppLayer::VeskErrorToTalError;

// The mapping is many-to-one, so a TalErrors value cannot be turned back into one engine code: 20
// to 23 and 26 all give 27, and 1 comes from code 1 as well as from codes without an entry.
TEST(TalErrorsTest, EngineResultsTranslateByTheFixedTable) {
    struct Case {
        int qv;
        int tal;
    };
    Case const cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
        {10, 9}, {11, 10}, {12, 11}, {17, 12}, {19, 26},
        {20, 27}, {21, 27}, {22, 27}, {23, 27}, {26, 27}, {24, 28}, {25, 29},
        {27, 16}, {28, 17}, {29, 18}, {30, 19}, {31, 20}, {32, 24}, {33, 25},
        {34, 30}, {35, 31}, {36, 32}, {37, 33}, {39, 34},
        // Values without an entry are general failures.
        {9, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}, {18, 1}, {38, 1}, {40, 1}, {1000, 1}, {-1, 1},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed code tells which row failed.
    for (Case const& c : cases) EXPECT_EQ(static_cast<int>(VeskErrorToTalError(c.qv)), c.tal) << c.qv;
}

TEST(TalErrorsTest, NamesOfStatusesAndTypes) {
    EXPECT_STREQ(TamselAppLayer::GetTalNetworkStatusString(4), "TalTamselOffline");
    // EXPECT_STREQ tells a null pointer from "", so a value without a name must still return a
    // real, empty string.
    EXPECT_STREQ(TamselAppLayer::GetTalNetworkStatusString(6), "");
    EXPECT_STREQ(TamselAppLayer::TalNetworkTypeToString(2), "TalNetworkTamselProbe");
    // Types are bits that a connect may combine with |; 3 contains the bit of 2 yet must not get
    // its name.
    EXPECT_STREQ(TamselAppLayer::TalNetworkTypeToString(3), "");
}

}  // namespace

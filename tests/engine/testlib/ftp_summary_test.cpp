// The FTP test's figures that need no server: the upload's name and the summary over rounds.
#include <gtest/gtest.h>

#include "testlib/ftp_test.h"

namespace {

using namespace Trevanta;

TEST(FtpSummary, PutName) {
    FtpSpec spec;
    EXPECT_EQ(FtpPutName(spec), "");
    spec.putSize = 50;
    EXPECT_EQ(FtpPutName(spec), "ftpdata-50kB");
    spec.putFile = "up.bin";
    EXPECT_EQ(FtpPutName(spec), "up.bin");
}

// Every round counts in the averages, failed ones too; no round at all divides by nothing and
// reports failure 100.
TEST(FtpSummary, AveragesOverRounds) {
    FtpRoundResult good;
    good.failure = 0;
    good.latencyMs = 101;
    good.bytesRead = 4000000000u;
    good.readRateX10 = 3000000000u;
    FtpRoundResult bad;
    FtpRoundResult s = FtpSummary({good, good, bad});
    // Averages with the fraction dropped: 33.3, 67.3, 2666666666.7.
    EXPECT_EQ(s.failure, 33u);
    EXPECT_EQ(s.latencyMs, 67u);
    EXPECT_EQ(s.bytesRead, 2666666666u);  // summed in 64 bits
    EXPECT_EQ(FtpSummary({bad, bad, good}).failure, 66u);
    EXPECT_EQ(s.readRateX10, 2000000000u);
    FtpRoundResult none = FtpSummary({});
    EXPECT_EQ(none.failure, 100u);
    EXPECT_EQ(none.latencyMs + none.bytesRead + none.readRateX10, 0u);
}

}  // namespace

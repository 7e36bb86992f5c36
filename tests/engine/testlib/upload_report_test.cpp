// The upload report as the speed test client reads it: the server's socket form in any pieces,
// the count bound, indexes outside the counts, and the HTTP form with the quality keys after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/upload_report.h"

using namespace Trevanta;

namespace {

std::vector<uint32_t> Values(const PerMsCounts& counts) {
    std::vector<uint32_t> v;
    for (const auto& c : counts) v.push_back(c.load());
    return v;
}

void Word(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

class TcpSpeed : public testing::Test {
protected:
    void SetUp() override { OpenAuditLog(1 << 20); }
};

// What the server encodes, the client reads back, wherever the stream is cut.
TEST_F(TcpSpeed, SocketReportRoundTripInPieces) {
    const std::vector<uint32_t> sent = {0, 1448, 0, 0, 2896, 7, 0, 0, 0, 65535};
    const std::vector<uint8_t> report = EncodeUploadReport(sent);
    for (size_t cut = 1; cut < report.size(); ++cut) {
        PerMsCounts counts(sent.size());
        UploadReportReader reader(&counts);
        EXPECT_FALSE(reader.Feed(report.data(), static_cast<int>(cut)));
        EXPECT_TRUE(reader.Feed(report.data() + cut, static_cast<int>(report.size() - cut))) << cut;
        EXPECT_EQ(Values(counts), sent) << cut;
        EXPECT_EQ(reader.Received(), 4u);
    }
}

TEST_F(TcpSpeed, SocketReportCountBoundAndIndexes) {
    std::vector<uint8_t> bytes;
    Word(&bytes, 0x100000);  // rejected: the next word is the count
    Word(&bytes, 2);
    Word(&bytes, 3);
    Word(&bytes, 10);
    Word(&bytes, 99);  // outside the counts: ignored
    Word(&bytes, 10);
    PerMsCounts counts(4);
    UploadReportReader reader(&counts);
    EXPECT_TRUE(reader.Feed(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(Values(counts), (std::vector<uint32_t>{0, 0, 0, 10}));
    EXPECT_NE(AuditLogContent().find("Upload report rejected - bad size"), std::string::npos);

    std::vector<uint8_t> largest;
    Word(&largest, 0xFFFFF);
    UploadReportReader big(&counts);
    EXPECT_FALSE(big.Feed(largest.data(), 4));
    EXPECT_EQ(big.Expected(), 0xFFFFFu);

    std::vector<uint8_t> empty;
    Word(&empty, 0);
    UploadReportReader none(&counts);
    EXPECT_TRUE(none.Feed(empty.data(), 4));
}

TEST_F(TcpSpeed, HttpReportLinesThenQualityKeys) {
    const std::string body =
        "len=3\r\n5,100\r\n" + std::string(60, '9') + ",1\r\n-1,5\r\n7,200\r\ntcpmtu=1500&tcprxpooo=3\r\n";
    for (size_t cut = 1; cut < body.size(); cut += 3) {
        PerMsCounts counts(8);
        QualityMetrics metrics;
        HttpUploadReportReader reader(&counts, &metrics);
        reader.Feed(body.data(), static_cast<int>(cut));
        reader.Feed(body.data() + cut, static_cast<int>(body.size() - cut));
        reader.Finish();
        EXPECT_TRUE(reader.Complete()) << cut;
        // The over-long line is dropped, the negative index counted but not added.
        EXPECT_EQ(Values(counts), (std::vector<uint32_t>{0, 0, 0, 0, 0, 100, 0, 200})) << cut;
        EXPECT_EQ(metrics.tcpMtu, 1500u) << cut;
        EXPECT_EQ(metrics.rxPooo, 3u) << cut;
    }
    PerMsCounts counts(2);
    HttpUploadReportReader noCount(&counts, nullptr);
    const std::string bad = "len=abc\n1,1\n";
    EXPECT_FALSE(noCount.Feed(bad.data(), static_cast<int>(bad.size())));
    EXPECT_EQ(counts[1].load(), 0u);
}

}  // namespace

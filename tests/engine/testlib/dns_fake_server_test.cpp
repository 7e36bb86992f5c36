// test-label: threads
// The DNS test against the scripted name server on loopback: each hostile answer fails its one
// query within the query's time-out (none hangs or is taken as an address), while the legal
// oddities (a late answer inside the time-out, a long alias chain, names past offset 255) are
// answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fakedns/fake_dns_server.h"
#include "library_fixture.h"
#include "testlib/dns_test.h"

namespace {

using namespace Trevanta;
using Answer = QVTest::FakeDnsScript::Answer;

class DnsTest : public TestlibTest::LibraryFixture {};

TEST_F(DnsTest, ScriptedAnswersFailWithinTheTimeOut) {
    constexpr int kTimeoutMs = 400;
    struct Case {
        const char* what;
        Answer answer;
        int delayMs;
        int aliases;
        bool answered;
    } cases[] = {
        {"plain address", Answer::Address, 0, 0, true},
        {"late, within the time-out", Answer::Address, 150, 0, true},
        {"late, past the time-out", Answer::Address, 700, 0, false},
        {"silence", Answer::Silence, 0, 0, false},
        {"wrong identifier", Answer::WrongIdentifier, 0, 0, false},
        {"alias chain of 8", Answer::AliasChain, 0, 8, true},
        {"names past offset 255", Answer::FarPointers, 0, 3, true},
        {"pointer loop", Answer::PointerLoop, 0, 0, false},
        {"record cut short", Answer::TruncatedRecord, 0, 0, false},
        {"truncated flag", Answer::TruncatedFlag, 0, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        QVTest::FakeDnsScript script;
        script.answer = c.answer;
        script.delayMs = c.delayMs;
        script.aliases = c.aliases;
        QVTest::FakeDnsServer server(script);
        ASSERT_TRUE(server.Start("127.0.0.1"));
        DnsTestRecord record;
        record.spec.host = INADDR_LOOPBACK;
        record.port = static_cast<uint16_t>(server.Port());
        record.spec.name = "host.lab.test";
        record.spec.duration = 1;
        record.spec.interval = 60000;  // one query
        record.spec.timeout = kTimeoutMs;
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(DoDNSTest(&record, nullptr));
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(server.Queries(), 1);
        ASSERT_EQ(record.latencies.size(), 1u);
        EXPECT_EQ(record.answers, c.answered ? 1u : 0u);
        EXPECT_EQ(record.failureTenths, c.answered ? 0 : 1000);
        EXPECT_LT(took.count(), kTimeoutMs + 300);
        if (c.answered) {
            EXPECT_GE(record.latencies[0], c.delayMs);
        }
        bool waitsForTimeOut = c.answer == Answer::Silence || c.answer == Answer::WrongIdentifier || c.delayMs > kTimeoutMs;
        // Malformed answers fail on arrival, not at the time-out.
        if (!c.answered && !waitsForTimeOut) {
            EXPECT_LT(took.count(), kTimeoutMs / 2);
        }
    }
}

// The far-pointer answer really needs both pointer bytes: the address record's name points
// past offset 255.
TEST_F(DnsTest, FarPointersLeaveTheFirstByte) {
    QVTest::FakeDnsScript script;
    script.answer = Answer::FarPointers;
    std::vector<uint8_t> query = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'x', 0, 0, 1, 0, 1};
    std::vector<uint8_t> answer = QVTest::FakeDnsServer::BuildAnswer(script, query);
    ASSERT_GT(answer.size(), 300u);
    size_t addressRecord = answer.size() - 16;
    EXPECT_EQ(answer[addressRecord] & 0xC0, 0xC0);
    EXPECT_GT(answer[addressRecord] & 0x3F, 0);
}

}  // namespace

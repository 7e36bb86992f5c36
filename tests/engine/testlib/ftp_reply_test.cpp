// The FTP reply reader, the passive address and the announced length on crafted server text.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/ftp_reply.h"

namespace {

using namespace Trevanta;

// Feeds all the reads before taking out a single reply, so a test sees what the reader queued
// across them, in order. Next returns false once the queue is empty, which ends the loop; a reply
// still incomplete is not returned and stays in the reader.
std::vector<FtpReply> FeedAll(FtpReplyReader* reader, const std::vector<std::string>& reads) {
    for (const auto& r : reads) EXPECT_TRUE(reader->Feed(r.data(), r.size())) << r;
    std::vector<FtpReply> replies;
    FtpReply reply;
    while (reader->Next(&reply)) replies.push_back(reply);
    return replies;
}

TEST(FtpReplyReaderTest, MultiLineReplyIsOneReply) {
    FtpReplyReader reader;
    // The third line has the right code but starts with a space, so it counts as text; the reply
    // ends only at the line starting "230 ". The text keeps every line, codes included, joined by
    // "\n" with no line end after the last.
    auto replies = FeedAll(&reader, {"230-Welcome\r\n230-Be nice\r\n 230 not the end\r\n230 Logged in\r\n"});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 230);
    EXPECT_EQ(replies[0].text, "230-Welcome\n230-Be nice\n 230 not the end\n230 Logged in");
}

TEST(FtpReplyReaderTest, SplitRepliesJoinAndMergedRepliesQueueInOrder) {
    FtpReplyReader reader;
    // Split inside the code, inside the line end, and three replies merged into two reads.
    auto replies = FeedAll(&reader, {"2", "20 Ready\r", "\n331 Password\r\n230-A\r\n23", "0 B\n221 Bye\r\n"});
    // The first three reads complete 220 ("2" + "20 Ready\r" + "\n"), and the third also carries
    // 331 whole. The code of the last 230 line is cut as "23" + "0 B", and that line ends in a
    // bare "\n", which must close it just as "\r\n" does.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].code, 220);
    EXPECT_EQ(replies[0].text, "220 Ready");
    EXPECT_EQ(replies[1].code, 331);
    EXPECT_EQ(replies[2].code, 230);
    EXPECT_EQ(replies[2].text, "230-A\n230 B");
    EXPECT_EQ(replies[3].code, 221);
    FtpReply none;
    EXPECT_FALSE(reader.Next(&none));
    // An incomplete reply stays pending until its end arrives.
    EXPECT_TRUE(reader.Feed("150 Open", 8));
    EXPECT_FALSE(reader.Next(&none));
    EXPECT_TRUE(reader.Feed("ing\r\n", 5));
    ASSERT_TRUE(reader.Next(&none));
    EXPECT_EQ(none.text, "150 Opening");
}

TEST(FtpReplyReaderTest, ClearDropsPendingInput) {
    FtpReplyReader reader;
    FeedAll(&reader, {});
    // One finished reply waiting in the queue and one unfinished line. If Clear kept the first,
    // 200 would come out ahead of 227; if it kept the second, the new bytes would be glued on as
    // "230-half227 Entering".
    std::string stale = "200 stale\r\n230-half";
    ASSERT_TRUE(reader.Feed(stale.data(), stale.size()));
    reader.Clear();
    auto replies = FeedAll(&reader, {"227 Entering (127,0,0,1,4,1)\r\n"});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 227);
}

TEST(FtpReplyReaderTest, MalformedOrOversizedInputFails) {
    struct Case {
        const char* what;
        std::string input;
    } cases[] = {
        {"no code", "Hello\r\n"},
        {"two digits", "22 x\r\n"},
        {"code out of range", "099 x\r\n"},
        {"letter after code", "220x\r\n"},
        {"long line", "220 " + std::string(FtpReplyReader::kMaxLineBytes, 'a')},
        {"endless multi-line", [] {
             std::string s = "220-start\r\n";
             // With the opening line this makes kMaxLines + 1 lines, none of which closes the
             // reply.
             for (size_t i = 0; i < FtpReplyReader::kMaxLines; ++i) s += "220-more\r\n";
             return s;
         }()},
        {"flood of replies", [] {
             std::string s;
             // The `<=` makes kMaxQueued + 1 complete replies, all in one Feed with no Next
             // between them.
             for (size_t i = 0; i <= FtpReplyReader::kMaxQueued; ++i) s += "200 ok\r\n";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        // Each case needs its own reader because a failure is lasting: the final check feeds a
        // well-formed reply and it is still refused.
        FtpReplyReader reader;
        EXPECT_FALSE(reader.Feed(c.input.data(), c.input.size())) << c.what;
        EXPECT_TRUE(reader.Failed()) << c.what;
        EXPECT_FALSE(reader.Feed("200 ok\r\n", 8)) << c.what;
    }
}

// The last two numbers are the port's high and low byte: 4,1 gives 4 * 256 + 1 = 1025. The
// parentheses may be missing and spaces may follow the commas, but port 0, a number above 255, a
// leading zero as in 0127 or a missing number is refused.
TEST(FtpPassiveAddressTest, Table) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", true, "127.0.0.1", 195 * 256 + 80},
        {"227 Entering Passive Mode (10, 9, 8, 7, 0, 21)", true, "10.9.8.7", 21},
        {"227 =127,0,0,1,4,1", true, "127.0.0.1", 1025},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", false, "", 0},
        {"227 Entering Passive Mode (256,0,0,1,4,1)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,4,1000)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,4)", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,-1,4,1)", false, "", 0},
        {"227 Entering Passive Mode (0127,0,0,1,4,1)", false, "", 0},
        {"227 Entering Passive Mode ()", false, "", 0},
        {"227 Entering Passive Mode", false, "", 0},
        {"227", false, "", 0},
    };
    for (const auto& c : cases) {
        uint32_t address = 0;
        uint16_t port = 0;
        ASSERT_EQ(ReadPassiveAddress(c.text, &address, &port), c.ok) << c.text;
        if (!c.ok) continue;
        // inet_addr yields network byte order, so the address is expected in that order, while the
        // port is compared as a plain host-order number.
        EXPECT_EQ(address, inet_addr(c.address)) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(FtpAnnouncedLengthTest, Table) {
    // The largest length accepted is 2147483647; one more already gives -1. An announced 0 gives
    // -1 as well, so a caller cannot tell it from a reply without a length.
    struct Case {
        const char* text;
        int64_t length;
    } cases[] = {
        {"150 Opening BINARY mode data connection for f (5000 bytes)", 5000},
        {"150 Opening (binary) data connection for f (2147483647 bytes)", 2147483647},
        {"150 Opening data connection (2147483648 bytes)", -1},
        {"150 Opening data connection (99999999999999999999 bytes)", -1},
        {"150 Opening data connection (0 bytes)", -1},
        {"150 Opening data connection (-5 bytes)", -1},
        {"150 Opening data connection (12 octets)", -1},
        {"150 Opening data connection", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadAnnouncedLength(c.text), c.length) << c.text;
}

// A line break inside an argument would end the command early, and the server would read the rest,
// here "DELE x", as a command of its own.
TEST(FtpArgumentTest, LineBreaksAndNulAreRefused) {
    EXPECT_TRUE(FtpArgumentIsSafe("user name/with spaces"));
    EXPECT_FALSE(FtpArgumentIsSafe("me\r\nDELE x"));
    EXPECT_FALSE(FtpArgumentIsSafe("me\nx"));
    EXPECT_FALSE(FtpArgumentIsSafe("me\rx"));
    // The explicit length 4 keeps the NUL and the "x" in the string; built from the literal alone
    // it would stop at "me".
    EXPECT_FALSE(FtpArgumentIsSafe(std::string("me\0x", 4)));
}

}  // namespace

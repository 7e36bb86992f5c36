// test-label: threads
// The video test server over loopback: an RTSP session with both streams interleaved whole on
// one connection, SETUP bounds, a rate of 0, and the pure pieces (URL, request reader, replies,
// session line, packet layout).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/satellite_threads.h"
#include "testlib/test_errors.h"
#include "testlib/video_server.h"

using namespace Trevanta;

namespace {

// An RTSP client reading replies and interleaved packets from one connection.
class RtspClient {
public:
    // The outcome is kept in connected_ because a fatal gtest assertion cannot be used in a
    // constructor; a test that depends on it asserts Connected() itself.
    explicit RtspClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RtspClient() { close(fd_); }
    bool Connected() const { return connected_; }
    // MSG_NOSIGNAL keeps a connection the server has already closed from raising SIGPIPE, which
    // would end the whole test program. A failed send shows up as an empty NextReply.
    void Send(const std::string& text) { send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    // The next reply's text (head and body), collecting packets met on the way; "" when the
    // connection closed or stalled.
    std::string NextReply() {
        for (;;) {
            int c = Byte();
            if (c < 0) return "";
            // A '$' opens an interleaved packet, while a reply starts with its status line.
            // Packets met here are counted like those in ReadStreams, so the totals hold even when
            // a reply arrives amid the streams.
            if (c == '$') {
                Packet();
                continue;
            }
            std::string head(1, static_cast<char>(c));
            while (head.find("\r\n\r\n") == std::string::npos) {
                if ((c = Byte()) < 0) return "";
                head.push_back(static_cast<char>(c));
            }
            const size_t at = head.find("Content-Length: ");
            // The 16 skips the text "Content-Length: " itself. The body has to be consumed here,
            // or its first byte would be taken for the start of the next reply.
            const int length = at == std::string::npos ? 0 : std::stoi(head.substr(at + 16));
            for (int i = 0; i < length; ++i) head.push_back(static_cast<char>(Byte()));
            return head;
        }
    }
    // Reads packets until both streams' end packets came or the connection closes.
    void ReadStreams() {
        // End packets already met by NextReply count too. Replies must be fetched before this
        // call, because anything but a packet fails the assertion below.
        while (!(ended_.count(0) && ended_.count(1))) {
            int c = Byte();
            if (c < 0) return;
            ASSERT_EQ(c, '$');
            Packet();
        }
    }
    std::map<int, int> packets;  // per channel, without the end packet
    // A channel has no entry until its first packet, so that packet's index is taken as it comes
    // and only later ones are compared.
    std::map<int, int> lastIndex;
    bool torn = false;  // a packet's framing was broken

private:
    // Gives the next byte as 0 to 255, or -1 on an error, a closed connection or 5 seconds without
    // data. The limit applies to each refill, so a long stream is fine as long as it keeps moving.
    int Byte() {
        if (at_ == have_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return -1;
            ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return -1;
            at_ = 0;
            have_ = static_cast<size_t>(n);
        }
        // Without the unsigned cast a 0xFF byte could come back as -1 and look like a closed
        // connection; end packets carry four of them.
        return static_cast<unsigned char>(buffer_[at_++]);
    }
    // The caller has already consumed the '$'. The whole body must be read, whatever it holds, so
    // that the next byte is again the start of a packet or reply.
    void Packet() {
        const int channel = Byte();
        const int length = Byte() << 8 | Byte();
        uint32_t index = 0;
        for (int k = 0; k < 4; ++k) index = index << 8 | static_cast<uint32_t>(Byte());
        // The length covers the four index bytes just read, so skipping starts at 4.
        for (int k = 4; k < length; ++k) Byte();
        if (channel != 0 && channel != 1) torn = true;
        // An index of all ones marks the stream's end. Such a packet has a body of exactly 8 bytes
        // and is left out of the packet counts.
        if (index == 0xFFFFFFFFu) {
            ended_[channel] = true;
            if (length != 8) torn = true;
            return;
        }
        ++packets[channel];
        // Indexes must rise by exactly one within a channel, so a lost, repeated or reordered
        // packet counts as torn as well.
        if (lastIndex.count(channel) && static_cast<int>(index) != lastIndex[channel] + 1) torn = true;
        lastIndex[channel] = static_cast<int>(index);
    }
    int fd_ = -1;
    bool connected_ = false;
    char buffer_[4096];
    // The unread bytes are buffer_ from at_ up to have_; when the two are equal, Byte refills from
    // the socket.
    size_t at_ = 0;
    size_t have_ = 0;
    std::map<int, bool> ended_;
};

class VideoServer : public testing::Test {
protected:
    void SetUp() override {
        OpenAuditLog(1 << 20);
        ASSERT_EQ(VideoTestServerStart(&handle_, 0, 0), kTestOk);
        ASSERT_EQ(VideoTestServerGetPort(handle_, &port_), kTestOk);
    }
    // Runs after the test's client is gone. The server's threads must have ended by the time the
    // stop returns, whereas the library's own get up to 10 seconds.
    void TearDown() override {
        EXPECT_EQ(VideoTestServerStop(handle_), kTestOk);
        EXPECT_EQ(SatServerThreadsRunning(), 0);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
    }
    TestHandle handle_ = nullptr;
    int port_ = 0;
};

TEST_F(VideoServer, SessionStreamsBothChannelsWhole) {
    RtspClient client(port_);
    ASSERT_TRUE(client.Connected());
    client.Send("OPTIONS rtsp://v.100.1400.0.a.50.160.0.t.500 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    std::string reply = client.NextReply();
    // rfind with position 0 finds the text only at the very start, so this is a prefix check; the
    // session value after it is left open.
    EXPECT_EQ(reply.rfind("RTSP/1.0 200 \r\nCSeq: 1\r\nSession: ", 0), 0u) << reply;
    EXPECT_NE(reply.find("Public: DESCRIBE, SETUP, PLAY, TEARDOWN\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
    client.Send("SETUP rtsp://v.100.1400.0.a.50.160.0.t.500 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    reply = client.NextReply();
    EXPECT_NE(reply.find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=PLAY\r\n"), std::string::npos) << reply;
    client.Send("DESCRIBE rtsp://v.100.1400.0.a.50.160.0.t.500 RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    reply = client.NextReply();
    EXPECT_NE(reply.find("m=audio 0 RTP/AVP 96\r\nm=video 1 RTP/AVP 96\r\n"), std::string::npos) << reply;
    client.Send("PLAY rtsp://v.100.1400.0.a.50.160.0.t.500 RTSP/1.0\r\nCSeq: 4\r\n\r\n");
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 200 \r\nCSeq: 4\r\n", 0), 0u);
    // The refused SETUP must not disturb the running session: the counts below are still those of
    // the first URL, not of this one.
    client.Send("SETUP rtsp://v.1.1.0.t.5 RTSP/1.0\r\nCSeq: 5\r\n\r\n");  // while playing
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 455 ", 0), 0u);
    client.ReadStreams();
    EXPECT_FALSE(client.torn);
    EXPECT_EQ(client.packets[1], 50);  // 100 per second for 500 ms
    EXPECT_EQ(client.packets[0], 25);
    client.Send("TEARDOWN rtsp://v.100.1400.0.a.50.160.0.t.500 RTSP/1.0\r\nCSeq: 6\r\n\r\n");
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 200 \r\nCSeq: 6\r\n", 0), 0u);
    EXPECT_EQ(client.NextReply(), "");  // closed
}

// A rate of 0 sends only the end packet.
TEST_F(VideoServer, RateZeroSendsOnlyTheEnd) {
    RtspClient client(port_);
    client.Send("SETUP rtsp://v.20.100.0.a.0.100.0.t.200 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 200 ", 0), 0u);
    // PLAY's URL carries no parameters, so the rates and duration come from the preceding SETUP.
    // Video at 20 per second for 200 ms makes 4 packets.
    client.Send("PLAY x RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 200 ", 0), 0u);
    // Waits for an end packet on both channels, so the stream with rate 0 has to send one too or
    // this would sit until the read times out.
    client.ReadStreams();
    EXPECT_EQ(client.packets[0], 0);
    EXPECT_EQ(client.packets[1], 4);
    EXPECT_FALSE(client.torn);
}

TEST_F(VideoServer, SetupBoundsAnswer400) {
    const char* urls[] = {
        "rtsp://v.10001.100.0.t.1000",   // packets per second
        "rtsp://a.10.65536.0.t.1000",    // past the 16-bit length
        "rtsp://v.10.100.0.t.600001",    // duration
        "rtsp://v.99999999999.1.0",      // not an int
    };
    RtspClient client(port_);
    int cseq = 1;
    // All the requests share one connection, so a refused SETUP must leave it open and ready for
    // the next request.
    for (const char* url : urls) {
        client.Send(std::string("SETUP ") + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq++) + "\r\n\r\n");
        EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 400 ", 0), 0u) << url;
    }
    // The request has no CSeq, and the expected reply goes straight from the status line to
    // Content-Length.
    client.Send("PAUSE x RTSP/1.0\r\n\r\n");
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 501 \r\nContent-Length: 0\r\n\r\n", 0), 0u);
    client.Send("PLAY x RTSP/1.0\r\n\r\n");  // nothing set up
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 455 ", 0), 0u);
    client.Send(std::string(2000, 'A'));  // a line without end: 400 and close
    EXPECT_EQ(client.NextReply().rfind("RTSP/1.0 400 ", 0), 0u);
    EXPECT_EQ(client.NextReply(), "");
}

TEST_F(VideoServer, StopEndsPlayingSessions) {
    RtspClient client(port_);
    // 600000 ms is the longest duration accepted, as 600001 is refused above. Ten minutes cannot
    // run out during the test, so the streams are still playing when the threads are counted.
    client.Send("SETUP rtsp://v.10.100.0.a.10.100.0.t.600000 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    client.NextReply();
    client.Send("PLAY x RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    client.NextReply();
    // The streams start right after the reply.
    for (int i = 0; i < 400 && SatServerThreadsRunning() < 3; ++i) usleep(5000);
    // The loop above also ends after 400 waits of 5 ms, about 2 seconds, so the count has to be
    // checked again here.
    EXPECT_EQ(SatServerThreadsRunning(), 3);  // the session and its two streams
}

TEST(VideoServerPieces, UrlParameters) {
    VideoSetup s;
    ASSERT_TRUE(ParseVideoUrl("rtsp://v.30.1000.50.a.50.160.0.t.5000", &s));
    EXPECT_EQ(s.video.pps, 30);
    EXPECT_EQ(s.video.bytes, 1000);
    EXPECT_EQ(s.video.dropMs, 50);
    EXPECT_EQ(s.audio.pps, 50);
    EXPECT_EQ(s.audio.bytes, 160);
    EXPECT_EQ(s.durationMs, 5000);
    // The same setup is parsed into again: video's rate falls from 30 to 0, so values of an
    // earlier URL must not survive.
    ASSERT_TRUE(ParseVideoUrl("rtsp://t.100", &s));
    EXPECT_EQ(s.video.pps, 0);
    EXPECT_EQ(s.durationMs, 100);
    EXPECT_TRUE(VideoSetupAllowed(s));
    // 3000000000 is above the int maximum of 2147483647, and the parse fails rather than wrapping.
    EXPECT_FALSE(ParseVideoUrl("rtsp://v.3000000000", &s));
}

TEST(VideoServerPieces, RequestReader) {
    RtspRequestReader reader;
    // The blank line in front must be skipped, and the lower-case header name must be recognised
    // yet handed back as it was written.
    const std::string request = "\r\nSETUP rtsp://v.1.2.3 RTSP/1.0\r\ncseq: 7\r\nSession: x\r\n\r\n";
    RtspRequestReader::State state = RtspRequestReader::State::kReading;
    for (char c : request) state = reader.Feed(c);
    EXPECT_EQ(state, RtspRequestReader::State::kComplete);
    EXPECT_EQ(reader.Method(), "SETUP");
    EXPECT_EQ(reader.Url(), "rtsp://v.1.2.3");
    EXPECT_EQ(reader.CSeqLine(), "cseq: 7");
    reader.Reset();
    for (int i = 0; i < 40; ++i) {
        for (char c : std::string("X: y\n")) state = reader.Feed(c);
    }
    // Only the answer to the last of the 200 characters is looked at, so wherever the reader gave
    // up, it must still report kBad here.
    EXPECT_EQ(state, RtspRequestReader::State::kBad);
}

TEST(VideoServerPieces, RepliesSessionLineAndPackets) {
    // The extra header brings its own line end, while the CSeq and session lines get theirs from
    // the builder.
    EXPECT_EQ(BuildRtspReply(200, "CSeq: 3", "Session: JehDbAfC", "Public: X\r\n", "ab"),
              "RTSP/1.0 200 \r\nCSeq: 3\r\nSession: JehDbAfC\r\nPublic: X\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_EQ(MakeVideoSessionLine(0), "Session: JehDbAfC");
    EXPECT_EQ(MakeVideoSessionLine(0x10000021), "Session: KghDbAfD");
    const std::vector<uint8_t> p = EncodeVideoPacket(1, 20, 5, 0x01020304);
    // The size of 20 counts the body only; '$', the channel and the two length bytes add 4.
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 12),
              (std::vector<uint8_t>{'$', 1, 0, 20, 0, 0, 0, 5, 1, 2, 3, 4}));
    const std::vector<uint8_t> end = EncodeVideoPacket(0, 3, -1, 9);
    // A size of 3 cannot hold the index and the last argument, 4 bytes each, so the body becomes 8
    // bytes and the packet 12. This is the end packet RtspClient expects.
    EXPECT_EQ(end.size(), 12u);
    EXPECT_EQ(end[3], 8);
    EXPECT_EQ(end[4], 0xFF);
}

}  // namespace

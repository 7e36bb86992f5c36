// test-label: threads
// SIP timing: the requests byte for byte (the digest checked with libcrypto's own MD5), the
// agent against our responder, and the faults a scripted peer plays.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library_fixture.h"
#include "support/scripted_peer.h"
#include "support/test_clocks.h"
#include "testlib/sip_messages.h"
#include "testlib/sip_session.h"
#include "testlib/sip_timing.h"
#include "testlib/sockets.h"

using namespace Trevanta;
using namespace QVTest;

namespace {

// The SIP timing code is checked at three levels: the request text and its digest, the two parsers
// fed straight from memory, and whole exchanges over loopback TCP. Expected digests are worked out
// here with libcrypto, so they do not depend on the function under test. In the exchanges one
// socket and one sequence counter pass through successive measuring calls, and BYE has to come
// last because it ends the responder's session. The fault cases speed up the client's clock while
// the scripted peer stays in real time.
std::string RawMd5(const std::string& text) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    // The length is passed explicitly because a raw digest may contain zero bytes, which would cut
    // a C string short.
    return std::string(reinterpret_cast<const char*>(d), n);
}

std::string UpperHex(const std::string& raw) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: as a signed char, a byte from 0x80 up would shift to a negative
    // index. For example 0xA9 gives digits[10] and digits[9], "A9".
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The fixed headers are split into two blocks because the CSeq line, which changes from request to
// request, stands between them.
const char* const kHead =
    "To: sip:test@127.0.0.1:5060\r\n"
    "From: sip:test@127.0.0.1:5060\r\n"
    "Call-ID: KEBBYBQKCUZHCNCZIEXPDEJNKGAAPFFW\r\n";
const char* const kVia =
    "Max-Forwards: 20\r\n"
    "Via: SIP/2.0/UDP 192.168.100.12:3266;branch=p5kX6rG-GGGDMBYSIPJOCNNZFDFSLDQYURQSZMBP;rport\r\n";

TEST(SipTiming, RequestsByteForByte) {
    // With no challenge there is no authorization line, and the blank line follows the fixed
    // headers directly.
    EXPECT_EQ(BuildSipRequest("REGISTER", 1, "127.0.0.1:5060", nullptr),
              std::string("REGISTER sip:127.0.0.1:5060 SIP/2.0\r\n") + kHead + "CSeq: 1 REGISTER\r\n" + kVia + "\r\n");

    SipChallenge challenge{"Some Realm", "abc123"};
    // The two inner digests go in as 16 raw bytes each, not as 32 hex digits, so the outer MD5
    // covers 16 + 8 + 16 = 40 bytes. Only the final result is written as hex. A helper that joins
    // hex digests gives a different value.
    std::string expected = UpperHex(RawMd5(RawMd5("test:Some Realm:trovemil") + ":abc123:" +
                                           RawMd5("INVITE:sip:127.0.0.1:5060")));
    EXPECT_EQ(ComputeMD5Response("test", "Some Realm", "trovemil", "abc123", "INVITE", "sip:127.0.0.1:5060"), expected);
    // The challenge's nonce goes back in the field called cnonce, and the text must match to the
    // byte, including the order of the fields.
    EXPECT_EQ(BuildSipRequest("INVITE", 2, "127.0.0.1:5060", &challenge),
              std::string("INVITE sip:127.0.0.1:5060 SIP/2.0\r\n") + kHead + "CSeq: 2 INVITE\r\n" + kVia +
                  "Proxy-Authorization: Digest username=\"test\",uri=\"sip:127.0.0.1:5060\",cnonce=\"abc123\","
                  "algorithm=MD5,realm=\"Some Realm\",response=\"" + expected + "\"\r\n\r\n");
}

// The optional header goes before Content-Length, and the blank line that ends the answer is
// always present.
std::string Answer(const char* status, const char* extra = nullptr) {
    std::string text = std::string(status) + "\r\nCSeq: 1 REGISTER\r\n";
    if (extra) text += std::string(extra) + "\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

TEST(SipTiming, AnswerReader) {
    struct Case {
        std::string bytes;
        int status;
        bool challenge;
        const char* realm;
        const char* nonce;
    } cases[] = {
        {Answer("RTSP/1.0 200 OK"), 200, false, "", ""},
        {Answer("RTSP/1.0 407 Auth", "Proxy-Authenticate: Digest nonce=\"n1\",algorithm=MD5,realm=\"R 1\""), 407, true,
         "R 1", "n1"},
        {Answer("RTSP/1.0 407 Auth", "Proxy-Authenticate: Digest realm=\"R\""), 407, true, "R", ""},
        {Answer("SIP/2.0 200 OK"), 0, false, "", ""},  // only "RTSP" lines carry the status
        {"RTSP/1.0 180 Ringing\n\n", 180, false, "", ""},
    };
    for (const Case& c : cases) {
        SipAnswerReader reader;
        int ends = 0;
        // Bytes go in one at a time, so the reader cannot rely on a whole line arriving at once.
        // Summing the results and expecting 1 shows that the end is reported once and not again
        // for the same answer; the last row reaches it with bare LF line ends.
        for (char ch : c.bytes) ends += reader.Feed(ch);
        ASSERT_EQ(ends, 1) << c.bytes;
        EXPECT_EQ(reader.answer().status, c.status) << c.bytes;
        EXPECT_EQ(reader.answer().challenge, c.challenge) << c.bytes;
        EXPECT_EQ(reader.answer().values.realm, c.realm) << c.bytes;
        EXPECT_EQ(reader.answer().values.nonce, c.nonce) << c.bytes;
    }
    // A nonce that never ends stays within the line bound.
    SipAnswerReader reader;
    std::string huge = "RTSP/1.0 407 X\r\nProxy-Authenticate: nonce=\"" + std::string(100000, 'a') + "\"\r\n\r\n";
    for (char ch : huge) reader.Feed(ch);
    EXPECT_LE(reader.answer().values.nonce.size(), static_cast<size_t>(kSipMaxLine));
}

TEST(SipTiming, ResponderAnswers) {
    std::vector<std::string> answers;
    SipServerRequest r;
    std::string plain = "REGISTER sip:x SIP/2.0\r\nCSeq: 4 REGISTER\r\nCall-ID: K\r\nTo: sip:a\r\nFrom: sip:b\r\n\r\n";
    SIPServerProcessData(&r, plain.data(), static_cast<int>(plain.size()), &answers);
    ASSERT_EQ(answers.size(), 1u);
    // The challenge echoes the request's CSeq, To, From and Call-ID, though in its own order and
    // not in the order they arrived.
    EXPECT_EQ(answers[0],
              "RTSP/1.0 407 Proxy Authentication Required\r\nUser-Agent: Linkora Server Vocara\r\nCSeq: 4 REGISTER\r\n"
              "To: sip:a\r\nFrom: sip:b\r\nCall-ID: K\r\nProxy-Authenticate: Digest "
              "nonce=\"7c2e94b0d1a35f6e08b7c4d29e1f03a6b5c8d7e2f4a09b13\",algorithm=MD5,realm=\"Linkora Server "
              "Vocara\"\r\nContent-Length: 0\r\n\r\n");
    answers.clear();
    // The header's presence is enough to get past the challenge: "anything" is no digest, yet the
    // INVITE is answered with the full series from 100 to 200.
    std::string authorised = "INVITE sip:x SIP/2.0\nProxy-Authorization: anything\n\n";
    SIPServerProcessData(&r, authorised.data(), static_cast<int>(authorised.size()), &answers);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].substr(0, 19), "RTSP/1.0 100 Trying");
    EXPECT_EQ(answers[2].substr(0, 15), "RTSP/1.0 200 OK");
    answers.clear();
    // No method: no answer. An overlong line is cut, not kept whole.
    std::string noMethod = "CSeq: " + std::string(5000, '9') + "\r\n\r\n";
    // The same request state serves each call in this test, so a finished request must leave it
    // ready for the next one. Here the header block ends without a request line, which yields no
    // answer, but the CSeq value is still stored, cut to the bound.
    SIPServerProcessData(&r, noMethod.data(), static_cast<int>(noMethod.size()), &answers);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(r.cseq.size(), static_cast<size_t>(kSipMaxLine));
    // Two requests arrive in one buffer, so the responder has to stop in the middle of the data
    // once the BYE is answered.
    std::string bye = "BYE sip:x SIP/2.0\r\nProxy-Authorization: D\r\n\r\nREGISTER sip:x SIP/2.0\r\n\r\n";
    SIPServerProcessData(&r, bye.data(), static_cast<int>(bye.size()), &answers);
    EXPECT_EQ(answers.size(), 1u);  // the BYE's 200 ends the session; nothing after it
    EXPECT_TRUE(r.end);
}

// A listening socket on loopback whose one connection our responder serves on a thread.
class Responder {
public:
    // The address is zeroed, so port 0 lets the kernel choose a free port and getsockname reads it
    // back. Listening starts before the thread does, so a client may connect as soon as this
    // returns; the kernel queues it until accept4 runs.
    bool Start() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            SOCK* s = CreateSOCK();
            s->fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            SIPServerSession(s, &stop_, kSipSessionLimitMs);
            // Set once the session function has returned but before the socket is closed, so the
            // test can see the end while its own side is still connected.
            ended_ = true;
            CloseSocket(s);
        });
        return true;
    }
    // The order matters. The flag asks a running session to stop, and the shutdown wakes a thread
    // still blocked in accept4. The descriptor is closed only after the join, so the thread never
    // uses a number that has been given to something else.
    ~Responder() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    int port_ = 0;
    std::atomic<bool> ended_{false};

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SipTimingTest : public TestlibTest::LibraryFixture {};

TEST_F(SipTimingTest, AgentAgainstOurResponder) {
    Responder responder;
    ASSERT_TRUE(responder.Start());
    SOCK* sock = TcpConnect("127.0.0.1", responder.port_);
    ASSERT_NE(sock, nullptr);
    std::string far = "127.0.0.1:" + std::to_string(responder.port_);
    int cseq = 0;
    // Zero is a valid result, because a loopback answer can take less than a millisecond; only
    // negative values mean that nothing was measured.
    EXPECT_GE(SIPMeasureResponse("REGISTER", &cseq, sock, true, far), 0);
    EXPECT_GE(SIPMeasureResponse("INVITE", &cseq, sock, true, far), 0);
    EXPECT_EQ(SIPMeasureResponse("INVITE", &cseq, sock, false, far), -1);  // not wanted: nothing sent
    EXPECT_GE(SIPMeasureResponse("BYE", &cseq, sock, true, far), 0);
    // Three measured calls leave the counter at 3, so the INVITE that was not wanted used up no
    // number.
    EXPECT_EQ(cseq, 3);
    // The session ends on the other thread, so this polls for up to 500 x 10 ms = 5 s rather than
    // checking once.
    for (int i = 0; i < 500 && !responder.ended_; ++i) usleep(10000);
    EXPECT_TRUE(responder.ended_);  // the BYE ended the session
    CloseSocket(sock);
    EXPECT_EQ(SIPMeasureResponse("BYE", &cseq, nullptr, true, far), -1);
}

// Carries both values a retry needs. The row without a nonce uses its own answer instead and
// expects the client to stop after one request.
const std::string kChallenge =
    Answer("RTSP/1.0 407 Proxy Authentication Required", "Proxy-Authenticate: Digest nonce=\"n\",realm=\"r\"");

struct FaultCase {
    const char* what;
    std::vector<PeerStep> steps;
    // True when the call returns a time, zero included; false when it returns a negative value.
    bool measured;
    size_t requests;  // messages the peer read
};

// Each fault on a clock 10 times faster than real time: 5 s of silence take 500 ms. (At 100 times,
// the 50 ms left for an answer was less than a busy machine may take to send one.)
TEST_F(SipTimingTest, FaultsFromAScriptedPeer) {
    // The peer sends 160 provisional answers 10 ms apart, at least 1600 ms of real time or 16 s on
    // the fast clock. Each gap is only about 100 ms on that clock, well under the 5 s silence
    // limit, so it takes the 15 s limit on the whole exchange to end this case.
    std::vector<PeerStep> trickle = {PeerExpect()};
    for (int i = 0; i < 160; ++i) {
        trickle.push_back(PeerSend("RTSP/1.0 100 Trying\r\n\r\n"));
        trickle.push_back(PeerPause(10));
    }
    FaultCase cases[] = {
        {"challenge then 200", {PeerExpect(), PeerSend(kChallenge), PeerExpect(), PeerSend(Answer("RTSP/1.0 200 OK"))},
         true, 2},
        {"second challenge", {PeerExpect(), PeerSend(kChallenge), PeerExpect(), PeerSend(kChallenge)}, false, 2},
        {"challenge without nonce",
         {PeerExpect(), PeerSend(Answer("RTSP/1.0 407 X", "Proxy-Authenticate: Digest realm=\"r\""))}, false, 1},
        {"silence", {PeerExpect()}, false, 1},
        {"close", {PeerExpect(), PeerClose()}, false, 1},
        {"200 in pieces after 100",
         {PeerExpect(), PeerSend("RTSP/1.0 100 Trying\r\n\r\nRTSP/1.0 2"), PeerPause(5), PeerSend("00 OK\r\n\r\n")},
         true, 1},
        {"trickle of 100 past 15 s", trickle, false, 1},
    };
    ScaledClock fast(10);
    ScopedClock use(fast);
    for (FaultCase& c : cases) {
        // A new peer and a new connection for each row keep leftovers of one fault, such as unread
        // answers, out of the next.
        ScriptedPeer peer;
        ASSERT_TRUE(peer.Start(c.steps)) << c.what;
        SOCK* sock = TcpConnect("127.0.0.1", peer.Port());
        ASSERT_NE(sock, nullptr) << c.what;
        int cseq = 0;
        int ms = SIPMeasureResponse("REGISTER", &cseq, sock, true, "127.0.0.1:5060");
        EXPECT_EQ(ms >= 0, c.measured) << c.what << " " << ms;
        // The peer reads on its own thread in real time: on a busy machine the client (whose waits
        // pass 10 times faster) may give up before the peer has read what was sent.
        for (int i = 0; i < 500 && peer.Messages().size() < c.requests; ++i) usleep(10000);
        CloseSocket(sock);
        peer.Stop();
        // The wait above stops as soon as enough messages are in, so the equality here also
        // catches a surplus request, such as a retry after the second challenge.
        EXPECT_EQ(peer.Messages().size(), c.requests) << c.what;
    }
}

}  // namespace

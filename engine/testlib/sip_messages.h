#pragma once
// The VoIP test's SIP dialect over TCP: the agent's requests (with the digest answer to a
// challenge), the reader of the server's answers ("RTSP" status lines), the responder's reader
// of requests and its answers. Lines are bounded: a peer cannot grow any text past 512 bytes.
// Reentrant: readers belong to their connection's thread.

#include <string>
#include <vector>

namespace Trevanta {

constexpr int kSipMaxLine = 512;
extern const char* const kSipUser;      // "test"
extern const char* const kSipPassword;  // "trovemil"
extern const char* const kSipNonce;     // the responder's fixed nonce
extern const char* const kSipRealm;     // the responder's realm

// 32 upper-case hex digits: MD5(MD5(user:realm:password) raw, ":", nonce, ":", MD5(method:uri) raw).
std::string ComputeMD5Response(const char* user, const char* realm, const char* password, const char* nonce,
                               const char* method, const char* uri);

struct SipChallenge {
    std::string realm;
    std::string nonce;
};

// The request for `method` to `farAddress` ("a.b.c.d:port") with sequence number `cseq`; with a
// challenge, the "Proxy-Authorization" line answering it for the fixed user and password.
std::string BuildSipRequest(const char* method, int cseq, const std::string& farAddress,
                            const SipChallenge* challenge);

// The agent's reader of answers, fed a byte at a time.
struct SipAnswer {
    int status = 0;          // the code of the answer's "RTSP" status line; 0 without one
    bool challenge = false;  // a "Proxy-Authenticate" line came
    SipChallenge values;     // its realm and nonce (empty when the line lacks one)
};
class SipAnswerReader {
public:
    // True when `c` ended an answer (an empty line); the answer is then in `answer()` until the
    // next byte.
    bool Feed(char c);
    const SipAnswer& answer() const { return done_; }

private:
    void EndLine();
    std::string line_;
    SipAnswer current_;
    SipAnswer done_;
};

// The text in the first pair of double quotes after the first `word` in `line`; empty without.
std::string SipQuotedValue(const std::string& line, const char* word);

enum SipMethod : int { kSipNone = 0, kSipRegister = 1, kSipInvite = 2, kSipBye = 3 };

// The responder's reader of one connection's requests: lines at LF (CR dropped, cut at 512).
struct SipServerRequest {
    int method = kSipNone;
    std::string cseq, callId, to, from;  // the lines as received
    bool authorised = false;             // a "Proxy-Authorization:" line came
    bool complete = false;               // an empty line ended it
    bool end = false;                    // a BYE was answered: the session ends
    std::string partial;
};

// Feeds received bytes; each complete request is answered: its answer packets (one send each)
// are appended to `answers`.
void SIPServerProcessData(SipServerRequest* request, const char* bytes, int length, std::vector<std::string>* answers);
// The answers to a complete request (none without a method), clearing the method and flags.
void SIPServProcessRequest(SipServerRequest* request, std::vector<std::string>* answers);
// One answer packet: status line, agent, the request's CSeq, To, From and Call-Id lines,
// `extra` when given, "Content-Length: 0" and an empty line.
std::string SIPServSendResponse(const SipServerRequest& request, const char* status, const char* extra);

}  // namespace Trevanta

/*
 * Builds and reads the text messages for both ends of a test call; moving the bytes is left to the
 * caller. On the calling side BuildSipRequest writes requests and SipAnswerReader takes the
 * answers one character at a time. On the answering side SIPServerProcessData gathers lines into a
 * SipServerRequest and, at a blank line, has SIPServProcessRequest append the answers. A 407
 * answer carries a nonce and realm, which the reader extracts and BuildSipRequest can use as the
 * challenge for the next request.
 */
#include "testlib/sip_messages.h"

#include <strings.h>

#include <cstring>

#include "testlib/md5_digest.h"
#include "testlib/report_stream.h"

namespace Trevanta {

const char* const kSipUser = "test";
const char* const kSipPassword = "trovemil";
const char* const kSipNonce = "7c2e94b0d1a35f6e08b7c4d29e1f03a6b5c8d7e2f4a09b13";
const char* const kSipRealm = "Linkora Server Vocara";

namespace {

constexpr const char* kCallId = "KEBBYBQKCUZHCNCZIEXPDEJNKGAAPFFW";
constexpr const char* kVia = "SIP/2.0/UDP 192.168.100.12:3266;branch=p5kX6rG-GGGDMBYSIPJOCNNZFDFSLDQYURQSZMBP;rport";

void Digest(const std::string& text, uint8_t out[kMd5DigestBytes]) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, text.data(), text.size());
    MD5Final(out, &context);
}

// Header names are matched without regard to case, as SIP peers write them either way.
bool Starts(const std::string& line, const char* prefix) {
    return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

}  // namespace

std::string ComputeMD5Response(const char* user, const char* realm, const char* password, const char* nonce,
                               const char* method, const char* uri) {
    uint8_t a[kMd5DigestBytes], b[kMd5DigestBytes], response[kMd5DigestBytes];
    Digest(std::string(user) + ":" + realm + ":" + password, a);
    Digest(std::string(method) + ":" + uri, b);
    // The two inner digests are joined as 16 raw bytes each, which may include zeros, so they are
    // added with an explicit length and not as C strings.
    std::string joined(reinterpret_cast<const char*>(a), kMd5DigestBytes);
    joined += std::string(":") + nonce + ":";
    joined.append(reinterpret_cast<const char*>(b), kMd5DigestBytes);
    Digest(joined, response);
    return MD5DigestToString(response);
}

std::string BuildSipRequest(const char* method, int cseq, const std::string& far, const SipChallenge* challenge) {
    std::string text = FormatC("%s sip:%s SIP/2.0\r\n", method, far.c_str());
    text += "To: sip:test@" + far + "\r\n";
    text += "From: sip:test@" + far + "\r\n";
    text += std::string("Call-ID: ") + kCallId + "\r\n";
    text += FormatC("CSeq: %d %s\r\n", cseq, method);
    text += "Max-Forwards: 20\r\n";
    text += std::string("Via: ") + kVia + "\r\n";
    // Without a challenge the authorization line is left out, as in a first request before any 407
    // has come.
    if (challenge) {
        // The same text goes into the digest and the header; if they differed, the response
        // wouldn't match the uri sent with it.
        std::string uri = "sip:" + far;
        std::string response = ComputeMD5Response(kSipUser, challenge->realm.c_str(), kSipPassword,
                                                   challenge->nonce.c_str(), method, uri.c_str());
        text += "Proxy-Authorization: Digest username=\"" + std::string(kSipUser) + "\",uri=\"" + uri +
                "\",cnonce=\"" + challenge->nonce + "\",algorithm=MD5,realm=\"" + challenge->realm +
                "\",response=\"" + response + "\"\r\n";
    }
    // The blank line ends the message; the reader on the answering side acts when it sees it.
    text += "\r\n";
    return text;
}

// Takes the text between the first pair of quotes after `word`: realm="abc" gives abc. The search
// is case-sensitive, and a missing word or quote gives an empty text.
std::string SipQuotedValue(const std::string& line, const char* word) {
    size_t at = line.find(word);
    if (at == std::string::npos) return "";
    size_t open = line.find('"', at);
    if (open == std::string::npos) return "";
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return "";
    return line.substr(open + 1, close - open - 1);
}

// Returns true when a blank line completes an answer, which then stands in done_ until the next
// one replaces it. A blank line with no header before it also returns true, with a default answer.
bool SipAnswerReader::Feed(char c) {
    if (c == '\n') {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        bool empty = line_.empty();
        if (!empty) EndLine();
        line_.clear();
        if (!empty) return false;
        done_ = current_;
        // Starts afresh, so the next answer doesn't inherit this one's status or challenge.
        current_ = SipAnswer{};
        return true;
    }
    // What exceeds the limit is dropped, which bounds the memory; the line feed still ends the
    // line, so reading stays in step.
    if (static_cast<int>(line_.size()) < kSipMaxLine) line_ += c;
    return false;
}

void SipAnswerReader::EndLine() {
    if (line_.compare(0, 4, "RTSP") == 0) {
        size_t blank = line_.find(' ');
        // "RTSP/1.0 407 Proxy Authentication Required" gives 407; a status line without a blank
        // gives 0.
        current_.status = blank == std::string::npos ? 0 : atoi(line_.c_str() + blank + 1);
    } else if (line_.compare(0, 18, "Proxy-Authenticate") == 0) {
        current_.challenge = true;
        current_.values.realm = SipQuotedValue(line_, "realm");
        current_.values.nonce = SipQuotedValue(line_, "nonce");
    }
}

std::string SIPServSendResponse(const SipServerRequest& r, const char* status, const char* extra) {
    std::string text = std::string(status) + "\r\nUser-Agent: " + kSipRealm + "\r\n";
    // These hold whole header lines, name included, and are echoed as they came, so the caller can
    // match the answer to its request.
    for (const std::string* line : {&r.cseq, &r.to, &r.from, &r.callId})
        if (!line->empty()) text += *line + "\r\n";
    if (extra) text += std::string(extra) + "\r\n";
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

void SIPServProcessRequest(SipServerRequest* r, std::vector<std::string>* answers) {
    // A blank line that follows no known method gets no answer, but the flags below are still
    // cleared.
    if (r->method != kSipNone) {
        // Checked before the method, so an unauthorised BYE gets a 407 and doesn't set `end`.
        if (!r->authorised) {
            std::string challenge = std::string("Proxy-Authenticate: Digest nonce=\"") + kSipNonce +
                                    "\",algorithm=MD5,realm=\"" + kSipRealm + "\"";
            answers->push_back(SIPServSendResponse(*r, "RTSP/1.0 407 Proxy Authentication Required", challenge.c_str()));
        } else if (r->method == kSipInvite) {
            // An INVITE is answered with its whole sequence at once; the order in the vector is
            // the order to send.
            answers->push_back(SIPServSendResponse(*r, "RTSP/1.0 100 Trying", nullptr));
            answers->push_back(SIPServSendResponse(*r, "RTSP/1.0 180 Ringing", nullptr));
            answers->push_back(SIPServSendResponse(*r, "RTSP/1.0 200 OK", nullptr));
        } else {
            answers->push_back(SIPServSendResponse(*r, "RTSP/1.0 200 OK", nullptr));
            if (r->method == kSipBye) r->end = true;
        }
    }
    // Method and authorisation hold for one request, so each must bring its own. The header lines
    // stay until a later request overwrites them.
    r->method = kSipNone;
    r->authorised = false;
    r->complete = false;
}

void SIPServerProcessData(SipServerRequest* r, const char* bytes, int length, std::vector<std::string>* answers) {
    // Once a BYE has set `end`, the remaining bytes and later calls are ignored.
    for (int i = 0; i < length && !r->end; ++i) {
        char c = bytes[i];
        if (c == '\r') continue;
        if (c != '\n') {
            // `partial` lives in the request, so a line may be split over several calls.
            if (static_cast<int>(r->partial.size()) < kSipMaxLine) r->partial += c;
            continue;
        }
        std::string line;
        // The swap takes the finished line and leaves `partial` empty for the next one.
        line.swap(r->partial);
        if (line.empty()) {
            r->complete = true;
            SIPServProcessRequest(r, answers);
        } else if (Starts(line, "REGISTER")) {
            r->method = kSipRegister;
        } else if (Starts(line, "INVITE")) {
            r->method = kSipInvite;
        } else if (Starts(line, "BYE")) {
            r->method = kSipBye;
        } else if (Starts(line, "CSeq:")) {
            r->cseq = line;
        } else if (Starts(line, "Call-Id:")) {
            r->callId = line;
        } else if (Starts(line, "To:")) {
            r->to = line;
        } else if (Starts(line, "From:")) {
            r->from = line;
        } else if (Starts(line, "Proxy-Authorization:")) {
            r->authorised = true;
        }
    }
}

}  // namespace Trevanta

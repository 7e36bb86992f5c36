// Arbitrary bytes to both SIP readers: the agent's answer reader and the responder's request
// reader. No crash; every kept text stays within the line bound, and every answer the responder
// makes ends with the empty line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "testlib/sip_messages.h"

using namespace Trevanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    SipAnswerReader reader;
    for (size_t i = 0; i < size; ++i) {
        if (!reader.Feed(bytes[i])) continue;
        const SipAnswer& a = reader.answer();
        if (a.values.realm.size() > kSipMaxLine || a.values.nonce.size() > kSipMaxLine) abort();
    }
    SipServerRequest request;
    std::vector<std::string> answers;
    // In two pieces, as a stream arrives.
    size_t half = size / 2;
    SIPServerProcessData(&request, bytes, static_cast<int>(half), &answers);
    SIPServerProcessData(&request, bytes + half, static_cast<int>(size - half), &answers);
    for (const std::string* line : {&request.cseq, &request.to, &request.from, &request.callId, &request.partial})
        if (line->size() > kSipMaxLine) abort();
    for (const std::string& answer : answers)
        if (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) abort();
    return 0;
}

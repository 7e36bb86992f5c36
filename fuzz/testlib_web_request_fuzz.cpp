// Feeds arbitrary bytes to the agent web server's request reader as a peer would send them: in
// pieces where the input says, reading again after each piece the way the server does. The
// verdict must not depend on how the bytes were cut, a complete head never claims more than was
// received, and a redirect built from the target never holds a line break.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testlib/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t const step = 1 + data[0] % 97;
    std::string_view const input(reinterpret_cast<const char*>(data + 1), size - 1);

    Trevanta::HttpRequest whole;
    Trevanta::HeadParse const once = Trevanta::ParseHttpRequestHead(input, &whole);

    std::string received;
    Trevanta::HeadParse last = Trevanta::HeadParse::NeedMore;
    Trevanta::HttpRequest request;
    for (size_t at = 0; at < input.size() && last == Trevanta::HeadParse::NeedMore; at += step) {
        received.append(input.substr(at, step));
        if (received.size() > Trevanta::kMaxRequestHead + step) std::abort();
        last = Trevanta::ParseHttpRequestHead(received, &request);
    }
    if (last == Trevanta::HeadParse::Complete) {
        if (once != Trevanta::HeadParse::Complete || whole.path != request.path || whole.uid != request.uid ||
            whole.contentLength != request.contentLength) {
            std::abort();
        }
        if (request.headLength > received.size() || request.headLength > Trevanta::kMaxRequestHead) std::abort();
        if (request.contentLength > Trevanta::kMaxRequestBody || request.uid.size() > Trevanta::kMaxUidCookie) std::abort();
        std::string const reply = Trevanta::BuildRedirectReply("", request.path, request.uid, request.uid);
        size_t const body = reply.find("\r\n\r\n");
        for (size_t i = 0; i < body; ++i) {
            if (reply[i] == '\n' && reply[i - 1] != '\r') std::abort();
            if (reply[i] == '\r' && reply[i + 1] != '\n') std::abort();
        }
        if (std::string_view(reply).substr(0, body).find("\r\n\r\n") != std::string_view::npos) std::abort();
    }
    return 0;
}

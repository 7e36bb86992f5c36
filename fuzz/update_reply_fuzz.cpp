// The update service's check reply: any body is read without a crash, and a named archive
// address carries no surrounding blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string const body(reinterpret_cast<const char*>(data), size);
    SkyletApp::UpdateReply const reply = SkyletApp::ParseUpdateReply(body);
    if (!reply.wellFormed && !reply.url.empty()) std::abort();
    if (!reply.url.empty() && (reply.url.front() == ' ' || reply.url.back() == ' ')) std::abort();
    return 0;
}

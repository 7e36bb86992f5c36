// Feeds arbitrary bytes to the FTP reply reader (split at each NUL byte into separate reads),
// then every reply it queues to the passive address and announced-length readers. No read
// outside the input; queued replies carry a code of 100..599; a passive port is never 0; an
// announced length is -1 or 1..2^31-1.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testlib/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Trevanta::FtpReplyReader reader;
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || text[i] == '\0') {
            if (!reader.Feed(text + start, i - start)) break;
            start = i + 1;
        }
    }
    Trevanta::FtpReply reply;
    while (reader.Next(&reply)) {
        if (reply.code < 100 || reply.code > 599) abort();
        uint32_t address = 0;
        uint16_t port = 0;
        if (Trevanta::ReadPassiveAddress(reply.text, &address, &port) && port == 0) abort();
        int64_t length = Trevanta::ReadAnnouncedLength(reply.text);
        if (length != -1 && (length < 1 || length > INT32_MAX)) abort();
    }
    std::string whole(text, size);
    uint32_t address = 0;
    uint16_t port = 0;
    Trevanta::ReadPassiveAddress(whole, &address, &port);
    Trevanta::ReadAnnouncedLength(whole);
    return 0;
}

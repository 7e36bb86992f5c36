// Feeds arbitrary bytes to the ICMP reply reader in both forms: as a raw socket's IPv4 datagram
// and as a datagram socket's message and error-queue quote (type and code from the first two
// bytes). No read outside the input; an accepted event is a reply or an error, never a request.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "testlib/icmp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Trevanta::IcmpEvent event;
    if (Trevanta::ReadRawIcmp(data, size, &event) && event.type == 8) abort();
    Trevanta::ReadDatagramIcmp(data, size, 0x0100007f, &event);
    if (size >= 2 && Trevanta::ReadQueuedIcmpError(data[0], data[1], 1, 2, data + 2, size - 2, &event) &&
        (event.type == 0 || event.type == 8))
        abort();
    return 0;
}

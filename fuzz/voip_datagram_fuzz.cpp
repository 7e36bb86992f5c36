// Arbitrary datagrams to both VoIP readers: no crash, no read past the datagram, a page never
// holds more than 256 times, and whatever a reader takes writes back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "testlib/voip_datagrams.h"

using namespace Trevanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int length = static_cast<int>(size > 4096 ? 4096 : size);
    VoipDatagram d;
    if (ReadVoipAgentDatagram(data, length, &d)) {
        if (d.times.size() > kVoipPageEntries) abort();
        if (d.type == kVoipPage) {
            auto again = WriteVoipPage(d.session, d.page, d.times.data(), static_cast<int>(d.times.size()));
            if (again.size() > static_cast<size_t>(length) || memcmp(again.data(), data, again.size()) != 0) abort();
        }
    }
    if (ReadVoipServerDatagram(data, length, &d) && d.type == kVoipStartUpload) {
        auto again = WriteVoipStartUpload(d.session, d.packets, d.durationS, d.bytesPerPacket);
        // The packets long keeps only its high word.
        if (again.size() != 26 || memcmp(again.data(), data, 2) != 0 || memcmp(again.data() + 14, data + 14, 12) != 0)
            abort();
    }
    return 0;
}

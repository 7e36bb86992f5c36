// The test library's readers of outside text and bytes on arbitrary input: the key=value walker
// in pieces, the line splitter, the key and tokeniser helpers, the data-input readers, and the
// Base64, URL and digest decoders. No crash, no read or write out of bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testlib/data_streams.h"
#include "testlib/key_values.h"
#include "testlib/sha_digest.h"
#include "testlib/text_coding.h"
#include "testlib/text_helpers.h"

namespace {

// Shared by the table's three keys; the context must point to an int, here the caller's count. A
// value over 59 characters aborts.
void Handle(const char* value, void* context) {
    if (strlen(value) > 59) std::abort();
    ++*static_cast<int*>(context);
}

// The table is passed without a length, so the null pair has to stay last.
const Trevanta::KeyValEntry kTable[] = {{"a", Handle}, {"vlsid", Handle}, {"status", Handle}, {nullptr, nullptr}};

void DataReaders(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    DataInputStream in;
    InitDataInputStream(&in, data, static_cast<int>(size));
    // Bounding the loop by i as well ends it even when a read fails and leaves the position where
    // it was.
    for (size_t i = 0; i < size && in.position < in.length; ++i) {
        char text[16];
        uint8_t bytes[8];
        uint32_t u32;
        int64_t i64;
        uint16_t u16;
        // One byte picks both the reader and its length: 15 gives 15 % 6 = 3, a string read with
        // 15 % 16 = 15, still below the 16-byte buffer.
        switch (data[i] % 6) {
            case 0: DSreadUnsigned(&in, &u32); break;
            case 1: DSreadJAVALong(&in, &i64); break;
            case 2: DSreadUShort(&in, &u16); break;
            case 3: DSreadString(&in, text, static_cast<int>(data[i] % sizeof text)); break;
            case 4: DSreadObject(&in, bytes, static_cast<int>(data[i] % sizeof bytes)); break;
            default: ReadDataInputStreamObject(&in, bytes, data[i] % 8); break;
        }
        if (in.position > in.length) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Trevanta;
    std::string text(reinterpret_cast<const char*>(data), size);
    // An empty input has no first byte to read. Otherwise pieces are 1 to 17 bytes: a first byte
    // of 20 gives 4, so ten bytes arrive as 4, 4 and 2.
    const size_t step = size ? 1 + data[0] % 17 : 1;

    int calls = 0;
    KeyValState state;
    ResetKeyVal(&state);
    for (size_t at = 0; at < size; at += step) {
        ProcessKeyVals(kTable, &state, &calls, text.data() + at, static_cast<int>(size - at < step ? size - at : step));
    }
    FinishKeyVals(kTable, &state, &calls);

    std::vector<char> lines(text.begin(), text.end());
    lines.push_back(0);
    char* cursor = lines.data();
    int remaining = static_cast<int>(size);
    while (GetStringFromData(&cursor, &remaining)) {
    }

    // The helpers below take no length, so they get the text only up to its first NUL.
    std::string c = text.c_str();
    std::vector<char> keys(c.begin(), c.end());
    keys.push_back(0);
    const char* names[] = {"a", "b", nullptr};
    char* k = keys.data();
    char* value = nullptr;
    // The cap of 64 ends the loop even if a call does not advance k.
    for (int i = 0; i < 64 && *k; ++i) GetKeyVal(&k, names, &value);
    int n = 0;
    (void)GetIntKeyVal(c.c_str(), "a", &n);
    std::vector<char> tokens(c.begin(), c.end());
    tokens.push_back(0);
    for (char* t = strtok1(tokens.data(), "&#,"); t; t = strtok1(nullptr, "&#,")) {
    }

    DataReaders(data, size);

    // The extra byte keeps the buffer non-empty for empty text.
    std::vector<uint8_t> decoded(static_cast<size_t>(Base64DecodeLenMax(static_cast<int>(c.size()))) + 1);
    (void)DecodeBase64(c.c_str(), decoded.data(), static_cast<int>(decoded.size()));
    // Four bytes make longer output meet the size limit.
    uint8_t small[4];
    (void)DecodeBase64(c.c_str(), small, sizeof small);
    std::vector<char> url(c.begin(), c.end());
    url.push_back(0);
    URLDecodeString(url.data());
    std::string encoded = URLEncodeString(c.c_str());
    if (static_cast<int>(encoded.size()) != URLEncodeStringLength(c.c_str())) std::abort();
    // Room for 40 characters and the NUL.
    char digest[41];
    ComputeSha(digest, c.c_str());
    if (strlen(digest) > 40) std::abort();
    return 0;
}

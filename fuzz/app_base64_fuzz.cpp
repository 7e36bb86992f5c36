// The lenient Base64 decoder over any bytes: never reads past the input, never writes more than
// three bytes per four values, and decodes its own standard encoding back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>

#include "controller/string_misc.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    QByteArray const input(reinterpret_cast<char const*>(data), qsizetype(size));
    QByteArray const decoded = SkyletApp::decodeBase64(input);
    if (decoded.size() > input.size() / 4 * 3 + 3) std::abort();
    // Whole groups of standard Base64 decode to what they encode.
    QByteArray const encoded = input.toBase64(QByteArray::OmitTrailingEquals);
    if (encoded.size() % 4 == 0 && SkyletApp::decodeBase64(encoded) != input) std::abort();
    if (SkyletApp::decodeBase64(input.toBase64()) != input) std::abort();
    return 0;
}

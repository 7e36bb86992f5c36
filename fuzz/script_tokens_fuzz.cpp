// A script function's token list must be exactly what the tokenizer reads, from the start and
// after seeking back to any tag: the interpreter repeats and skips blocks by moving through the
// list, and any difference would change what a script does. Aborts on the first difference.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/interpreter/script_tokens_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QV::QvString text;
    text.SetString(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    std::string why = QV::testing::CheckScriptTokens(text, 32, 128);
    // Read again into the memory of a list of the input's first half (the interpreter reads new
    // texts into the memory of the last run's lists).
    if (why.empty()) {
        QV::QvString half;
        half.SetString(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size / 2));
        why = QV::testing::CheckReadIntoReusedMemory(half, text);
        if (!why.empty()) {
            why = "read into reused memory: " + why;
        }
    }
    if (!why.empty()) {
        std::fprintf(stderr, "token list differs from the tokenizer: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}

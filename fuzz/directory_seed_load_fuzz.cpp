// Arbitrary bytes as the seed "def.xml" of a first start: the store read from it (built in place
// and taken as what "config.dat" holds without reading it back) must answer and write exactly as
// a store started on that "config.dat" (tests/engine/core/seed_load_check.h). Aborts on the first
// difference.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/seed_load_check.h"
#include "temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    TamselFuzz::EmptyFolder();
    std::string const folder = TamselFuzz::Folder();
    TamselFuzz::WriteFile(folder + "def.xml", data, size);
    std::string const why = QV::testing::CheckSeedLoadMatchesReload(folder);
    if (!why.empty()) {
        std::fprintf(stderr, "seed load differs from a reload: %s\n", why.c_str());
        std::abort();
    }
    return 0;
}

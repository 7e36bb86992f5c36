// Image file names: any name is read without a crash; decoded credentials are valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image_credentials.h"
#include "web_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string const path(reinterpret_cast<const char*>(data), size);
    auto const found = SkyletApp::CredentialsFromImagePath(path);
    if (found && (!SkyletApp::IsValidUtf8(found->user) || !SkyletApp::IsValidUtf8(found->password))) std::abort();
    auto const decoded = SkyletApp::DecodeUtf16Base64(path);
    if (decoded && !SkyletApp::IsValidUtf8(*decoded)) std::abort();
    return 0;
}

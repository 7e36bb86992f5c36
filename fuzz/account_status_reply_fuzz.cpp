// Feeds arbitrary bytes to the account-status client as the server's reply, the way the worker
// reads one: a first pass counts the services, a second fills exactly that many entries. No
// crash, no write past the entries, and both passes agree.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "applayer/account_status_client.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string const json(reinterpret_cast<char const*>(data), size);
    int count = 0;
    TalErrors error = TalErrorSuccess;
    bool const read = TamselAppLayer::TamselServiceStatus::FetchNoOfServices(json.c_str(), nullptr, count, error);
    if (count < 0) {
        std::abort();
    }
    if (!read || count == 0) {
        return 0;
    }
    auto entries = std::make_unique<TalServiceStatus[]>(static_cast<size_t>(count));
    int filled = 0;
    TalErrors again = TalErrorSuccess;
    if (!TamselAppLayer::TamselServiceStatus::FetchNoOfServices(json.c_str(), entries.get(), filled, again) ||
        filled != count || again != error) {
        std::abort();
    }
    return 0;
}

#pragma once
// Text from outside (server messages, portal addresses, SSIDs) made safe to print on a terminal:
// control characters (which could move the cursor, retitle the window or hide what follows)
// become "?", and the text is cut at `limit` bytes with "..." after it. UTF-8 and other bytes
// from 0x80 up pass unchanged. Pure; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace Skylet {

std::string Printable(std::string_view text, size_t limit = 1024);

// A fixed-size text field of the engine's records (NUL-padded, maybe without a NUL), printable.
std::string PrintableField(char const* text, size_t size);

}  // namespace Skylet

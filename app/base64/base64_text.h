#pragma once
// Decoding the standard Base64 alphabet ("+" and "/") under the application's two rules.
// Pure functions, safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace SkyletApp {

enum class Base64Rules {
    // Bytes outside the alphabet (and other than "=") are skipped; each group of four values
    // gives three bytes; the first "=" ends the input, a pending group of two or three values
    // giving one or two bytes (a lone value one byte); without "=", a pending incomplete group
    // is dropped ("YWJ" gives nothing). Never fails.
    Lenient,
    // Trailing "=" are optional and ignored; any other byte outside the alphabet, or a lone value
    // in the last group, fails; a last group of two or three values gives one or two bytes.
    Strict,
};

// The decoded bytes; nothing only when Strict refuses the text.
std::optional<std::string> DecodeBase64Text(std::string_view text, Base64Rules rules);

}  // namespace SkyletApp

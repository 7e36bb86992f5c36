#pragma once
// The fake portal's captcha picture: a real PNG (8-bit grey) that shows the text to type in dark
// block letters (digits and A-Z; any other character as a filled box) over a lightly lined
// background. At most 16 characters are drawn; empty text gives a picture of one blank place.
// Empty only when compression fails.
//
// Threads: any; no state.

#include <string>

namespace QVTest {

std::string CaptchaPng(std::string const& text);

}  // namespace QVTest

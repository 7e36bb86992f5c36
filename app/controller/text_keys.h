#pragma once
// Every text key of the application, in one list: the translation tools find them here, and the
// tests check that each has a text. Keys are upper case with an area prefix; a key ending in
// "_FMT" holds a text with %1, %2 placeholders for QString::arg.

#include <vector>

namespace SkyletApp {

std::vector<char const*> const& AllTextKeys();

}  // namespace SkyletApp

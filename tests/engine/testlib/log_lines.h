#pragma once
// Counting lines of the audit log in tests: how often a piece of text occurs in it.

#include <cstddef>
#include <string>

namespace TestlibTest {

inline size_t CountOf(const std::string& log, const std::string& piece) {
    size_t count = 0;
    for (size_t at = log.find(piece); at != std::string::npos; at = log.find(piece, at + piece.size())) ++count;
    return count;
}

}  // namespace TestlibTest

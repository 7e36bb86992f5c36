/*
 * Moves whole files to and from strings through binary streams, so no line ending is translated,
 * and substitutes text in place.
 */
#include "support/text_files.h"

#include <fstream>
#include <sstream>

namespace QVTest {

std::string ReadFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(std::string const& path, std::string const& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReplaceAll(std::string text, std::string const& from, std::string const& to) {
    // Replacing "a" by "ab" in "aa" gives "aba" first; the search then resumes at 2, past the
    // insertion.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace QVTest

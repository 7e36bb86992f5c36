#pragma once
// What a stand-in application started by the helper writes about itself, for the tests to
// check: "$TAMSEL_TEST_OUT/<stem>.<pid>" with "uid=", "gid=", "groups=", "exe=", "version="
// (the bundle's share/version) lines, then its environment, one entry a line. Written to a
// temporary name and renamed, so a reader never sees half a file.

#include <string>

namespace QVTest {

void WriteReport(const char* stem, const std::string& text);
void WriteLaunchReport();

}  // namespace QVTest

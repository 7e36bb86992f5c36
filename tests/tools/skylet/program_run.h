#pragma once
// Runs a program as a child process with the given standard input, collects its standard output
// and error, and kills it (only that child) when it outlives the time limit.

#include <string>
#include <vector>

namespace SkyletTest {

struct ProgramRun {
    int exitCode = -1;      // -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

ProgramRun RunProgram(std::vector<std::string> const& argv, std::string const& input, int timeoutSeconds);

}  // namespace SkyletTest

#pragma once
// Runs a program as a child process with the given standard input, collects its standard output
// and error, and kills it (only that child) when it outlives the time limit.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace SkyletTest {

struct ProgramRun {
    int exitCode = -1;      // -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `started`, when given, is called with the child's process id once it runs (on the calling
// thread, before any output is read): a test that signals the child takes it from there.
ProgramRun RunProgram(std::vector<std::string> const& argv, std::string const& input, int timeoutSeconds,
                      std::function<void(pid_t)> const& started = {});

}  // namespace SkyletTest

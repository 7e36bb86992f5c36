#pragma once
// Running a fixed program with an argument vector and collecting its standard output. No shell
// and no search path: `program` is an absolute path and every argument reaches it as one word,
// so no outside text can become a command. Reentrant; safe from any thread.

#include <cstddef>
#include <string>
#include <vector>

namespace QV {

struct ToolRun {
    bool started = false;      // the program could be started
    int exitStatus = -1;       // its exit status; -1 when it did not exit normally
    std::string output;        // its standard output, at most the limit asked for
    bool truncated = false;    // it wrote more than the limit (the rest was read and dropped)
};

// Starts `program` (absolute path) with `args` after argv[0], standard input from /dev/null,
// standard error to /dev/null, and waits for it.
ToolRun RunTool(std::string const& program, std::vector<std::string> const& args, size_t outputLimit);

}  // namespace QV

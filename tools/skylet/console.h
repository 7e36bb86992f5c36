#pragma once
// Console: the driver's questions to the user. Questions go to standard error, answers are read
// line by line from standard input; a password is read without echo when standard input is a
// terminal. At the end of input every question answers "nothing".
//
// Threads: the engine asks for credentials, captcha answers and message answers on its own
// threads while the main thread waits, so every question is serialised by one mutex.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace Skylet {

class Console {
public:
    explicit Console(std::FILE* in = stdin, std::FILE* out = stderr) : in_(in), out_(out) {}

    // One line without its end; nullopt at the end of input. Lines longer than 4095 bytes are
    // cut (the rest of the line is read and dropped).
    std::optional<std::string> Ask(std::string const& question, bool secret = false);

private:
    std::optional<std::string> ReadLine();  // mu_ held

    std::mutex mu_;
    std::FILE* in_;   // guarded by mu_
    std::FILE* out_;  // guarded by mu_
};

}  // namespace Skylet

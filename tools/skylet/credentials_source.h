#pragma once
// Where the user's name and password come from: a file named on the command line (first line the
// user name, second line the password) or questions on the console. The file must belong to the
// user and be readable by nobody else, like a private key. The password never reaches the
// command line, the output or the trace log (the engine masks it there).
//
// Threads: Get is called by the engine on its own threads; it is serialised by `mu_` and asks at
// most once, then answers from what it kept.

#include <mutex>
#include <optional>
#include <string>

namespace Skylet {

class Console;

struct Credentials {
    std::string user;
    std::string password;
};

// Reads a credentials file. On failure returns nullopt and sets `error` to a sentence naming the
// file and the problem (missing, readable by others, too large, a line missing or too long).
std::optional<Credentials> ReadCredentialsFile(std::string const& path, std::string& error);

class CredentialsSource {
public:
    // `file` may be empty (ask on the console). Neither pointer is owned.
    CredentialsSource(std::string file, Console* console) : file_(std::move(file)), console_(console) {}

    // The credentials: read from the file on the first call, or asked on the console when
    // `required` and none are known yet. A question answered with nothing (end of input, empty
    // name) is not asked again.
    std::optional<Credentials> Get(bool required);
    // The last problem (a file error), empty when none.
    std::string Error();
    bool Asked();

    static constexpr size_t kMaxFieldBytes = 255;  // the engine's buffers hold 256 with the NUL

private:
    std::mutex mu_;
    std::string const file_;
    Console* const console_;
    std::optional<Credentials> known_;  // guarded by mu_
    bool tried_ = false;                // guarded by mu_
    std::string error_;                 // guarded by mu_
};

}  // namespace Skylet

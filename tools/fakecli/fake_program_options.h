#pragma once

// The command line of the fake servers' programs: flags and options with a value, each handed
// to a callback that says whether the value was good. Unknown options, missing values and bad
// values are reported on stderr as "<program>: <why>".

#include <functional>
#include <string>
#include <vector>

namespace QVTest {

class FakeProgramOptions {
public:
    explicit FakeProgramOptions(std::string program) : program_(std::move(program)) {}

    void Flag(std::string name, std::function<void()> apply);
    void Value(std::string name, std::function<bool(const std::string&)> apply);
    // An option whose value is a decimal int, stored in *target.
    void Int(std::string name, int* target);
    void Text(std::string name, std::string* target);

    // 0 when every argument was known and good, else 2 after saying why.
    int Parse(int argc, char** argv) const;

private:
    struct Option {
        std::string name;
        bool takesValue;
        std::function<bool(const std::string&)> apply;
    };
    int Usage(const std::string& why) const;

    std::string program_;
    std::vector<Option> options_;
};

// Blocks until standard input closes (the parent test ends the program so).
void WaitUntilStdinCloses();

}  // namespace QVTest

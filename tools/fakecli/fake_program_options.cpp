/*
 * Turns a program's argv into calls on registered callbacks. Each registration becomes an entry in
 * one list, and Parse walks the arguments from left to right, running the matching callback and
 * stopping at the first problem, so options before a bad one have already taken effect. Int and
 * Text go through Value and write to the caller's variables, which must outlive the parsing.
 */
#include "fakecli/fake_program_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace QVTest {

void FakeProgramOptions::Flag(std::string name, std::function<void()> apply) {
    // The wrapper gives flags the same signature as valued options; it ignores the string it gets
    // and cannot refuse.
    options_.push_back({std::move(name), false, [apply = std::move(apply)](const std::string&) {
                            apply();
                            return true;
                        }});
}

void FakeProgramOptions::Value(std::string name, std::function<bool(const std::string&)> apply) {
    options_.push_back({std::move(name), true, std::move(apply)});
}

void FakeProgramOptions::Int(std::string name, int* target) {
    Value(std::move(name), [target](const std::string& value) {
        char* end = nullptr;
        errno = 0;
        long parsed = std::strtol(value.c_str(), &end, 10);
        // An empty value, trailing text ("12x") and overflow of long are refused, as is a long
        // outside int.
        if (value.empty() || *end != '\0' || errno != 0 || parsed < INT_MIN || parsed > INT_MAX) return false;
        *target = static_cast<int>(parsed);
        return true;
    });
}

void FakeProgramOptions::Text(std::string name, std::string* target) {
    Value(std::move(name), [target](const std::string& value) {
        *target = value;
        return true;
    });
}

int FakeProgramOptions::Usage(const std::string& why) const {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), why.c_str());
    return 2;
}

int FakeProgramOptions::Parse(int argc, char** argv) const {
    for (int i = 1; i < argc; ++i) {
        const std::string given = argv[i];
        const Option* match = nullptr;
        for (const Option& option : options_) {
            // The search goes on after a hit, so the last registration of a duplicate name wins.
            if (option.name == given) match = &option;
        }
        if (!match) return Usage("unknown option " + given);
        std::string value;
        if (match->takesValue) {
            if (i + 1 >= argc) return Usage("no value for " + given);
            value = argv[++i];
        }
        if (!match->apply(value)) return Usage("bad value for " + given);
    }
    return 0;
}

void WaitUntilStdinCloses() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

}  // namespace QVTest

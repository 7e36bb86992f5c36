/*
 * Prints a question and reads one line of answer, holding the lock for the whole exchange and
 * turning terminal echo off around the read when the answer is secret.
 */
#include "skylet/console.h"

#include <termios.h>
#include <unistd.h>

namespace Skylet {

std::optional<std::string> Console::ReadLine() {
    std::string line;
    bool any = false;
    int c;
    while ((c = std::fgetc(in_)) != EOF) {
        // Tells an empty line, which returns an empty string, from the end of input, which returns
        // nullopt.
        any = true;
        if (c == '\n') break;
        if (line.size() < 4095) line.push_back(static_cast<char>(c));
    }
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> Console::Ask(std::string const& question, bool secret) {
    std::lock_guard<std::mutex> lock(mu_);
    std::fputs(question.c_str(), out_);
    std::fflush(out_);
    int const fd = fileno(in_);
    termios saved{};
    bool const hide = secret && isatty(fd) && tcgetattr(fd, &saved) == 0;
    if (hide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::optional<std::string> line = ReadLine();
    if (hide) {
        tcsetattr(fd, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so the line is ended here.
        std::fputc('\n', out_);
    }
    if (!line) std::fputc('\n', out_);
    std::fflush(out_);
    return line;
}

}  // namespace Skylet

#pragma once
// The hand-over between an engine thread that asks the user for a code and the GUI thread that
// shows the prompt. The asking thread waits; the first answer given (Connect, Cancel, time-out,
// the window closing or the application quitting) ends the wait, and later ones are ignored.
// The answer is complete before the asking thread wakes.
//
// One object serves one question. Threads: safe from any thread.

#include <condition_variable>
#include <mutex>
#include <string>

namespace SkyletApp::Ui {

class OnAskHandOver {
public:
    // Gives the answer (UTF-8). True when it was the first; false when one was already given.
    bool answer(std::string text);
    // True once an answer was given.
    bool answered() const;
    // Blocks until an answer is given, then returns it.
    std::string wait();

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool answered_ = false;  // guarded by mu_
    std::string answer_;     // guarded by mu_
};

}  // namespace SkyletApp::Ui

/*
 * Passes one string between threads under mu_, with answered_ marking it as given.
 */
#include "ui/on_ask_hand_over.h"

namespace SkyletApp::Ui {

bool OnAskHandOver::answer(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (answered_) return false;
        answer_ = std::move(text);
        answered_ = true;
    }
    cv_.notify_all();
    return true;
}

bool OnAskHandOver::answered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return answered_;
}

std::string OnAskHandOver::wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // The condition also covers an answer given before the wait began, and wake-ups without an
    // answer.
    cv_.wait(lock, [this] { return answered_; });
    return answer_;
}

}  // namespace SkyletApp::Ui
